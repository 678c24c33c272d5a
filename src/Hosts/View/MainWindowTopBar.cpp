/*
 * Shows the sidebar switch and, beside it, content that depends on the selected session. A change
 * of the selection, the sessions or the tabs leads to refresh(), which derives a key from the
 * selection and replaces the content only when that key differs from the one it was built for. A
 * click on the switch is just passed on as sidebarToggleRequested(); the bar keeps no record of
 * whether the sidebar is shown.
 */
#include "Hosts/View/MainWindowTopBar.h"

#include "App/QuorvaneShell.h"
#include "App/SessionManager.h"
#include "Views/HealthDot.h"
#include "Hosts/View/SessionToolbar.h"
#include "Hosts/View/ThemedChrome.h"
#include "Platform/SymbolIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace {

QFont headline(QFont font)
{
    font.setBold(true);
    return font;
}

} // namespace

MainWindowTopBar::MainWindowTopBar(QuorvaneShell *shell, SessionManager *sessions, QWidget *parent)
    : QWidget(parent)
    , m_shell(shell)
    , m_sessions(sessions)
    , m_toggle(new QToolButton)
    , m_layout(new QHBoxLayout(this))
{
    ThemedChrome::follow(shell, this, ThemedChrome::Fill::chrome);
    m_layout->setContentsMargins(12, 9, 12, 9);
    m_layout->setSpacing(12);

    m_toggle->setAutoRaise(true);
    SymbolIcons::follow(m_toggle, QStringLiteral("sidebar.left"), 16, SymbolIcons::role(QPalette::ButtonText), {},
                        QStringLiteral("☰"));
    m_toggle->setToolTip(QStringLiteral("Seitenleiste ein-/ausblenden (Strg+Umschalt+S)"));
    m_toggle->setAccessibleName(m_toggle->toolTip());
    // The window carries the shortcut, so that it works wherever the focus is but in other windows.
    m_toggle->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    connect(m_toggle, &QToolButton::clicked, this, &MainWindowTopBar::sidebarToggleRequested);
    m_layout->addWidget(m_toggle);

    connect(sessions, &SessionManager::selectedSessionIDChanged, this, &MainWindowTopBar::refresh);
    connect(sessions, &SessionManager::activeSessionsChanged, this, &MainWindowTopBar::refresh);
    connect(shell, &QuorvaneShell::tabsChanged, this, &MainWindowTopBar::refresh);
    refresh();
}

void MainWindowTopBar::refresh()
{
    const std::optional<QUuid> selected = m_sessions ? m_sessions->selectedSessionID() : std::nullopt;
    const std::shared_ptr<TerminalTab> tab = selected ? m_shell->tab(*selected) : nullptr;
    const bool local = !tab && selected && m_sessions->localSession(*selected);
    // A remote tab is keyed by its id, a local session by "local", no session by an empty string.
    // Moving from one local session to another therefore keeps the content, while another remote
    // tab gets a new toolbar.
    const QString key = tab ? tab->id().toString() : local ? QStringLiteral("local") : QString();
    // A first call with nothing selected compares two empty keys; the check on m_content makes it
    // build the content all the same.
    if (m_content && key == m_contentKey)
        return;
    m_contentKey = key;
    // Deletion waits for the event loop, so a handler of the old content that led here can still
    // return.
    if (m_content)
        m_content->deleteLater();

    if (tab) {
        m_content = new SessionToolbar(m_shell, m_sessions, tab);
    } else {
        m_content = new QWidget;
        auto *row = new QHBoxLayout(m_content);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        if (local)
            row->addWidget(new HealthDot(9, HealthDot::green()));
        auto *label = new QLabel(local ? QStringLiteral("Lokales Terminal") : QStringLiteral("QUORVANE"));
        label->setObjectName(QStringLiteral("topBarTitle"));
        label->setFont(headline(label->font()));
        if (!local)
            label->setForegroundRole(QPalette::PlaceholderText);
        row->addWidget(label);
        row->addStretch();
    }
    m_layout->addWidget(m_content, 1);
}

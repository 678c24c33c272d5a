/*
 * Lays out tool buttons with a one-line status of the selected session beside them. The buttons
 * call into SessionManager or into callbacks set from outside, and an unset callback makes the
 * click do nothing. refreshStatus() throws the status widgets away and builds them anew when the
 * selection, the sessions, the tabs or the broadcast state change; in between, signals of the
 * shown tab update the dot and the text in place. m_sessions is a QPointer and checked before use,
 * while m_shell is used unchecked and has to outlive those calls.
 */
#include "Hosts/View/MainWindowBottomBar.h"

#include "App/QuorvaneShell.h"
#include "App/SessionManager.h"
#include "Hosts/HostStore.h"
#include "Views/HealthDot.h"
#include "Hosts/View/ThemedChrome.h"
#include "Platform/SymbolIcons.h"
#include "Views/ViewStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QStyle>
#include <QToolButton>

#include <algorithm>

namespace {

// Multiplies the size in points, so 10 pt at 0.85 gives 8.5 pt. The font must be sized in points:
// for one sized in pixels, pointSizeF() returns -1.
QFont scaled(QFont font, qreal factor)
{
    font.setPointSizeF(font.pointSizeF() * factor);
    return font;
}

// The session's status in one line: as much as the bar has room for, ending in "…" when cut,
// and the whole of it as tooltip, as plain text (a server's file name may look like markup). Its
// text stays whole; only the painting is cut.
class StatusLabel final : public QLabel {
public:
    explicit StatusLabel(const QString &text)
        : QLabel(text)
    {
        setToolTip(ViewStyle::plainToolTip(text));
    }

    void setStatus(const QString &text)
    {
        setText(text);
        setToolTip(ViewStyle::plainToolTip(text));
    }

    // A QLabel with plain text on one line asks for its whole width as minimum, so a long status
    // would hold the window wide. The cap at the width of "verbunden…" lets the layout squeeze the
    // label; a status shorter than that keeps its own smaller minimum.
    QSize minimumSizeHint() const override
    {
        QSize size = QLabel::minimumSizeHint();
        size.setWidth(std::min(size.width(), fontMetrics().horizontalAdvance(QStringLiteral("verbunden…"))));
        return size;
    }

protected:
    // Cuts the text anew on each paint from the current width, so a resize needs no further work
    // and text() still returns the whole status. foregroundRole() is passed on because
    // refreshStatus() picks the colour through setForegroundRole().
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QRect area = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
        style()->drawItemText(&painter, area, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
    }
};

} // namespace

MainWindowBottomBar::MainWindowBottomBar(QuorvaneShell *shell, SessionManager *sessions, QWidget *parent)
    : QWidget(parent)
    , m_shell(shell)
    , m_sessions(sessions)
    , m_newMenu(new QMenu(this))
    , m_status(new QWidget)
    , m_statusLayout(new QHBoxLayout(m_status))
{
    ThemedChrome::follow(shell, this, ThemedChrome::Fill::chrome);
    auto *row = new QHBoxLayout(this);
    m_row = row;
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(10);

    auto *newButton = new QToolButton;
    newButton->setAutoRaise(true);
    newButton->setText(QStringLiteral("Neu"));
    SymbolIcons::follow(newButton, QStringLiteral("plus.circle.fill"), 16);
    newButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    newButton->setPopupMode(QToolButton::InstantPopup);
    newButton->setMenu(m_newMenu);
    // Built as it opens, so that it lists the profiles as they are now (and a start with thousands
    // of them builds no item for each).
    connect(m_newMenu, &QMenu::aboutToShow, this, &MainWindowBottomBar::fillNewMenu);
    row->addWidget(newButton);

    m_palette = ViewStyle::symbolButton(QStringLiteral("command"), QStringLiteral("Befehls-Palette (Strg+Umschalt+K)"));
    connect(m_palette, &QToolButton::clicked, this, [this] {
        if (m_sessions)
            m_sessions->toggleCommandPalette();
    });
    row->addWidget(m_palette);
    m_settings = ViewStyle::symbolButton(QStringLiteral("gearshape"), QStringLiteral("Einstellungen"));
    connect(m_settings, &QToolButton::clicked, this, [this] {
        if (onShowSettings)
            onShowSettings();
    });
    row->addWidget(m_settings);
    // The fleet's own chord (the menu's "Fleet-Übersicht…"); Strg+Umschalt+F is "Suchen…".
    m_fleet =
        ViewStyle::symbolButton(QStringLiteral("square.grid.2x2"), QStringLiteral("Fleet-Übersicht (Strg+Alt+Umschalt+F)"));
    connect(m_fleet, &QToolButton::clicked, this, [this] {
        if (m_sessions)
            m_sessions->openFleetWindow();
    });
    row->addWidget(m_fleet);

    m_statusLayout->setContentsMargins(6, 0, 0, 0);
    m_statusLayout->setSpacing(7);
    row->addWidget(m_status);
    // Keeps the status beside the buttons and pushes what addTrailing() appends later to the far
    // end.
    row->addStretch();

    connect(sessions, &SessionManager::selectedSessionIDChanged, this, &MainWindowBottomBar::refreshStatus);
    connect(sessions, &SessionManager::activeSessionsChanged, this, &MainWindowBottomBar::refreshStatus);
    connect(shell, &QuorvaneShell::tabsChanged, this, &MainWindowBottomBar::refreshStatus);
    connect(shell, &QuorvaneShell::broadcastInputChanged, this, &MainWindowBottomBar::refreshStatus);
    refreshStatus();
}

void MainWindowBottomBar::fillNewMenu()
{
    // clear() deletes the actions the menu owns, so repeated openings neither pile up entries nor
    // keep old copies of the hosts.
    m_newMenu->clear();
    // The menu is a window of its own, in the application's look rather than the bar's.
    const QColor text = m_newMenu->palette().color(QPalette::Text);
    const qreal ratio = m_newMenu->devicePixelRatioF();
    m_newMenu->addAction(QIcon(SymbolIcons::pixmap(QStringLiteral("apple.terminal"), text, 16, ratio)),
                         QStringLiteral("Lokales Terminal"), this, [this] {
                             if (m_sessions)
                                 m_sessions->openLocalSession();
                         });
    const QList<SSHHost> hosts = m_shell->hostStore()->hosts();
    if (!hosts.isEmpty()) {
        m_newMenu->addSeparator();
        m_newMenu->addSection(QStringLiteral("Verbinden"));
        for (const SSHHost &host : hosts) {
            // The lambda holds its own copy of the host, since the list is gone when the entry is
            // chosen. The session therefore opens with the profile as it stood when the menu
            // opened.
            m_newMenu->addAction(host.displayName(), this, [this, host] {
                if (m_sessions)
                    m_sessions->openSSHSession(host);
            });
        }
    }
    m_newMenu->addSeparator();
    m_newMenu->addAction(QIcon(SymbolIcons::pixmap(QStringLiteral("plus"), text, 16, ratio)),
                         QStringLiteral("Neues Profil…"), this, [this] {
                             if (onNewProfile)
                                 onNewProfile();
                         });
}

void MainWindowBottomBar::refreshStatus()
{
    // The watch goes first: it is the context object of the tab's connections, and their lambdas
    // hold bare pointers to the dot and the label. Deleting it cuts those connections before the
    // widgets are freed below.
    delete m_statusWatch;
    // Deleting a layout item does not delete its widget, so both are freed; takeAt() returns null
    // once the layout is empty.
    while (QLayoutItem *item = m_statusLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_statusWatch = new QObject(this);

    const std::optional<QUuid> selected = m_sessions ? m_sessions->selectedSessionID() : std::nullopt;
    const std::shared_ptr<TerminalTab> tab = selected ? m_shell->tab(*selected) : nullptr;
    // Without a session manager selected stays empty, which is why m_sessions needs no check of
    // its own here.
    const bool local = !tab && selected && m_sessions->localSession(*selected);
    if (!tab && !local)
        return;

    auto *dot = new HealthDot(8, tab ? HealthDot::colour(tab->health()) : HealthDot::green());
    dot->setObjectName(QStringLiteral("statusDot"));
    m_statusLayout->addWidget(dot);
    auto *text = new StatusLabel(tab ? tab->status() : QStringLiteral("Lokales Terminal — Linux-Shell"));
    text->setObjectName(QStringLiteral("statusText"));
    text->setTextFormat(Qt::PlainText);
    text->setFont(scaled(text->font(), 0.85));
    text->setForegroundRole(QPalette::PlaceholderText);
    // The status gives way before the buttons and the update area.
    m_statusLayout->addWidget(text, 1);
    if (tab) {
        // A bare pointer is enough, since the lambdas run on the tab's own signals; a shared_ptr
        // held in them would keep a closed tab alive.
        TerminalTab *raw = tab.get();
        connect(raw, &TerminalTab::healthChanged, m_statusWatch,
                [dot, raw] { dot->setColour(HealthDot::colour(raw->health())); });
        connect(raw, &TerminalTab::statusChanged, m_statusWatch, [text, raw] { text->setStatus(raw->status()); });
        // The label needs no watch: broadcastInputChanged runs the whole of refreshStatus() again,
        // which adds or drops it.
        if (m_shell->broadcastInput()) {
            auto *broadcast = new QLabel(QStringLiteral("Broadcast"));
            broadcast->setObjectName(QStringLiteral("broadcastLabel"));
            broadcast->setFont(scaled(broadcast->font(), 0.78));
            QPalette orange = broadcast->palette();
            orange.setColor(QPalette::WindowText, HealthDot::orange());
            broadcast->setPalette(orange);
            m_statusLayout->addWidget(broadcast);
        }
    }
}

void MainWindowBottomBar::addTrailing(QWidget *widget)
{
    m_row->addWidget(widget);
}

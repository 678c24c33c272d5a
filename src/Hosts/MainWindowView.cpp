/*
 * Shows the terminal of the selected session in the window, or a page with the brand and a short
 * text when there is none to show. Each change of the selection or of the session list looks the
 * view up again and swaps it into the holder page. The window only borrows these views: it must
 * release one before it takes the next and before it is destroyed.
 */
#include "Hosts/MainWindowView.h"

#include "App/QuorvaneShell.h"
#include "App/QuorvaneShellAppearance.h"
#include "App/SessionManager.h"
#include "Terminal/LocalSession.h"
#include "Terminal/View/QuorvaneTerminalView.h"

#include <QHash>
#include <QLabel>
#include <QMenuBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

constexpr auto followsKey = "quorvaneFollowsShell";

// One view per local shell, like the SSH sessions' views: it keeps screen, scrollback and
// selection while windows come and go, and goes with its session.
TerminalView *viewForLocalSession(LocalSession *session)
{
    // Keyed by the session's address, which may be used again later. The entry therefore goes with
    // the session, or a new one could be given the old one's view.
    static QHash<const QObject *, QPointer<TerminalView>> views;
    QPointer<TerminalView> &view = views[session];
    if (!view) {
        view = new QuorvaneTerminalView;
        view->setEmulator(session->terminal());
        QObject::connect(session, &QObject::destroyed, view, &QObject::deleteLater);
        QObject::connect(session, &QObject::destroyed, [session] { views.remove(session); });
    }
    return view;
}

} // namespace

MainWindowView::MainWindowView(QuorvaneShell *shell, SessionManager *sessions, const QList<QMenu *> &menus,
                               QWidget *parent)
    : QMainWindow(parent)
    , m_shell(shell)
    , m_sessions(sessions)
    , m_stack(new QStackedWidget(this))
    , m_empty(new QWidget)
    , m_terminalHolder(new QWidget)
{
    setWindowTitle(QStringLiteral("QUORVANE"));
    setMinimumSize(760, 440);
    resize(1040, 660);
    for (QMenu *menu : menus)
        menuBar()->addMenu(menu);

    auto *emptyLayout = new QVBoxLayout(m_empty);
    emptyLayout->setSpacing(6);
    emptyLayout->addStretch();
    auto *brand = new QLabel(QStringLiteral("QUORVANE"));
    QFont brandFont = brand->font();
    brandFont.setPointSize(26);
    brandFont.setBold(true);
    brand->setFont(brandFont);
    brand->setAlignment(Qt::AlignCenter);
    brand->setMinimumHeight(brand->sizeHint().height());
    emptyLayout->addWidget(brand);
    auto *claim = new QLabel(QStringLiteral("Der SSH-Client für agentische CLIs. Profil wählen — Terminal, Dateien "
                                            "und Screenshot-Paste laufen über dieselbe Verbindung."));
    claim->setWordWrap(true);
    claim->setAlignment(Qt::AlignCenter);
    // A fixed width lets the wrapped text claim the height it needs.
    claim->setFixedWidth(440);
    // Uses the same 440 as the fixed width above; the height of the wrapped text holds for that
    // width only.
    claim->setMinimumHeight(claim->heightForWidth(440));
    claim->setForegroundRole(QPalette::PlaceholderText);
    emptyLayout->addWidget(claim, 0, Qt::AlignHCenter);
    emptyLayout->addStretch();

    auto *holderLayout = new QVBoxLayout(m_terminalHolder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_empty);
    m_stack->addWidget(m_terminalHolder);
    setCentralWidget(m_stack);

    connect(sessions, &SessionManager::selectedSessionIDChanged, this, &MainWindowView::showSelectedSession);
    connect(sessions, &SessionManager::activeSessionsChanged, this, &MainWindowView::showSelectedSession);
    showSelectedSession();
}

MainWindowView::~MainWindowView()
{
    // Qt deletes child widgets along with their parent, so a view still in the holder would be
    // lost with its screen and scrollback.
    detachCurrent();
}

TerminalView *MainWindowView::terminalFor(const QUuid &id) const
{
    // A tab of the shell takes precedence; the local sessions are asked only when no tab has this
    // id.
    if (const std::shared_ptr<TerminalTab> tab = m_shell->tab(id))
        return QuorvaneTerminalView::forController(tab->controller());
    if (LocalSession *session = m_sessions ? m_sessions->localSession(id) : nullptr)
        return viewForLocalSession(session);
    return nullptr;
}

void MainWindowView::detachCurrent()
{
    if (!m_current)
        return;
    m_terminalHolder->layout()->removeWidget(m_current);
    m_current->hide();
    // Leaving the layout does not change the parent, so without this line the view would still
    // belong to the holder.
    m_current->setParent(nullptr);
    m_current = nullptr;
}

void MainWindowView::showSelectedSession()
{
    const std::optional<QUuid> selected = m_sessions ? m_sessions->selectedSessionID() : std::nullopt;
    TerminalView *view = selected ? terminalFor(*selected) : nullptr;
    // When the view stays the same nothing is touched, so a change elsewhere in the session list
    // does not pull the focus into the terminal.
    if (view != m_current) {
        detachCurrent();
        if (view) {
            // The mark sits on the view because the view can outlive this window; follow is thus
            // called once per view, however often it is shown.
            if (!view->property(followsKey).toBool()) {
                QuorvaneShellAppearance::follow(m_shell, view);
                view->setProperty(followsKey, true);
            }
            m_terminalHolder->layout()->addWidget(view);
            view->show();
            view->setFocus(Qt::OtherFocusReason);
            m_current = view;
        }
    }
    // Needed in both cases: with nothing selected, detaching has cleared m_current and the empty
    // page comes up.
    m_stack->setCurrentWidget(m_current ? m_terminalHolder : m_empty);
}

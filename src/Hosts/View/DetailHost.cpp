#include "Hosts/View/DetailHost.h"

#include "App/QuorvaneShell.h"
#include "App/SessionManager.h"
#include "Hosts/View/EmptyStateView.h"
#include "Hosts/View/SearchBar.h"
#include "Hosts/View/SessionDetailView.h"
#include "Hosts/View/ThemedChrome.h"
#include "Platform/ScreenFit.h"
#include "Terminal/LocalSession.h"
#include "Terminal/View/QuorvaneShellAppearance.h"
#include "Terminal/View/QuorvaneTerminalView.h"

#include <QHash>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

constexpr auto followsKey = "quorvaneFollowsShell";

// One view per local shell, like the SSH sessions' views: it keeps screen, scrollback and
// selection while windows come and go, and goes with its session.
TerminalView *viewForLocalSession(LocalSession *session)
{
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

DetailHost::DetailHost(QuorvaneShell *shell, SessionManager *sessions, std::function<void()> newHost,
                       std::function<void(const SSHHost &)> editHost, QWidget *parent)
    : QWidget(parent)
    , m_shell(shell)
    , m_sessions(sessions)
    , m_stack(new QStackedWidget)
    , m_empty(new EmptyStateView(shell, sessions, std::move(newHost)))
    , m_terminalHolder(new QWidget)
    , m_terminalArea(new QWidget)
    , m_editHost(std::move(editHost))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);

    // A local shell: its find bar on top while asked for, then the terminal.
    auto *column = new QVBoxLayout(m_terminalHolder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_terminalArea, 1);
    // The margin around the terminal shows the terminal's own background.
    ThemedChrome::follow(shell, m_terminalArea, ThemedChrome::Fill::background);
    auto *areaLayout = new QVBoxLayout(m_terminalArea);
    areaLayout->setContentsMargins(10, 10, 10, 10);
    // The terminal's least size, but never more than half the screen: on a small or magnified
    // screen the bars and the sidebar still fit beside and around it.
    m_terminalArea->setMinimumSize(ScreenFit::bounded(QSize(480, 300), this, 0.5) + QSize(20, 20));
    m_stack->addWidget(m_empty);
    m_stack->addWidget(m_terminalHolder);

    connect(sessions, &SessionManager::selectedSessionIDChanged, this, &DetailHost::showSelectedSession);
    connect(sessions, &SessionManager::activeSessionsChanged, this, &DetailHost::showSelectedSession);
    connect(shell, &QuorvaneShell::tabsChanged, this, &DetailHost::showSelectedSession);
    showSelectedSession();
}

DetailHost::~DetailHost()
{
    detachCurrent();
}

TerminalView *DetailHost::currentTerminal() const
{
    if (m_sessionDetail && m_stack->currentWidget() == m_sessionDetail)
        return m_sessionDetail->mainTerminal();
    return m_current;
}

TerminalView *DetailHost::terminalFor(const QUuid &id) const
{
    if (LocalSession *session = m_sessions ? m_sessions->localSession(id) : nullptr)
        return viewForLocalSession(session);
    return nullptr;
}

void DetailHost::detachCurrent()
{
    if (!m_current)
        return;
    m_terminalArea->layout()->removeWidget(m_current);
    m_current->hide();
    m_current->setParent(nullptr);
    m_current = nullptr;
}

void DetailHost::showSelectedSession()
{
    const std::optional<QUuid> selected = m_sessions ? m_sessions->selectedSessionID() : std::nullopt;
    const std::shared_ptr<TerminalTab> tab = selected ? m_shell->tab(*selected) : nullptr;
    // A fresh view for every other tab, so that nothing of one tab's view carries over.
    if (m_sessionDetail && m_sessionDetail->tab() != tab) {
        m_stack->removeWidget(m_sessionDetail);
        delete m_sessionDetail;
    }
    if (tab) {
        detachCurrent();
        if (!m_sessionDetail) {
            m_sessionDetail = new SessionDetailView(m_shell, m_sessions, tab);
            m_sessionDetail->onEditProfile = m_editHost;
            m_stack->addWidget(m_sessionDetail);
        }
        m_stack->setCurrentWidget(m_sessionDetail);
        return;
    }
    TerminalView *view = selected ? terminalFor(*selected) : nullptr;
    if (view != m_current) {
        detachCurrent();
        if (view) {
            if (!view->property(followsKey).toBool()) {
                QuorvaneShellAppearance::follow(m_shell, view);
                view->setProperty(followsKey, true);
            }
            m_terminalArea->layout()->addWidget(view);
            view->show();
            // Typing goes to the shell without a click.
            view->setFocus(Qt::OtherFocusReason);
            m_current = view;
        }
    }
    LocalSession *session = m_current && selected && m_sessions ? m_sessions->localSession(*selected) : nullptr;
    if (session != m_localSession) {
        if (m_localSession)
            disconnect(m_localSession, nullptr, this, nullptr);
        m_localSession = session;
        if (session)
            connect(session, &LocalSession::searchVisibleChanged, this, &DetailHost::showLocalSearchBar);
    }
    showLocalSearchBar();
    m_stack->setCurrentWidget(m_current ? static_cast<QWidget *>(m_terminalHolder) : m_empty);
}

void DetailHost::showLocalSearchBar()
{
    const bool wanted = m_localSession && m_current && m_localSession->searchVisible();
    // Another session's bar goes: each shell keeps its own term.
    if (m_localFindRow && (!wanted || m_localSearchFor != m_localSession)) {
        SearchBar::removeRow(m_localFindRow, m_current);
        m_localFindRow = nullptr;
        m_localSearchBar = nullptr;
    }
    if (!wanted || m_localFindRow)
        return;
    m_localSearchBar = new SearchBar(m_localSession, m_current);
    m_localSearchFor = m_localSession;
    ThemedChrome::follow(m_shell, m_localSearchBar, ThemedChrome::Fill::chrome);
    m_localFindRow = SearchBar::insertRow(m_localSearchBar, static_cast<QVBoxLayout *>(m_terminalHolder->layout()));
}

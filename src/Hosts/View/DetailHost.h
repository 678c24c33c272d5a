#pragma once

#include "Hosts/View/SessionDetailView.h"
#include "Terminal/View/TerminalView.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>

class EmptyStateView;
class LocalSession;
class SearchBar;

class QStackedWidget;
class QuorvaneShell;
class SessionManager;

// The right-hand part of the main window: the terminal of the selected session, remote or local,
// or the empty state when nothing fitting is selected. Sessions outlive the window: their terminal
// views are lent to it and handed back, never destroyed with it, so screen and scroll-back stay.
class DetailHost : public QWidget {
    Q_OBJECT

public:
    // `newHost` opens the editor for a new profile, `editHost` for a session's profile.
    DetailHost(QuorvaneShell *shell, SessionManager *sessions, std::function<void()> newHost,
               std::function<void(const SSHHost &)> editHost = {}, QWidget *parent = nullptr);
    ~DetailHost() override;

    // The terminal shown now; none in the empty state.
    TerminalView *currentTerminal() const;
    // The remote session's view while a tab is selected.
    SessionDetailView *sessionDetail() const { return m_sessionDetail; }
    EmptyStateView *emptyState() const { return m_empty; }
    // The find bar above a local shell's terminal while its session asks for it.
    SearchBar *localSearchBar() const { return m_localSearchBar; }

private:
    void showSelectedSession();
    void detachCurrent();
    void showLocalSearchBar();
    TerminalView *terminalFor(const QUuid &id) const;

    QuorvaneShell *m_shell;
    QPointer<SessionManager> m_sessions;
    QStackedWidget *m_stack;
    EmptyStateView *m_empty;
    QWidget *m_terminalHolder;
    QWidget *m_terminalArea;
    QPointer<TerminalView> m_current;
    QPointer<LocalSession> m_localSession;
    QPointer<QWidget> m_localFindRow;
    QPointer<SearchBar> m_localSearchBar;
    QPointer<LocalSession> m_localSearchFor; // whose term the bar shows
    QPointer<SessionDetailView> m_sessionDetail;
    std::function<void(const SSHHost &)> m_editHost;
};

#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class AppState;
class QLabel;
class QListWidget;
class SessionManager;

// The popover's content: the open sessions (a click brings one up in the main window), the way to
// the main window, and quitting.
class MenuBarView : public QWidget {
    Q_OBJECT

public:
    MenuBarView(AppState *appState, SessionManager *sessions, QWidget *parent = nullptr);

    // Set by the owner: closes the popover after the user went on to a window.
    std::function<void()> onDismiss;

    QListWidget *sessionList() const { return m_list; }

private:
    void rebuildSessions();
    void openMainWindow();

    QPointer<AppState> m_appState;
    QPointer<SessionManager> m_sessions;
    QListWidget *m_list;
    QLabel *m_noSessions;
};

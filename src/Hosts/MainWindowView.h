#pragma once

#include "Terminal/View/TerminalView.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>

class QLabel;
class QMenu;
class QStackedWidget;
class QuorvaneShell;
class SessionManager;

// The main window: the application's menus in its menu bar and, in its centre, the terminal of the
// selected session or the empty state. Sessions outlive the window: closing it only hides them, and
// their terminal views are handed back rather than destroyed with it.
class MainWindowView : public QMainWindow {
    Q_OBJECT

public:
    MainWindowView(QuorvaneShell *shell, SessionManager *sessions, const QList<QMenu *> &menus = {},
                   QWidget *parent = nullptr);
    ~MainWindowView() override;

    // The terminal shown now; none in the empty state.
    TerminalView *currentTerminal() const { return m_current; }
    QWidget *emptyState() const { return m_empty; }

private:
    void showSelectedSession();
    void detachCurrent();
    TerminalView *terminalFor(const QUuid &id) const;

    QuorvaneShell *m_shell;
    QPointer<SessionManager> m_sessions;
    QStackedWidget *m_stack;
    QWidget *m_empty;
    QWidget *m_terminalHolder;
    QPointer<TerminalView> m_current;
};

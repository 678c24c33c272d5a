#pragma once

#include <QPointer>
#include <QWidget>

class QHBoxLayout;
class QToolButton;
class QuorvaneShell;
class SessionManager;

// The row above the sidebar and the detail area: the sidebar switch, then the selected remote
// session's toolbar, the local shell's name, or the program's name.
class MainWindowTopBar : public QWidget {
    Q_OBJECT

public:
    MainWindowTopBar(QuorvaneShell *shell, SessionManager *sessions, QWidget *parent = nullptr);

    QToolButton *sidebarToggle() const { return m_toggle; }
    // What stands beside the switch now.
    QWidget *content() const { return m_content; }

signals:
    void sidebarToggleRequested();

private:
    void refresh();

    QuorvaneShell *m_shell;
    QPointer<SessionManager> m_sessions;
    QToolButton *m_toggle;
    QHBoxLayout *m_layout;
    QPointer<QWidget> m_content;
    // What the content was built for, so that unrelated changes keep the toolbar's own state.
    QString m_contentKey;
};

#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QMenu;
class QToolButton;
class QuorvaneShell;
class SessionManager;

// The row under the sidebar and the detail area: the "Neu" menu, the palette, settings and fleet
// buttons, and the state of the selected session.
class MainWindowBottomBar : public QWidget {
    Q_OBJECT

public:
    MainWindowBottomBar(QuorvaneShell *shell, SessionManager *sessions, QWidget *parent = nullptr);

    QMenu *newMenu() const { return m_newMenu; }
    QToolButton *fleetButton() const { return m_fleet; }
    QWidget *statusArea() const { return m_status; }
    // Puts a widget at the right end of the bar (the update area).
    void addTrailing(QWidget *widget);

    // Called by "Neues Profil…".
    std::function<void()> onNewProfile;
    // Called by the settings button; the application shows its settings.
    std::function<void()> onShowSettings;

private:
    void fillNewMenu();
    void refreshStatus();

    QuorvaneShell *m_shell;
    QPointer<SessionManager> m_sessions;
    QMenu *m_newMenu;
    QToolButton *m_palette;
    QToolButton *m_settings;
    QToolButton *m_fleet;
    QWidget *m_status;
    QHBoxLayout *m_row = nullptr;
    QHBoxLayout *m_statusLayout;
    // Owns the connections to the selected tab; replaced when the selection changes.
    QPointer<QObject> m_statusWatch;
};

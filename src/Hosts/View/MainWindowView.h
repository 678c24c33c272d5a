#pragma once

#include "Hosts/SSHHost.h"
#include "Hosts/View/HostEditorView.h"
#include "Terminal/View/TerminalView.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <optional>

class DetailHost;
class MainWindowBottomBar;
class MainWindowTopBar;
class QMenu;
class QPropertyAnimation;
class QuorvaneShell;
class SessionManager;
class SidebarView;

// The main window: the application's menus in its menu bar; under them the top bar, the sidebar
// beside the detail area, and the bottom bar. The window's frame is kept in the user defaults and
// taken again by the next main window.
class MainWindowView : public QMainWindow {
    Q_OBJECT

public:
    static constexpr auto frameKey = "quorvane.mainWindow";
    static constexpr auto sidebarVisibleKey = "quorvane.sidebarVisible";

    MainWindowView(QuorvaneShell *shell, SessionManager *sessions, const QList<QMenu *> &menus = {},
                   QWidget *parent = nullptr);
    ~MainWindowView() override;

    // The terminal shown now; none in the empty state.
    TerminalView *currentTerminal() const;
    QWidget *emptyState() const;

    MainWindowTopBar *topBar() const { return m_topBar; }
    MainWindowBottomBar *bottomBar() const { return m_bottomBar; }
    SidebarView *sidebar() const { return m_sidebar; }
    DetailHost *detail() const { return m_detail; }

    bool sidebarVisible() const { return m_sidebarVisible; }
    void setSidebarVisible(bool visible);
    bool isFullscreen() const { return m_fullscreen; }

    // Opens the profile editor sheet: for the profile given, or for a new one.
    void showEditor(const std::optional<SSHHost> &host);
    HostEditorView *editor() const { return m_editor; }

    // Called by the settings button; the application delegate shows its settings.
    void setShowSettings(std::function<void()> action);

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyChromeVisibility(bool animated);
    void saveFrame() const;

    QuorvaneShell *m_shell;
    QPointer<SessionManager> m_sessions;
    MainWindowTopBar *m_topBar;
    QWidget *m_topDivider;
    SidebarView *m_sidebar;
    QWidget *m_sidebarDivider;
    DetailHost *m_detail;
    QWidget *m_bottomDivider;
    MainWindowBottomBar *m_bottomBar;
    QPropertyAnimation *m_sidebarAnimation;
    bool m_sidebarVisible;
    bool m_fullscreen = false;
    std::optional<SSHHost> m_editingHost;
    QPointer<HostEditorView> m_editor;
};

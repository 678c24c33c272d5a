#pragma once

#include <QCoreApplication>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

#include "App/CloudSyncService.h"
#include "Features/Workflows/WorkflowType.h"
#include "Hosts/SSHHost.h"

#include <functional>

#include <memory>

class AppState;
class ApprovalNotifier;
class DesktopNotifications;
class DesktopPaste;
struct HotkeyEvent;
class LauncherBadge;
class MenuBarPopover;
class MenuBarStatusController;
class QAction;
class QTimer;
class QMenu;
class QuorvaneShell;
class RecentHosts;
class SaveFailureMessage;
class SessionManager;
class SingleInstance;
class TrayIcon;
class UpdateService;

// Owns what lives for the whole run (app state, workspace, session coordinator, tray icon, popover
// and menus) and runs the start-up sequence. Main thread only.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    explicit AppDelegate(QObject *parent = nullptr);
    ~AppDelegate() override;

    // Name, version, organisation and desktop entry of the application, before anything reads them.
    static void describeApplication();
    // Loads Qt's German texts; once per run, later calls do nothing.
    static void installQtTranslations();

    AppState *appState() const { return m_appState.get(); }
    QuorvaneShell *shell() const { return m_shell.get(); }
    // The coordinator, built on first use and kept for the run.
    SessionManager *sessions();

    // The start-up: tray icon, popover, menus, callbacks; the restore of the last run's sessions,
    // the main window and the welcome tips follow on the next turn of the event loop.
    void applicationDidFinishLaunching();

    // Asks once, at start, whether store files that could not be read may be set aside so that the
    // stores save again. Nothing is shown when every store file was readable.
    // Returns whether it asked.
    bool reportUnreadableStores();
    // Tells once, at start, what the list of known host keys lost or why it cannot be read.
    // Returns whether it told something.
    bool reportKnownHostsNotice();
    // The message in the main window for data that could not be written; from the end of the
    // start-up on.
    SaveFailureMessage *saveFailureMessage() const { return m_saveFailureMessage.get(); }

    // ---- dictation ----
    // Dictation can run: an OpenAI key is stored (or the keyring has not told yet) or an on-device
    // model is installed.
    bool isDictationAvailable() const;
    void handleHotkeyEvent(const HotkeyEvent &event);
    // In toggle mode, whether the settled keys of `type` end the dictation that runs.
    bool hotkeyEndsDictation(WorkflowType type) const;
    void handleHotkeyDown(WorkflowType type);
    void handleHotkeyUp(WorkflowType type);
    // "Diktat ins Terminal" of the session toolbar: stops a running dictation, else starts one whose
    // text goes to the focused terminal first.
    void handleTerminalDictation();
    // The commands a desktop's key binding runs where no portal offers global shortcuts (wlroots):
    // `quorvane --dictate` starts a dictation, `quorvane --dictate-rewrite` one that is rewritten;
    // either ends the dictation that records. A running instance takes them from a later launch.
    static constexpr const char *dictateArgument = "--dictate";
    static constexpr const char *dictateRewriteArgument = "--dictate-rewrite";
    // The workflow of such a command; none for any other argument.
    static std::optional<WorkflowType> dictateCommand(const QString &argument);
    void handleDictateCommand(WorkflowType type);

    // ---- popover ----
    void togglePopover();
    // With `activate` false the popover comes up without taking the keyboard from the active
    // window. `firstStart`: without a tray that tells where its icon is, it opens at the top-right
    // corner of the work area rather than at the pointer.
    void showPopover(bool activate = true, bool firstStart = false);
    void popoverDidClose();
    // The first start's greeting: once the tips window is closed, the user has left the main
    // window (closed, minimised, or gone to another program) and the tray has placed its icon
    // (waited for a short while at most), the popover opens on its onboarding page at the tray
    // icon, leaving the keyboard where it is.
    void greetAtFirstStart();
    // Greets at the first start when nothing is set up for dictation: when the keyring has told
    // that no OpenAI key is stored (its answer is waited for) and no on-device model is installed.
    // A keyring that does not answer greets nobody: the key may be there.
    void greetIfNothingIsSetUp();
    // The gear of the main window: the popover opens (as it is, without choosing a page) on its
    // settings page.
    void handleShowSettingsHub();
    MenuBarPopover *popover() const { return m_popover; }
    TrayIcon *statusItem() const { return m_statusItem; }
    // How often a start without a tray looks whether one has appeared.
    static constexpr int trayWatchIntervalMs = 1000;
    // Draws the dictation's state on the status item, following AppState::menuBarStatus.
    MenuBarStatusController *statusController() const { return m_statusController; }

    // ---- menus ----
    void setupMainMenu();
    // Up to `allProfilesInMenu` profiles the menu lists them all; beyond, the recently opened ones
    // and those with a quick-start key (whose keys work only through their items), then the ways to
    // the rest: the palette and "Profile verwalten…".
    void rebuildSessionsMenu();
    static constexpr int allProfilesInMenu = 15;
    RecentHosts *recentHosts() const { return m_recentHosts; }
    // The main menu in menu-bar order: application, "Sitzungen", "Bearbeiten", "Terminal", "Fenster".
    const QList<QMenu *> &mainMenus() const { return m_mainMenus; }
    QMenu *sessionsMenu() const { return m_sessionsMenu; }
    QMenu *trayMenu() const { return m_trayMenu.get(); }
    // The self-update of the run; main() starts its silent check once per launch.
    UpdateService *updater() const;

    // ---- menu actions ----
    void checkForUpdatesAction();
    void showVoiceAction();
    void closeTabAction();
    void findAction();
    void splitAction();
    void fontBiggerAction();
    void fontSmallerAction();
    void openPaletteAction();
    void openCommandHistoryAction();
    void openFleetAction();
    void openTranscriptsAction();
    void openLocalAction();
    void openProfilesAction();
    void openProfileAction(QAction *sender);
    // The account page and the push relay section, each in a window of its own until a settings
    // window hosts them.
    void openAccountAction();
    void openPushRelayAction();

    // Claude Code needs attention in a session that is not in front: the phone hears of it through
    // the push relay (both kinds, "approval" and "info").
    void handleClaudeAlert(const QUuid &sessionID, const QString &title, const QString &body, const QString &kind);
    // Asks whether an imported cloud-folder file that redirects profiles may be applied: over the
    // main window, once it is shown (a file read at start waits for it), and again when the window
    // went before the answer.
    void reviewCloudImport(const CloudSyncService::Review &review, std::function<void(bool)> decide);
    void showCloudImportReview();

    // Ends the run ("quorvane beenden" in the menus and the tray, "Beenden" in the popover) after
    // asking (mayQuit). The last window where there is no tray, an update's installation and the
    // move into the user's folder (QuitRequest) end it the same way.
    void quitAction();
    // Whether the run may end now: nothing would be lost, or the user says so in one question over
    // `parent` that names what would be: the running transfers (ending cuts them off and removes
    // what they have half downloaded) and the files whose changes could not be written.
    static bool mayQuit(QWidget *parent);
    // What ends the run once that is settled; tests put their own.
    std::function<void()> endRun = &QCoreApplication::quit;

    // ---- links from outside ----
    // Later launches of the program hand their arguments to this one (see laterLaunch).
    void acceptLaterLaunches(SingleInstance *instance);
    // A later launch: its dictation command runs, its links are opened; one without either brings
    // the main window to the front, as reopening the application from a dock would.
    void laterLaunch(const QStringList &arguments);
    void applicationShouldHandleReopen();
    // Arguments of this or a later launch: every one that is a "quorvane:" URL (scheme compared
    // exactly) goes to handleDeepLink, a dictation command to handleDictateCommand, the rest is
    // ignored.
    void openArguments(const QStringList &arguments);
    void handleDeepLink(const QUrl &url);
    // Asked before a link connects to a host that is not a saved profile; the default asks the user.
    std::function<bool(const SSHHost &)> confirmDeepLinkHost;

signals:
    // Each deep link taken; opening the profile or host it names hangs off this.
    void deepLinkReceived(const QUrl &url);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The tray icon, once a tray is there; nothing before.
    void createStatusItem();
    void updateQuitOnLastWindowClosed();
    // endRun, once the user let the run end: the windows it closes ask no second time.
    void endAgreedRun();
    QWidget *buildMainWindow();
    // The windows of the coordinator that the application's own views fill.
    void registerUtilityWindows();
    QAction *addAction(QMenu *menu, const QString &title, void (AppDelegate::*action)(),
                       const QKeySequence &shortcut = {});

    std::unique_ptr<DesktopPaste> m_desktop;
    std::unique_ptr<AppState> m_appState;
    std::unique_ptr<QuorvaneShell> m_shell;
    std::unique_ptr<SessionManager> m_sessions;
    TrayIcon *m_statusItem = nullptr;
    QTimer *m_trayWatch = nullptr;
    MenuBarStatusController *m_statusController;
    MenuBarPopover *m_popover = nullptr;
    QList<QMenu *> m_mainMenus;
    QMenu *m_sessionsMenu = nullptr;
    RecentHosts *m_recentHosts = nullptr;
    std::unique_ptr<QMenu> m_trayMenu;
    std::unique_ptr<SaveFailureMessage> m_saveFailureMessage;
    struct CloudImportQuestion {
        CloudSyncService::Review review;
        std::function<void(bool)> decide;
    };
    std::optional<CloudImportQuestion> m_cloudImportQuestion; // waiting for the main window
    QPointer<QWidget> m_accountWindow;
    QPointer<QWidget> m_pushRelayWindow;
    // Desktop notifications and the launcher count of waiting approvals.
    DesktopNotifications *m_notifications = nullptr;
    std::unique_ptr<LauncherBadge> m_launcherBadge;
    ApprovalNotifier *m_approvalNotifier = nullptr;
    bool m_ending = false;
};

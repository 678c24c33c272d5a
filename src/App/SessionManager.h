#pragma once

#include "Hosts/SSHHost.h"
#include "Hosts/TerminalTab.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class FileSession;
class HandoffActivity;
class LocalSession;
class QuorvaneShell;
class QWidget;
class WindowChromeStyler;

// The one coordinator between the workspace, the main window and the utility windows: it opens,
// reuses, selects and closes sessions, stores the open ones in the user defaults at every change
// and reopens them at the next launch, and builds, fronts and forgets the windows. A closed window
// is never reused; the next request builds a new one. Main thread only.
class SessionManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<QUuid> selectedSessionID READ selectedSessionID WRITE setSelectedSessionID NOTIFY
                   selectedSessionIDChanged)
    Q_PROPERTY(ActivationPolicy activationPolicy READ activationPolicy NOTIFY activationPolicyChanged)

public:
    // Regular while one of the coordinator's windows is open, accessory (tray only) otherwise.
    // Linux has no Dock: the policy is kept as state for the menus and the popover to follow.
    enum class ActivationPolicy { accessory, regular };
    Q_ENUM(ActivationPolicy)

    // The utility windows, each built by a factory that its own view registers.
    enum class WindowKind { profiles, palette, historyPalette, fleet, transcripts, snippets, support, tips };

    // One open session as the sidebar and the popover list it.
    struct ActiveSession {
        QUuid id;
        QString title;
        bool connected = false;
        QString symbol; // "server.rack" for an SSH tab, "apple.terminal" for a local shell
        SessionHealth health = SessionHealth::connected;

        bool operator==(const ActiveSession &) const = default;
    };

    // The stored form of one open session.
    struct SessionDescriptor {
        QString kind; // "local", "ssh" or "files"
        std::optional<QUuid> hostID;

        bool operator==(const SessionDescriptor &) const = default;
    };

    // The user default holding the stored session list.
    static constexpr auto restoreKey = "quorvane.openSessions";

    explicit SessionManager(QuorvaneShell *shell, QObject *parent = nullptr);
    ~SessionManager() override;

    QuorvaneShell *shell() const { return m_shell; }

    // ---- sessions ----
    // Selects the tab already open to the profile (whatever its state), else connects a new one.
    // None when the profile's credentials cannot be had (with a beep).
    std::shared_ptr<TerminalTab> openSSHSession(const SSHHost &host);
    LocalSession *openLocalSession();
    void close(const QUuid &id);

    const QList<LocalSession *> &localSessions() const { return m_localSessions; }
    LocalSession *localSession(const QUuid &id) const;
    // File sessions that stand as sessions of their own, beside the tabs: closing one disconnects
    // it. They have no row and are not stored.
    const QList<std::shared_ptr<FileSession>> &fileSessions() const { return m_fileSessions; }
    void addFileSession(std::shared_ptr<FileSession> session);
    std::shared_ptr<FileSession> fileSession(const QUuid &id) const;
    // SSH tabs first, in tab order, then the local shells.
    QList<ActiveSession> activeSessions() const;
    QList<ActiveSession> localActiveSessions() const;

    // The session the main window shows: the one selection of the program, which every view,
    // palette, dictation and the Handoff activity read. When the selected tab closes by any route,
    // the first remaining session is selected.
    const std::optional<QUuid> &selectedSessionID() const { return m_selectedSessionID; }
    void setSelectedSessionID(const std::optional<QUuid> &id);
    // Selects the session and brings the main window to the front with it: what picking a session
    // in the sidebar, the fleet, the palette, the hub or a notification does.
    void showSession(const QUuid &id);
    // Shows the next (step 1) or previous (step -1) open session in the order of activeSessions,
    // round from the last to the first: Strg+Bild↓ and Strg+Bild↑ in the main window.
    void showNeighbourSession(int step);
    // The selected SSH tab; none when nothing or a local shell is selected.
    std::shared_ptr<TerminalTab> focusedTab() const;
    // Shows or hides the find bar of the selected session, an SSH tab or a local shell.
    void toggleSearch();

    // Whether the user is looking at that session: the main window is the active one and shows it.
    bool isFrontmost(const QUuid &id) const;
    // Types the remote path, quoted as one shell word and followed by a space, into the profile's
    // tab, else into a connected tab of the same server (address, port and user); false when there
    // is none, and for a path holding a control character (C0, DEL or C1).
    bool giveToTerminal(const QString &path, const SSHHost &host);
    // The session the main window shows when `window` is the main window; none otherwise.
    std::optional<QUuid> sessionShownIn(quint64 window) const;
    // Whether a session of that id is open: an SSH tab or a local shell.
    bool isOpen(const QUuid &id) const;
    // Types dictated text into that session's terminal when it has a live channel; false when the
    // session is not open or its shell is not.
    bool sendDictation(const QString &text, const QUuid &id);
    // Whether the text holds a C0 control, DEL or a C1 control: typed into a terminal, such a
    // character would act (run the line, start a sequence) instead of standing for itself.
    static bool holdsControlCharacter(const QString &text);
    // "Diktat ins Terminal" of a session's toolbar; the application decides whether that starts or
    // stops a dictation (terminalDictationRequested).
    void requestTerminalDictation() { emit terminalDictationRequested(); }

    // Stores the open sessions under restoreKey: local shells first, then the tabs. Not while a
    // restore runs.
    void persistOpenSessions();
    // Reopens the stored sessions once at launch; unknown kinds and deleted profiles are dropped.
    void restoreSessions();

    // Compact JSON: [{"kind":"local"},{"kind":"ssh","hostID":"UPPER-CASE-UUID"}].
    static QByteArray encodeDescriptors(const QList<SessionDescriptor> &descriptors);
    // None when the bytes are not an array of descriptors.
    static std::optional<QList<SessionDescriptor>> decodeDescriptors(const QByteArray &bytes);

    // The Handoff activity published for the selected tab; none while nothing or a local shell is
    // selected.
    HandoffActivity *handoffActivity() const { return m_handoffActivity.get(); }
    // An activity handed over from another device: the profile it names is opened or its tab shown
    // (openSSHSession). False when the activity is of another type.
    bool continueUserActivity(const QString &activityType, const QVariantMap &userInfo);

    // ---- windows ----
    // Keeps every window of the application in the active theme's light or dark look.
    WindowChromeStyler *chromeStyler() const { return m_chromeStyler; }
    QWidget *mainWindow() const { return m_mainWindow; }
    QWidget *window(WindowKind kind) const;
    // Until a factory is registered, opening that kind of window does nothing.
    void setWindowFactory(WindowKind kind, std::function<QWidget *()> factory);
    // Builds the main window; the application delegate installs one that also gives it the menus.
    std::function<QWidget *()> mainWindowFactory;

    void showMainWindow();
    void openProfilesWindow();
    void openSnippetsWindow();
    void openFleetWindow();
    void openTranscriptsWindow();
    void openRemoteSupportWindow();
    // The welcome tips, at the first launch only (also when that window is closed at once).
    void openHubTipsIfNeeded();
    // A second press closes the open panel.
    void toggleCommandPalette();
    void toggleCommandHistory();

    ActivationPolicy activationPolicy() const { return m_activationPolicy; }

    // Sounds when a profile cannot be opened.
    std::function<void()> beep;

signals:
    void selectedSessionIDChanged();
    void localSessionsChanged();
    void fileSessionsChanged();
    void activationPolicyChanged();
    // Any change of the rows of activeSessions().
    void activeSessionsChanged();
    void terminalDictationRequested();
    void mainWindowChanged();

private:
    // Takes over a freshly built window: forgotten when it closes, fronted now.
    void adopt(QPointer<QWidget> &slot, QWidget *window);
    void openUtility(WindowKind kind);
    void toggleFloating(WindowKind kind);
    void front(QWidget *window);
    void windowClosed(QObject *window);
    bool anyUtilityWindowOpen() const;
    void setActivationPolicy(ActivationPolicy policy);
    void watchTab(const std::shared_ptr<TerminalTab> &tab);
    void selectFirstWhenSelectionGone();
    void publishHandoff();

    QuorvaneShell *m_shell;
    WindowChromeStyler *m_chromeStyler;
    QList<LocalSession *> m_localSessions;
    QList<std::shared_ptr<FileSession>> m_fileSessions;
    std::optional<QUuid> m_selectedSessionID;
    std::unique_ptr<HandoffActivity> m_handoffActivity;
    QPointer<QWidget> m_mainWindow;
    QHash<WindowKind, QPointer<QWidget>> m_windows;
    QHash<WindowKind, std::function<QWidget *()>> m_factories;
    bool m_restoring = false;
    ActivationPolicy m_activationPolicy = ActivationPolicy::accessory;
};

Q_DECLARE_METATYPE(SessionManager::ActiveSession)

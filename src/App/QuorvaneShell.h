#pragma once

#include "Files/RemoteWrite.h"
#include "Hosts/SSHHost.h"
#include "Hosts/TerminalTab.h"
#include "Services/AccountSync/AccountSyncPayload.h"
#include "Services/AccountSync/AccountSyncService.h"
#include "Terminal/ClaudeApproval.h"
#include "Terminal/ClaudeBridge.h"
#include "Terminal/TerminalSessionController.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUuid>

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

#include <functional>
#include <memory>
#include <optional>

class BookmarkStore;
class CloudSyncService;
class CommandHistoryStore;
class CustomThemeStore;
class HostStore;
class KnownHostsStore;
class LocalForward;
class MacVeskServer;
class NetworkMonitor;
class SSHConnection;
class SnippetStore;

// The one workspace model of the run: it owns the stores, the network monitor and the open SSH
// terminal tabs, and holds the terminal appearance, the broadcast switch and the running port
// forwards; which session is selected is the window coordinator's (SessionManager). It opens and
// closes sessions, keeps them going across network changes, reads every server's vitals, answers
// Claude Code prompts from the phone and runs the tabs' services (forwards, side browser, editor
// save, uploads, AI help). Main thread only.
//
// Terminal views live in the UI layer: they take the font and theme from here when they are created
// and again on every `terminalFontApplied` and `terminalThemeApplied`.
class QuorvaneShell : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<std::shared_ptr<TerminalTab>> tabs READ tabs NOTIFY tabsChanged)
    Q_PROPERTY(double terminalFontSize READ terminalFontSize WRITE setTerminalFontSize NOTIFY terminalFontSizeChanged)
    Q_PROPERTY(QString terminalFontName READ terminalFontName WRITE setTerminalFontName NOTIFY terminalFontNameChanged)
    Q_PROPERTY(QString selectedThemeID READ selectedThemeID WRITE setSelectedThemeID NOTIFY selectedThemeIDChanged)
    Q_PROPERTY(bool broadcastInput READ broadcastInput WRITE setBroadcastInput NOTIFY broadcastInputChanged)
    Q_PROPERTY(QList<ActiveForward> forwards READ forwards NOTIFY forwardsChanged)
    Q_PROPERTY(QString dockBadgeLabel READ dockBadgeLabel NOTIFY dockBadgeLabelChanged)

public:
    // One running local port forward, listed for every tab in the order started.
    struct ActiveForward {
        QUuid id;
        int localPort = 0; // the port actually bound
        QString targetHost;
        int targetPort = 0;
        QPointer<LocalForward> forward; // belongs to the tab's connection and goes with it
        QUuid tabID;

        bool operator==(const ActiveForward &) const = default;
    };

    // An answer given on the phone to a waiting Claude Code prompt.
    struct RemoteAction {
        QString sessionID; // a tab id
        QString action;    // "approve", "approve_always" or "deny"
        QString promptID = {}; // the announcement it answers, when the phone names it
    };

    // What became of an answer to a waiting Claude Code prompt.
    enum class ApprovalAnswerResult {
        typed,      // the prompt shown was still waiting and took the answer
        stale,      // the prompt shown is gone (answered, ended, or another one waits): nothing typed
        notOffered, // "allow always" where the prompt does not offer it: nothing typed
    };

    // Periods of the background work; tests shorten them.
    struct Timing {
        int healthIntervalMs = 30'000;
        int actionPollIntervalMs = 3'000;
        TerminalSessionController::Timing controller;
        AccountSyncService::Timing account;
        int cloudExportDelayMs = 2'000;
    };

    // AI help wants sober, repeatable answers rather than creative ones.
    static constexpr double aiTemperature = 0.2;
    // How much of the transcript AI help sends: the recent output is what the question is about.
    static constexpr qsizetype aiTranscriptCharacters = 5000;

    explicit QuorvaneShell(QObject *parent = nullptr);
    explicit QuorvaneShell(Timing timing, QObject *parent = nullptr);
    ~QuorvaneShell() override;

    HostStore *hostStore() const { return m_hostStore; }
    const std::shared_ptr<KnownHostsStore> &knownHosts() const { return m_knownHosts; }
    SnippetStore *snippets() const { return m_snippets; }
    CustomThemeStore *customThemes() const { return m_customThemes; }
    BookmarkStore *bookmarks() const { return m_bookmarks; }
    CommandHistoryStore *commandHistory() const { return m_commandHistory; }
    NetworkMonitor *network() const { return m_network; }
    // The two syncs, created and started with the workspace and kept for the run.
    AccountSyncService *accountSync() const { return m_accountSync; }
    CloudSyncService *cloudSync() const { return m_cloudSync; }
    // The phone-link server, started here when "vesk.enabled" is set.
    MacVeskServer *vesk() const { return m_vesk; }

    const QList<std::shared_ptr<TerminalTab>> &tabs() const { return m_tabs; }
    std::shared_ptr<TerminalTab> tab(const QUuid &id) const;

    // The one way to answer a Claude Code prompt, for every card, the notification and the phone:
    // `answer` (TerminalSessionController's allowOnce, allowAlways or deny) to the prompt of tab
    // `tabID` whose id the caller showed (`approvalIdShown`, the controller's approvalId then). It
    // is typed only while that very prompt still waits, and "allow always" only where the prompt
    // offers it (in a prompt of two options, "2" is "No"); otherwise nothing is typed and nothing
    // cleared, and the prompt waiting now keeps its card.
    ApprovalAnswerResult answerApproval(const QUuid &tabID, quint64 approvalIdShown, const QString &answer);

    // The three appearance settings: every assignment, also of the current value, writes its user
    // default and re-applies the look to every terminal; only a change notifies observers.
    double terminalFontSize() const { return m_terminalFontSize; }
    void setTerminalFontSize(double size);
    const QString &terminalFontName() const { return m_terminalFontName; }
    void setTerminalFontName(const QString &name);
    const QString &selectedThemeID() const { return m_selectedThemeID; }
    void setSelectedThemeID(const QString &id);

    bool broadcastInput() const { return m_broadcastInput; }
    void setBroadcastInput(bool on);

    const QList<ActiveForward> &forwards() const { return m_forwards; }
    // The count of tabs waiting for a Claude Code answer, or empty when none waits.
    const QString &dockBadgeLabel() const { return m_dockBadgeLabel; }
    bool healthPolling() const { return m_healthTimer.isActive(); }
    bool actionPolling() const { return m_actionPoll != nullptr; }

    // A store whose file exists but could not be read at start: it began empty (or with its
    // defaults) and writes nothing in this run, so that the file is kept.
    struct UnreadableStore {
        QString title;    // what the store holds, as the user knows it ("Profile")
        QString fileName; // "hosts.json"
        bool operator==(const UnreadableStore &) const = default;
    };
    QList<UnreadableStore> unreadableStores() const;
    // Sets each such file aside under a dated name and saves the store's current content in its
    // place. Returns the stores whose file could not be renamed; they stay as they were.
    QList<UnreadableStore> setUnreadableStoresAside();

    // Account sync: the state to send, and a received state to take over.
    AccountSyncPayload buildPayload() const;
    void applyPayload(const AccountSyncPayload &payload);

    // ---- sessions ----
    // Opens a tab for the profile at once and starts connecting it once the keyring has given its
    // secrets; credentials that cannot be had end in the tab as its failure.
    std::shared_ptr<TerminalTab> connect(const SSHHost &host);
    void closeTab(const std::shared_ptr<TerminalTab> &tab);
    // A new attempt for a tab whose session waits for the user after a failure, with the profile
    // as it is saved now (the user may just have corrected it). Nothing while it is connecting or
    // connected.
    void retryConnection(const std::shared_ptr<TerminalTab> &tab);
    // Opens or closes the tab's second, independent session.
    void toggleSplit(const std::shared_ptr<TerminalTab> &tab);
    // Writes what was typed into one terminal to every other live one while broadcast is on.
    void broadcast(const QByteArray &bytes, const TerminalSessionController *source);
    void runConnectSnippets(TerminalSessionController *controller);

    // The tmux line that replaces the login shell with session `name`, or says tmux is missing.
    static QString tmuxStartLine(const QString &sessionName);
    // "NAME=value" lines as shell export lines, values single-quoted; lines whose name is no shell
    // identifier, and anything else, are dropped. The result holds the values: it is never typed.
    static QString envPreamble(const QString &text);

    // ---- background duties ----
    void handleNetworkChange(bool online);
    void pollHealth();
    void pollHealth(const std::shared_ptr<TerminalTab> &tab);
    void updateDockBadge();
    void setActionPolling(bool on);
    QCoro::Task<> applyRemoteActions();
    // The tab's pending prompt goes out through the push relay: from now on one relay answer may
    // type into it, while it is still that prompt and waiting. Returns the id of the announcement
    // (the same while the prompt is the same), empty when nothing waits in that tab.
    QString announceToRelay(const QUuid &tabID);

    // ---- tab services ----
    QCoro::Task<> addForward(std::shared_ptr<TerminalTab> tab, int localPort, QString targetHost, int targetPort);
    void stopForward(const ActiveForward &forward);
    QCoro::Task<> refreshBrowser(std::shared_ptr<TerminalTab> tab);
    // Reads the remote file over the tab's connection into the tab's editor fields (name, path,
    // content, the file with its state) and raises its editor. Only UTF-8 text is taken, and it is
    // kept by the rules of RemoteTextFile, which both editors share. A failure goes to the tab's
    // status line and leaves the content empty. Returns whether the file can be edited; false also
    // when another file was opened in the tab meanwhile.
    QCoro::Task<bool> openEdit(std::shared_ptr<TerminalTab> tab, QString remotePath);
    // Writes the editor's content back over the file it was loaded from (RemoteTextFile::write):
    // a change made on the server since, and whatever else the server refuses that the user may
    // overrule, goes to `ask`; an edit the file cannot keep is refused.
    QCoro::Task<> saveEdit(std::shared_ptr<TerminalTab> tab, RemoteWrite::Asker ask = {});
    // The Claude Code bridge on the tab's server, over its connection while the tab is connected:
    // the state of its two parts (none when it cannot be read), and an install or a removal, which
    // gives its error back (none on success).
    QCoro::Task<std::optional<ClaudeBridge::Status>> bridgeStatus(std::shared_ptr<TerminalTab> tab);
    QCoro::Task<std::optional<ClaudeBridge::BridgeError>> installBridge(std::shared_ptr<TerminalTab> tab);
    QCoro::Task<std::optional<ClaudeBridge::BridgeError>> removeBridge(std::shared_ptr<TerminalTab> tab);
    // Marks the tab's diff busy and fetches the uncommitted changes of the repository its session
    // works in into the tab, with the shell's working directory it was asked in; returns at once,
    // and the fetch runs to its end whatever becomes of the window that asked.
    static void loadDiff(std::shared_ptr<TerminalTab> tab);
    // The folders to look for the repository in: the shell's working directory, then the folder of
    // every absolute path Claude Code named recently (repeats kept; the service drops them).
    static QStringList diffCandidates(const TerminalTab &tab);
    // Streams the local file into the browser's folder. A file of that name on the server is
    // replaced only when `ask` says so (RemoteWrite, as in the file manager).
    QCoro::Task<> uploadFile(std::shared_ptr<TerminalTab> tab, QString localPath, RemoteWrite::Asker ask = {});
    QCoro::Task<> explainOutput(std::shared_ptr<TerminalTab> tab);
    QCoro::Task<> fixError(std::shared_ptr<TerminalTab> tab);
    QCoro::Task<> suggestCommand(std::shared_ptr<TerminalTab> tab, QString goal);
    QCoro::Task<> runAI(std::shared_ptr<TerminalTab> tab, QString title, QString systemPrompt, QString userText);

    // Whether an AI suggestion may be typed at the prompt: one line without control characters,
    // so that nothing in it can run by itself.
    static bool isTypeableCommand(const QString &command);

    // Where the phone's answers come from; empty until the push relay client exists.
    std::function<QCoro::Task<QList<RemoteAction>>()> fetchRemoteActions;
    // The exact approval that the server hook logged, for a waiting prompt (ClaudeBridge's).
    std::function<QCoro::Task<std::optional<ClaudeApproval>>(std::shared_ptr<SSHConnection>)> latestApproval;

signals:
    void tabsChanged();
    void terminalFontSizeChanged();
    void terminalFontNameChanged();
    void selectedThemeIDChanged();
    void broadcastInputChanged();
    void forwardsChanged();
    void dockBadgeLabelChanged();
    // After every assignment of the font size or name: terminal views take the font again.
    void terminalFontApplied();
    // After every assignment of the theme id and every change of the user themes: terminal views
    // take the colours of TerminalTheme::by(selectedThemeID()) again.
    void terminalThemeApplied();
    // Claude Code needs attention in a session: kind "approval" (it waits for an answer) or "info"
    // (it has finished).
    void claudeAlert(const QUuid &sessionID, const QString &title, const QString &body, const QString &kind);
    // A session's connection was refused for a reason the user must look at (a changed host key).
    void connectionAlert(const QUuid &sessionID, const QString &title, const QString &body);

private:
    std::shared_ptr<TerminalSessionController> makeController();
    // Reads the profile's secrets off the main thread (environment, login, jump host) and then
    // connects the tab's controller; a failure stays in the tab as its failure, with a red dot.
    QCoro::Task<> startSession(std::weak_ptr<TerminalTab> tab, SSHHost host);
    // The same for the tab's second session.
    QCoro::Task<> startSplit(std::weak_ptr<TerminalTab> tab, std::weak_ptr<TerminalSessionController> split,
                             SSHHost host);
    void configure(TerminalSessionController *controller);
    void wire(const std::shared_ptr<TerminalTab> &tab, TerminalSessionController *controller);
    // `announce`: the approval waiting now is a new one, which the desktop and the phone hear of.
    void approvalChanged(const std::weak_ptr<TerminalTab> &tab, QPointer<TerminalSessionController> controller,
                         bool announce);
    QCoro::Task<> fetchExactApproval(std::weak_ptr<TerminalTab> tab, QPointer<TerminalSessionController> controller,
                                     quint64 approvalId, bool allowAlways, std::shared_ptr<SSHConnection> connection);
    QCoro::Task<> showHomeDirectory(std::weak_ptr<TerminalTab> tab, std::shared_ptr<SSHConnection> connection);
    QCoro::Task<> probeVitals(std::weak_ptr<TerminalTab> tab, std::shared_ptr<SSHConnection> connection);
    void dropFileSession(TerminalTab &tab);
    // Takes forwards whose connection has gone off the list.
    void pruneForwards();
    void setForwards(QList<ActiveForward> forwards);
    // A change of the synced state: both syncs export after their pause.
    void scheduleSyncExports();

    Timing m_timing;
    HostStore *m_hostStore;
    std::shared_ptr<KnownHostsStore> m_knownHosts;
    SnippetStore *m_snippets;
    CustomThemeStore *m_customThemes;
    BookmarkStore *m_bookmarks;
    CommandHistoryStore *m_commandHistory;
    NetworkMonitor *m_network;
    CloudSyncService *m_cloudSync = nullptr;
    AccountSyncService *m_accountSync = nullptr;
    MacVeskServer *m_vesk = nullptr;

    QList<std::shared_ptr<TerminalTab>> m_tabs;
    // Tabs whose secrets are being read from the keyring: a second retry waits for that answer.
    QSet<QUuid> m_readingSecrets;
    QTimer m_healthTimer;
    double m_terminalFontSize = 13;
    QString m_terminalFontName;
    QString m_selectedThemeID = QStringLiteral("black");
    bool m_broadcastInput = false;
    QList<ActiveForward> m_forwards;
    std::unique_ptr<QTimer> m_actionPoll;
    struct RelayAnnouncement {
        quint64 approvalId = 0; // the controller's id of the announced prompt
        QString promptID;       // random, sent with the alert
    };
    QHash<QUuid, RelayAnnouncement> m_relayAnnouncements;
    QString m_dockBadgeLabel;
};

Q_DECLARE_METATYPE(QuorvaneShell::ActiveForward)

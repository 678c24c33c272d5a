#pragma once

#include "SSH/SSHConnection.h"
#include "SSH/SSHCredentials.h"
#include "Terminal/ClaudeApproval.h"
#include "Terminal/CommandLineCapture.h"
#include "Terminal/ConnectionFailure.h"
#include "Terminal/ShellStartup.h"
#include "Terminal/TranscriptText.h"
#include "Terminal/TranscriptWindow.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

#include <functional>
#include <memory>
#include <optional>

class PasteBridge;
class PTYSession;
class SSHHostKeyVerifier;
class TerminalEmulator;
class TranscriptArchive;

// The engine of one interactive SSH terminal session: it owns a headless terminal emulator (the
// view only renders it), one SSH connection at a time and the login shell opened on it, and joins
// them. Received bytes go to the emulator and into the plain-text transcript (archive, Claude Code
// prompt recognition); typed bytes go to the shell and into the command-line capture. A shell that
// ends without the user asking is reopened with back-off, at once when the network returns, and a
// keepalive command runs every 45 s while connected (not for an account that runs a program of its
// own, which every command would start again). An attempt that fails on a changed or
// rejected host key or a refused login, or that fails before the session was ever connected, ends
// there and waits for the user (`failure`): only a session that was connected backs off and retries
// by itself.
//
// It reports to its owner through the callbacks below, always on the main thread and synchronously
// inside the operation that causes them. Callbacks must not destroy the controller (use
// deleteLater). Main thread only.
class TerminalSessionController : public QObject {
    Q_OBJECT

public:
    // What a session needs of the desktop it runs on (clipboard, system beep). The UI installs the
    // real one at start-up; without one, those requests are dropped.
    class Desktop {
    public:
        virtual ~Desktop() = default;
        virtual void beep() = 0;
        // Replaces the clipboard's contents with plain text.
        virtual void setClipboardText(const QString &text) = 0;
        // PNG encodings of the images on the clipboard: its PNG data alone when it holds some,
        // else every image it can give, in clipboard order. Empty when it holds no image.
        virtual QList<QByteArray> clipboardImages() = 0;
    };
    static void setDesktop(std::shared_ptr<Desktop> desktop);
    static Desktop *desktop();

    // Timer periods. Tests shorten them; the delays reported in the status stay in the real seconds.
    struct Timing {
        int backoffUnitMs = 1000;          // one second of reconnect delay
        int keepaliveIntervalMs = 45000;   // keepalive period
    };

    static constexpr int maxBackoffSeconds = 30;
    static constexpr int keepaliveIntervalSeconds = 45;
    static constexpr qsizetype transcriptLimit = 16000;
    // Windows of the transcript that the scans look at, in characters: Claude Code's prompt box
    // fits in the parser's 3,000, its tool lines in 4,000, and its working hint sits in the last 400.
    static constexpr qsizetype promptWindow = 3000;
    static constexpr qsizetype pathsWindow = 4000;
    static constexpr qsizetype busyWindow = 400;

    // The answers typed into Claude Code's permission prompt.
    static const QString allowOnce;   // "1"
    static const QString allowAlways; // "2"
    static const QString deny;        // ESC

    explicit TerminalSessionController(std::shared_ptr<SSHHostKeyVerifier> knownHosts, QObject *parent = nullptr);
    ~TerminalSessionController() override;

    // Set by the owner before `connect`.
    std::optional<QString> startupCommand; // typed after the shell opens, with a line feed
    // Shell lines that export the profile's environment ("export NAME='value'"). They hold secrets
    // and are never typed: before the shell opens they go through a command's standard input into
    // a private file on the server, and the shell's first line sources and removes that file, so
    // that no value passes through the terminal's echo, the transcript or the shell's history
    // (see ShellStartup; a login that runs no POSIX shell gets neither file nor line).
    std::optional<QString> envExports;
    std::optional<QString> termType;       // "xterm-256color" when none
    std::optional<QString> archiveLabel;   // folder of the transcript archive; none: no archive

    std::function<void()> onConnected;
    std::function<void()> onClosed; // the session ended and no reconnect follows
    std::function<void(const QString &)> onError;
    std::function<void(const QString &)> onStatus;
    std::function<void(const QByteArray &)> onUserInput;
    std::function<void()> onClaudeDetected;
    std::function<void()> onApprovalChange;
    std::function<void()> onPathsChange;
    std::function<void()> onClaudeIdle;
    std::function<void(const QString &)> onCommandSubmitted;

    // Starts the session afresh: the owner calls it once, and again when the user asks for a new
    // attempt after a failure. Until a shell opens, a failing attempt ends the session's tries.
    void connect(SSHCredentials credentials, std::optional<SSHConnection::ProxyJump> proxy = std::nullopt);
    // Stops the session for good: no keepalive, retry or network return reconnects it.
    void disconnect();
    void setNetworkAvailable(bool available);
    // Types an answer into Claude Code's pending permission prompt `approvalId` and clears it. A late
    // answer, for a prompt that is no longer the one pending, types nothing and clears nothing: it
    // must not land in the next prompt or at the shell, nor take the next prompt's card away. From
    // then on prompt recognition looks only at output that arrives after the answer, so the
    // answered prompt's text left in the transcript never comes back. The workspace's
    // answerApproval is the one caller.
    void sendApproval(const QString &answer, quint64 approvalId);
    // Writes the archive text still waiting; the application calls it when it quits.
    void flushArchive();
    // One chunk of the shell's output, as the PTY delivers it: to the emulator, the transcript and
    // the command-line capture. Public so that the output path runs without a server too.
    void receiveOutput(const QByteArray &bytes);

    TerminalEmulator *terminal() const { return m_terminal; }
    // The connection of the current or last attempt; shared so that a borrower's task keeps it.
    const std::shared_ptr<SSHConnection> &connection() const { return m_connection; }
    // The open login shell; null while not connected.
    PTYSession *ptySession() const { return m_pty.get(); }
    PasteBridge *pasteBridge();

    QString transcript() const { return m_transcript.text(); }
    QStringView transcriptView() const { return m_transcript.view(); }
    QString archiveFilePath() const;
    bool claudeDetected() const { return m_claudeDetected; }
    bool awaitingApproval() const { return m_awaitingApproval; }
    bool approvalAllowAlways() const { return m_approvalAllowAlways; }
    const std::optional<ClaudeApproval> &approval() const { return m_approval; }
    // Changes each time a different prompt becomes the pending one.
    quint64 approvalId() const { return m_approvalId; }
    const QStringList &recentPaths() const { return m_recentPaths; }
    bool claudeBusy() const { return m_claudeBusy; }
    const std::optional<QString> &currentDirectory() const { return m_currentDirectory; }

    // Why the last attempt ended without a retry; none while connecting, connected or retrying.
    // Set before the failure's status is reported.
    const std::optional<ConnectionFailure> &failure() const { return m_failure; }
    // Whether the last attempt ended in a failure that nothing but the user's `connect` retries.
    bool waitsForUser() const { return m_waitingForUser; }
    // Whether a shell was opened since the last `connect`.
    bool everConnected() const { return m_everConnected; }
    // Whether the account is known to run a program of its own instead of commands (a forced
    // command): its connections refuse every command without starting that program again.
    bool loginRunsNoCommands() const;

    int reconnectAttempts() const { return m_reconnectAttempts; }
    bool reconnectPending() const { return m_reconnectTimer.isActive(); }
    bool keepaliveRunning() const { return m_keepaliveTimer.isActive(); }

    void setTiming(Timing timing);
    const Timing &timing() const { return m_timing; }

    // min(2^(min(n, 6) − 1), 30) seconds for reconnect attempt n (1, 2, 4, 8, 16, 30, 30, …).
    static int reconnectDelaySeconds(int attempt);
    static QString reconnectStatus(int delaySeconds, int attempt);
    // "verbinde zu user@host…", while an attempt is under way.
    static QString connectingStatus(const QString &username, const QString &host);
    // The status of an open shell: "verbunden", with a mark while the server's host key (or its
    // jump host's) is trusted in this run only because its pin could not be saved.
    static QString connectedStatus(bool hostKeyPinned);
    // Whether the host keys of the open shell's connection are pinned for later runs.
    bool hostKeyPinned() const { return m_hostKeyPinned; }
    // Output waits at most this long before it is written to the archive, so that the last output
    // of a quiet session is there for the archive browser and outlives a kill that comes later.
    static constexpr int archiveFlushDelayMs = 1500;
    // The escape-free reading of output the transcript keeps.
    static QString stripANSI(QStringView text);

signals:
    void currentDirectoryChanged();

private:
    friend class PasteBridge;

    // One attempt with the credentials of the last `connect` (the retries' way in).
    void attempt(SSHCredentials credentials, std::optional<SSHConnection::ProxyJump> proxy);
    QCoro::Task<> runAttempt(std::shared_ptr<SSHConnection> connection, QString term, int columns, int rows,
                             std::optional<QByteArray> environment);
    QCoro::Task<> keepalivePing();
    static QCoro::Task<> closeConnection(std::shared_ptr<SSHConnection> connection,
                                         std::shared_ptr<PTYSession> shell = nullptr);

    void shellOpened(std::shared_ptr<PTYSession> shell, const std::optional<ShellStartup::Staged> &staged);
    // Output past the start-up filter: to the emulator, the transcript and the command-line capture.
    void showOutput(const QByteArray &bytes);
    // Stops hiding the start-up line and shows what was held back.
    void endStartupFilter();
    void shellClosed(quint64 shellId);
    void handleSessionClosed();
    void learnFromConnection();
    void scheduleReconnect();
    void startKeepalive();

    void typed(const QByteArray &bytes);
    void reported(const QByteArray &bytes);
    // What the screen shows left of the cursor, with the row before it when that row wrapped.
    QString textBeforeCursor() const;
    // Clears the pending prompt as answered: prompt recognition looks only at later output.
    void approvalAnswered();
    // Clears a pending prompt when the shell that asked it is gone.
    void dropPendingApproval();
    // `last`: the shell's output ends here, so what its last read left unfinished is read as it stands.
    void captureTranscript(const QByteArray &bytes, bool last = false);
    void detectApprovalPrompt();
    void extractRecentPaths();
    void detectClaudeIdle();
    void workingDirectoryReported(const QString &reported);
    void clipboardSet(const QByteArray &bytes);

    void status(const QString &text);
    // Asks the verifiers whether the host keys of the open shell are pinned, and says so in the
    // status when that changed (or when `always`).
    void updateHostKeyPinned(bool always);
    // Types into the shell when one is open.
    void writeToShell(const QByteArray &bytes);

    TerminalEmulator *m_terminal;
    std::shared_ptr<SSHHostKeyVerifier> m_knownHosts;
    std::shared_ptr<SSHConnection> m_connection;
    std::shared_ptr<PTYSession> m_pty;
    quint64 m_shellId = 0;         // the open shell's number; 0 while none
    quint64 m_stoppedShellId = 0;  // the shell `disconnect` closed, whose end is still to come
    quint64 m_nextShellId = 0;

    std::optional<SSHCredentials> m_lastCredentials;
    std::optional<SSHConnection::ProxyJump> m_lastProxy;
    bool m_userInitiatedDisconnect = false;
    bool m_everConnected = false;
    // An attempt ended in a failure that only the user can resolve: nothing reconnects by itself.
    bool m_waitingForUser = false;
    std::optional<ConnectionFailure> m_failure;
    int m_reconnectAttempts = 0;
    bool m_networkAvailable = true;
    QTimer m_reconnectTimer;
    QTimer m_keepaliveTimer;
    QTimer m_archiveFlushTimer;
    Timing m_timing;
    bool m_hostKeyPinned = true;
    // Hides the typed start-up line until the file it sources has run, at most this long. A login's
    // start-up files may take their time (a home on a slow network, a module system), and the
    // shell echoes the line again only once it reads it; meanwhile only the line's echoes and the
    // few bytes that may start one are held back.
    static constexpr int startupFilterMs = 120000;
    // Once the file ran, the shell's new prompt is held back until it is complete (so that the
    // first prompt's rows above it can go first), at most this long.
    static constexpr int promptWaitMs = 300;
    std::unique_ptr<ShellStartup::OutputFilter> m_startupFilter;
    QTimer m_startupFilterTimer;
    // The login answered the probe with something else than a shell's answer, or its interactive
    // shell reads another language: nothing is staged for it.
    bool m_loginRunsNoShell = false;
    // The account runs a program of its own instead of commands (SSHConnection::runsCommands): no
    // connection to it opens a command channel.
    bool m_loginRunsNoCommands = false;

    TranscriptWindow m_transcript{transcriptLimit, {busyWindow, promptWindow, pathsWindow}};
    std::unique_ptr<TranscriptArchive> m_archive;
    // The plain text of the output for the transcript and the archive, whatever the reads.
    TranscriptText::PlainReader m_plainReader;
    CommandLineCapture m_commandLine;
    bool m_claudeDetected = false;
    bool m_awaitingApproval = false;
    bool m_approvalAllowAlways = false;
    std::optional<ClaudeApproval> m_approval;
    quint64 m_approvalId = 0;
    // Where the pending prompt's marker stands in the whole output, and where the output ended
    // when the last prompt was answered.
    qint64 m_pendingPromptPosition = 0;
    std::optional<qint64> m_answeredEnd;
    QStringList m_recentPaths;
    bool m_claudeBusy = false;
    std::optional<QString> m_currentDirectory;

    std::unique_ptr<PasteBridge> m_pasteBridge;
};

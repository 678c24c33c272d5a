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
#include <QElapsedTimer>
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
// by itself. A shell that ends within seconds of opening (an account without a shell, a forced
// command that prints a notice and leaves) counts as a failed attempt: the back-off grows, and after
// a few such ends the session waits for the user, showing the shell's last line.
//
// Nothing is typed into a new shell before its first prompt is recognised: the start-up line (see
// ShellStartup), then the start command or the tmux line in the language of the shell that read
// the line, then the on-connect input, then what the user typed meanwhile (typeahead), in that
// order. A program that is not a shell (a forced command, a prompt never recognised) gets none of
// the program's own lines; the status says what was left out and why.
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

    // A shell that ends sooner than this after it opened, before the user typed anything into it,
    // counts as a failed attempt.
    static constexpr int shortShellMs = 5000;
    // After this many such ends in a row the session waits for the user.
    static constexpr int maxShortShells = 4;
    // The most typeahead kept while a shell is on its way.
    static constexpr qsizetype typeaheadLimit = 64 * 1024;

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
    std::optional<QString> startupCommand; // typed at the shell's first prompt, with a line feed
    // The tmux session the shell attaches to (or starts) at its first prompt, written in the
    // language of the shell that is there. Without a start command only.
    std::optional<QString> tmuxSession;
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
    // Input the owner types into every new shell (the on-connect snippets): held until the shell's
    // start-up is done, then typed after the start command and before the user's typeahead. A
    // program that is not a shell gets none of it.
    void sendOnConnect(const QByteArray &input);
    // Whether the open shell's start-up is over: its prompt was recognised and what the program
    // types was typed (or left out), or the shell turned out not to be one.
    bool startupDone() const { return m_startup == Startup::done; }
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
    // command): its connections refuse every command without starting that program again. Not
    // known while the first command of the connection has not answered (a slow login).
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
    // How often a flush that found the log being trimmed looks again.
    static constexpr int archiveTrimPollMs = 100;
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
    // Probes the login and stages the start-up files beside the shell's opening.
    QCoro::Task<> runStaging(std::shared_ptr<SSHConnection> connection, QByteArray environment);
    void stagingAnswered(const ShellStartup::StageOutcome &outcome);
    QCoro::Task<> keepalivePing();
    // Closes the connection, after removing a staged folder whose line never ran.
    static QCoro::Task<> closeConnection(std::shared_ptr<SSHConnection> connection,
                                         std::shared_ptr<PTYSession> shell = nullptr,
                                         std::optional<QString> staged = std::nullopt);

    void shellOpened(std::shared_ptr<PTYSession> shell);
    // The start-up of the open shell, one step further where it can go: see Startup.
    void advanceStartup();
    void promptRecognised();
    // Types the start-up line at the recognised prompt.
    void typeStartupLine();
    // Ends the start-up: types the start command, the on-connect input and the typeahead into a
    // shell of the given language, or nothing of the program's own into anything else; `why` says
    // what was left out.
    void finishStartup(std::optional<ShellStartup::Language> shell, const QString &why = {});
    // A staged folder whose line was not run goes, from here.
    void dropStaged();
    static QString slowStagingNote();
    // The status of an open shell, with what its start-up left out.
    QString connectedText() const;
    // Output past the start-up filter: to the emulator, the transcript and the command-line capture.
    void showOutput(const QByteArray &bytes);
    // Stops hiding the start-up line and shows what was held back.
    void endStartupFilter();
    void shellClosed(quint64 shellId);
    void handleSessionClosed();
    // The last line the open shell printed, as text to show (no control characters).
    QString shellLastLine() const;
    void learnFromConnection();
    void scheduleReconnect();
    void startKeepalive();

    void typed(const QByteArray &bytes);
    // Whether typed keys wait for the shell (a shell is on its way, or its start-up is not over).
    bool holdsTypedKeys() const;
    // Whether the screen asks something that is not the shell's prompt (a start-up file's
    // question), after the output stopped: keys typed now answer it.
    bool asksBeforePrompt() const;
    // Typed keys as they reach the shell: written, captured for the history, broadcast.
    void deliverTyped(const QByteArray &bytes);
    void reported(const QByteArray &bytes);
    // What the screen shows left of the cursor, with the rows before it that the same line fills.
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
    // Where the open shell's start-up stands.
    enum class Startup {
        none,             // no shell open
        waitingForPrompt, // the shell is open; nothing of ours is typed before its prompt
        lineTyped,        // the start-up line was typed; its file's marker is awaited
        done,             // over: keys go to the shell as they are typed
    };
    Startup m_startup = Startup::none;
    // The line is typed at the prompt; the file it sources runs at once, and its marker comes
    // within this time or never (the line went to something that did not run it).
    static constexpr int markerWaitMs = 15000;
    // Once the file ran, the shell's new prompt is held back until it is complete (so that the
    // first prompt's rows above it can go first), at most this long.
    static constexpr int promptWaitMs = 300;
    // A prompt is recognised once the output has stopped for this long and the row left of the
    // cursor reads as one (dash and tcsh give no other sign; a line editor's sign comes before
    // its prompt is drawn).
    static constexpr int promptQuietMs = 250;
    // A line editor that gave its sign (PromptWatch) and whose output then stopped for this long
    // waits at a prompt of a form of its own.
    static constexpr int signQuietMs = 1000;
    // A prompt is read across at most this many rows of a narrow screen.
    static constexpr int promptRowsLimit = 8;
    // Output stopped for this long at a row that is no prompt: the screen asks something, and
    // the keys typed now answer it.
    static constexpr int askQuietMs = 400;
    // The prompt came while the probe and the staging were still on their way (a login slow for
    // commands too): they may take this much longer before the start-up goes on without them, and
    // no longer once the user types.
    static constexpr int stageWaitMs = 10000;
    // Far more than a prompt of several rows.
    static constexpr qsizetype outputBeforeLineLimit = 4096;
    // A shell whose prompt is not recognised in this time gets nothing of ours.
    static constexpr int promptDeadlineMs = 90000;
    std::unique_ptr<ShellStartup::OutputFilter> m_startupFilter;
    QTimer m_startupFilterTimer;
    QTimer m_promptQuietTimer;
    QTimer m_stageWaitTimer;
    QTimer m_promptDeadline;
    QElapsedTimer m_lastOutput;
    // The end of what the shell showed before its prompt was recognised: the first prompt, which the
    // start-up filter clears once the shell drew it again.
    QByteArray m_outputBeforeLine;
    ShellStartup::PromptWatch m_promptWatch;
    bool m_promptRecognised = false;
    // The probe and the staging of the current connection have not answered yet.
    bool m_stagePending = false;
    std::optional<ShellStartup::StageOutcome> m_stageOutcome;
    // Staged for the current connection and not yet sourced by its shell.
    std::optional<ShellStartup::Staged> m_staged;
    // The login shell's language, as the last probe told it.
    std::optional<ShellStartup::Language> m_loginLanguage;
    // The login shell reads no start-up line (a language of its own): nothing is staged for it.
    bool m_loginRunsNoShell = false;
    // What the start-up left out, for the status.
    QString m_startupNote;
    QList<QByteArray> m_connectInput;
    QByteArray m_typeahead;
    // The typeahead outgrew its limit: what came after is dropped, so that no line loses its middle.
    bool m_typeaheadFull = false;
    // Of the open shell: how long it has lived, whether the user's keys reached it, and where its
    // output starts in the transcript.
    QElapsedTimer m_shellAge;
    bool m_userTypedIntoShell = false;
    qint64 m_shellOutputStart = 0;
    int m_shortShells = 0;
    QTimer m_shellLivedTimer;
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

#pragma once

#include "SSH/LocalForward.h"
#include "SSH/PTYSession.h"
#include "SSH/RemoteEntry.h"
#include "SSH/RemoteCommand.h"
#include "SSH/RemoteFile.h"
#include "SSH/RemotePath.h"
#include "SSH/SSHCommandResult.h"
#include "SSH/SSHCredentials.h"
#include "SSH/SSHError.h"
#include "SSH/SSHHostKeyVerifier.h"

#include <QCoreApplication>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

// moc parses headers as C++17 and cannot read the coroutine headers.
#ifndef Q_MOC_RUN
#include "SSH/Completion.h"

#include <QCoro/QCoroTask>
#endif

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>

class MainThreadQueue;
class SSHEventLoop;
class SSHTaskQueue;
class TunnelFailure;
struct ExecRequest;

// One SSH connection to one server, directly or through one jump host. All network work runs on
// the connection's own I/O thread (a second one for the jump host); every operation here is a task
// on the main thread, and progress, shell output and shell ends are delivered on the main thread.
//
// `connect` returns once the TCP connection stands; key exchange, the host-key check and the login
// then run by themselves, and every channel waits for the login. A refused login therefore shows
// as the 20-second channel-open time-out of the first operation. Any number of operations may run
// at once, each on its own channel. `close` is required before the connection is dropped (the
// destructor only stops the thread).
class SSHConnection final : public QObject {
    Q_OBJECT
public:
    // The jump host a connection is tunnelled through.
    struct ProxyJump {
        SSHCredentials credentials;
        std::weak_ptr<SSHHostKeyVerifier> verifier;
    };
    using CommandResult = SSHCommandResult;
    // A running byte count, called on the main thread.
    using ProgressCallback = std::function<void(qint64)>;
    // Called on the I/O thread with each running byte count; only the counts it accepts reach the
    // ProgressCallback. It must not touch anything the main thread uses.
    using ProgressFilter = std::function<bool(qint64)>;

    static constexpr double channelOpenTimeoutSeconds = 20.0;
    // A transfer whose channel has moved no byte either way for this long fails (see
    // setTransferStallTimeout).
    static constexpr std::chrono::milliseconds defaultTransferStallTimeout{30000};
    // How long a failed upload waits for its temporary file to be removed.
    static constexpr double cleanupTimeoutSeconds = 5.0;
    // An upload is read and handed to the channel in pieces of this size (progress follows each):
    // large enough that reads and channel writes stay few.
    static constexpr qsizetype uploadSliceSize = 256 * 1024;
    // The most a short listing may print: some hundred thousand names, far more than a side
    // browser can show.
    static constexpr qsizetype listingOutputLimit = 4 << 20;
    // The most a detailed listing may print: about a million rows, more than any list can show.
    static constexpr qsizetype detailedListingOutputLimit = 64 << 20;

    explicit SSHConnection(SSHCredentials credentials, std::weak_ptr<SSHHostKeyVerifier> hostKeyVerifier = {},
                           std::optional<ProxyJump> proxyJump = std::nullopt, QObject *parent = nullptr);
    ~SSHConnection() override;

    const SSHCredentials &credentials() const { return m_credentials; }
    const std::optional<ProxyJump> &proxyJump() const { return m_proxyJump; }
    // Between a successful `connect` and `close` (the transport may have died meanwhile).
    bool hasChannel() const { return m_hasChannel; }
    // `hasChannel` and the transport is still up.
    bool isActive() const;
    SSHConnection *jumpConnection() const { return m_jumpConnection.get(); }

    // Whether the account runs commands. Every command runs under /bin/sh and ends with a line that
    // proves it ran to its end (see RemoteScript); once a command came back without it although
    // the server reported how it ended, the account runs a program of its own instead (a forced
    // command, a login that takes no commands), and from then on every command fails at once with
    // onlyOwnProgram, without opening a channel that would start that program again.
    //
    // Until the first command has answered either way, that is not known: a slow login may take
    // its time over a command as well. Meanwhile a further command waits for that answer rather
    // than start the account's own program once more.
    bool runsCommands() const { return m_runsCommands; }
    bool commandsKnown() const { return m_commandsKnown; }
    // A command is on its way whose answer will tell.
    bool commandAnswerPending() const { return m_deciding && !m_commandsKnown; }
    // For a connection to an account already known to run no commands.
    void setRunsNoCommands()
    {
        m_runsCommands = false;
        m_commandsKnown = true;
    }

    QCoro::Task<> connect();
    // Never fails; any state, any number of times. Open shells report their end and running
    // commands complete (exit -1) before it returns.
    QCoro::Task<> close();

    // The command is a POSIX script, run by /bin/sh whatever the login shell is. Standard output and
    // error are exactly what the script printed: what the login's start-up files print before it
    // is dropped. A non-zero exit status is a result, not a failure; status 0 means that the script
    // ran to its end and the whole output arrived. A script longer than the server takes in one request (about 96 KiB
    // of text) fails with commandFailed. With an output limit, standard output beyond that many bytes ends the command
    // and fails with outputTooLarge; without one it is kept whole. Standard error keeps its last
    // CommandResult::standardErrorLimit bytes.
    QCoro::Task<CommandResult> exec(QString command, std::optional<QByteArray> standardInput = std::nullopt,
                                    std::optional<qsizetype> outputLimit = std::nullopt);
    // Remote paths are text (UTF-8) or the server's own bytes from a listing (RemotePath).
    // Creates missing folders and replaces the file, whole or not at all (see RemoteCommand::upload).
    // Fails with uploadFailed on a non-zero status; the statuses of RemoteCommand say why a write
    // that the options forbid did not go ahead.
    QCoro::Task<> upload(QByteArray data, RemotePath remotePath);
    // The same, in slices, reporting the bytes sent after each.
    QCoro::Task<> upload(QByteArray data, RemotePath remotePath, ProgressCallback onProgress,
                         RemoteCommand::WriteOptions options = {});
    // The file's bytes; commandFailed with the server's error text on a non-zero status (also for
    // a path that is not a regular file: nothing else is read), and outputTooLarge for a file
    // bigger than `sizeLimit`.
    QCoro::Task<QByteArray> download(RemotePath remotePath, ProgressCallback onProgress = {},
                                     std::optional<qsizetype> sizeLimit = std::nullopt);
    // A gzip-compressed tar stream whose one top-level entry is the folder's name.
    QCoro::Task<QByteArray> downloadFolderTarGz(RemotePath remotePath, ProgressCallback onProgress = {});
    // The file's bytes with the stamp it had when they were read (RemoteCommand::stamp), for a
    // write that must find the file unchanged. Fails as `download`.
    struct StampedFile {
        QByteArray stamp;
        QByteArray bytes;
    };
    QCoro::Task<StampedFile> downloadStamped(RemotePath remotePath, std::optional<qsizetype> sizeLimit = std::nullopt);
    // Streaming forms for files and folders of any size: the bytes go between the local file and the
    // channel on the I/O thread, in slices, and are never held whole. A failed download leaves no
    // file behind and never replaces an existing one. The folder form writes the archive of
    // `downloadFolderTarGz`. The downloads return the number of bytes written.
    QCoro::Task<> uploadFile(QString localPath, RemotePath remotePath, ProgressCallback onProgress = {},
                             ProgressFilter progressFilter = {}, RemoteCommand::WriteOptions options = {});
    QCoro::Task<qint64> downloadToFile(RemotePath remotePath, QString localPath, ProgressCallback onProgress = {},
                                       ProgressFilter progressFilter = {});
    QCoro::Task<qint64> downloadFolderTarGzToFile(RemotePath remotePath, QString localPath,
                                                  ProgressCallback onProgress = {}, ProgressFilter progressFilter = {});

    // Uploads and downloads whose channel moves no byte for this long fail with connectionFailed
    // and a German reason; an upload's temporary file is then removed. Set before they start.
    void setTransferStallTimeout(std::chrono::milliseconds timeout) { m_stallTimeout = timeout; }
    std::chrono::milliseconds transferStallTimeout() const { return m_stallTimeout; }

    // The remote user's home folder ("/" when the server prints nothing).
    QCoro::Task<QString> remoteHome();
    // A short listing, folders first; commandFailed on a non-zero status, outputTooLarge beyond
    // listingOutputLimit.
    QCoro::Task<QList<RemoteFile>> listDirectory(QString path);
    // The file manager's listing of a folder, folders first, each entry knowing that folder.
    // commandFailed when ls could not list the folder (RemoteListing::isListing), outputTooLarge
    // beyond detailedListingOutputLimit.
    QCoro::Task<QList<RemoteEntry>> listDetailed(RemotePath path);
    // The file operations: commandFailed with the server's error text on a non-zero status.
    // `rename` moves into a target folder and never replaces an existing entry.
    QCoro::Task<> rename(RemotePath source, RemotePath target);
    // A link's target only `throughLink` (RemoteCommand::chmod).
    QCoro::Task<> chmod(RemotePath path, QString mode, bool throughLink = false);
    QCoro::Task<> remove(RemotePath path, bool recursive);
    QCoro::Task<> makeDirectory(RemotePath path);

    // An interactive shell on a pseudo-terminal of the given type and size.
    QCoro::Task<std::shared_ptr<PTYSession>> openShell(QString term, int columns, int rows);
    // Listens on 127.0.0.1 (only loopback is accepted) and carries every connection to the target
    // through this connection. Port 0 lets the system choose. The forward belongs to the connection.
    QCoro::Task<LocalForward *> startLocalForward(QString localHost, int localPort, QString targetHost, int targetPort);

    // The operation's value, or commandFailed(-1, "Zeitüberschreitung beim Verbinden (Anmeldung
    // fehlgeschlagen?).") when it has not finished after `seconds`. The abandoned operation is not
    // waited for.
    template <typename T> static QCoro::Task<T> withChannelOpenTimeout(double seconds, QCoro::Task<T> operation);

private:
    // The one way a command reaches the server (see `exec`). With `watchStall`, the command fails
    // once its channel has moved nothing for the stall time.
    QCoro::Task<CommandResult> runCommand(ExecRequest request, bool watchStall = false);
    QCoro::Task<CommandResult> runChannel(ExecRequest request, bool watchStall);
    // The result as the script's end line and the server's status tell it.
    CommandResult proven(CommandResult result, const QByteArray &mark);
    // The deciding command has answered (`known`: either way); the next waiting one goes.
    void decided(bool known);
    QCoro::Task<qint64> downloadIntoFile(QByteArray command, QString localPath, ProgressCallback onProgress,
                                         ProgressFilter progressFilter);
    // Runs a file operation: its standard output is dropped, a non-zero status is commandFailed.
    QCoro::Task<> runFileCommand(QByteArray command);
    // Stops the connection's I/O at once, for a transfer cancelled when the run ends
    // (RunningTransfers::cancelAll): nothing may go on writing while the program tears down.
    std::function<void()> stopper();
    // Runs an upload request of exactly `size` bytes of input onto the path, whole or not at all.
    QCoro::Task<> uploadWhole(ExecRequest request, qint64 size, RemotePath remotePath,
                              RemoteCommand::WriteOptions options);
    // On a jump connection: a direct-tcpip channel to host:port joined to one end of a socketpair,
    // whose other end is returned for the target's session. `failure` learns why it never opened.
    int openTunnel(const QString &host, int port, quint64 *tunnelId, std::shared_ptr<TunnelFailure> failure);
    void stopTunnel(quint64 tunnelId);

    template <typename T> static QCoro::Task<> forwardOutcome(QCoro::Task<T> operation, Completion<T> outcome);
    static QCoro::Task<> awaitCompletion(Completion<> completion);
    // Waits until the handler `id` has opened its channel, at most channelOpenTimeoutSeconds. On a
    // failure or the time-out it runs `onFailure`, drops the handler on the I/O thread and throws.
    static QCoro::Task<> awaitChannelOpen(std::shared_ptr<SSHTaskQueue> tasks, quint64 id, Completion<> opened,
                                          std::function<void()> onFailure);

    SSHCredentials m_credentials;
    std::weak_ptr<SSHHostKeyVerifier> m_hostKeyVerifier;
    std::optional<ProxyJump> m_proxyJump;
    std::shared_ptr<MainThreadQueue> m_mainQueue;
    std::unique_ptr<SSHEventLoop> m_loop;
    std::unique_ptr<SSHConnection> m_jumpConnection;
    quint64 m_jumpTunnelId = 0;
    bool m_hasChannel = false;
    bool m_runsCommands = true;
    bool m_commandsKnown = false;
    // A command is on its way whose answer will tell whether the account runs commands; the
    // commands that wait for it.
    bool m_deciding = false;
    QList<Completion<>> m_waitingForDecision;
    std::chrono::milliseconds m_stallTimeout = defaultTransferStallTimeout;
};

template <typename T> QCoro::Task<> SSHConnection::forwardOutcome(QCoro::Task<T> operation, Completion<T> outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await operation;
            outcome.set();
        } else {
            outcome.set(co_await operation);
        }
    } catch (...) {
        outcome.fail(std::current_exception());
    }
}

template <typename T> QCoro::Task<T> SSHConnection::withChannelOpenTimeout(double seconds, QCoro::Task<T> operation)
{
    Completion<T> outcome;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [outcome]() {
        // Resume the waiter from its own event, not from inside the timer's signal: the waiter's
        // frame owns the timer.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [outcome]() mutable { outcome.fail(SSHError::channelOpenTimedOut()); }, Qt::QueuedConnection);
    });
    timer.start(std::chrono::milliseconds(qint64(std::ceil(seconds * 1000.0))));
    forwardOutcome(std::move(operation), outcome);
    if constexpr (std::is_void_v<T>)
        co_await outcome;
    else
        co_return co_await outcome;
}

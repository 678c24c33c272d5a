/*
 * Carries the main-thread side of an SSH connection: coroutines post tasks to an SSHEventLoop,
 * then suspend on a Completion until that loop answers. `connect` comes first and builds the loop,
 * over a socketpair pumped by a second SSHConnection when there is a jump host; requests made
 * before it succeeds or after `close` throw notConnected. Commands and transfers pass through
 * `runCommand`, which wraps the command with a fresh mark, has `runChannel` carry it and `proven`
 * judge the result; the first one also settles whether the account runs commands at all. A file
 * descriptor stays with the caller's side until the task that takes it has been posted, so each
 * refused post is followed by closing it.
 */
#include "SSH/SSHConnection.h"

#include "Logging/Logging.h"
#include "SSH/ExecChannelHandler.h"
#include "SSH/MainThreadQueue.h"
#include "SSH/PTYChannelHandler.h"
#include "SSH/RemoteCommand.h"
#include "SSH/RemoteScript.h"
#include "SSH/RunningTransfers.h"
#include "SSH/SSHEventLoop.h"
#include "SSH/SSHTunnelHandler.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QPointer>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A TCP port is 16 bits; 0 names no service to connect to.
void checkPort(int port)
{
    if (port < 1 || port > 65535)
        throw SSHError::connectionFailed(QStringLiteral("Ungültiger Port %1 (erlaubt sind 1–65535).").arg(port));
}

// Takes the error number as an argument because a caller that must first close a descriptor saves
// errno beforehand: `close` may overwrite it.
QString systemError(int error) { return QString::fromLocal8Bit(::strerror(error)); }

// Bytes that are no valid UTF-8 become replacement characters, so a server message in another
// encoding is still shown instead of failing.
QString decoded(const QByteArray &bytes) { return QString::fromUtf8(bytes); }

// The socketpair of a jump route carries a whole SSH session: large buffers keep the pump busy.
void enlargeBuffers(int fd)
{
    // 1 << 20 is 1048576 bytes for each direction. The kernel may grant less and the result is not
    // looked at: a smaller buffer costs speed, not correctness.
    const int size = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

} // namespace

// Only stores its arguments; nothing touches the network before `connect`. The queue is made here
// and not with the loop, so `close` can flush it even when `connect` never ran.
SSHConnection::SSHConnection(SSHCredentials credentials, std::weak_ptr<SSHHostKeyVerifier> hostKeyVerifier,
                             std::optional<ProxyJump> proxyJump, QObject *parent)
    : QObject(parent)
    , m_credentials(std::move(credentials))
    , m_hostKeyVerifier(std::move(hostKeyVerifier))
    , m_proxyJump(std::move(proxyJump))
    , m_mainQueue(MainThreadQueue::create())
{
}

SSHConnection::~SSHConnection()
{
    // The order matters: with a jump host this loop talks through a socketpair that the jump
    // connection's loop pumps, so the user of the tunnel goes before its carrier.
    if (m_loop)
        m_loop->stop();
    m_loop.reset();
    m_jumpConnection.reset();
}

// `m_hasChannel` changes only in `connect` and `close`. When the connection breaks by itself it
// stays true, which is why the loop is asked too.
bool SSHConnection::isActive() const { return m_hasChannel && m_loop && !m_loop->isDead(); }

// Wraps a Completion in a Task, the form in which `awaitChannelOpen` passes it to the time-out.
// Copies of a Completion share one state, so the copy held in this frame is settled along with the
// others.
QCoro::Task<> SSHConnection::awaitCompletion(Completion<> completion) { co_await completion; }

// The callers hand `onFailure` over as a named local: GCC 12 destroys a lambda temporary in a
// co_await expression twice.
QCoro::Task<> SSHConnection::awaitChannelOpen(std::shared_ptr<SSHTaskQueue> tasks, quint64 id, Completion<> opened,
                                              std::function<void()> onFailure)
{
    // From here on only the parameters are used, no member: the connection may be destroyed while
    // this is suspended.
    try {
        co_await withChannelOpenTimeout(channelOpenTimeoutSeconds, awaitCompletion(opened));
    } catch (...) {
        // The caller's callbacks are dropped before the cancel is posted, since the loop thread
        // may still deliver something until it gets to that task.
        onFailure();
        // Handlers live on the loop thread, so the cancel travels there by id. A refused post is
        // ignored: the original error is what the caller gets either way.
        tasks->post([id](SSHEventLoop &loop) { loop.cancelHandler(id); });
        throw;
    }
}

// Ends with `m_hasChannel` set, or throws. Each wait may outlive this object, so `self` is checked
// after it before members are touched.
QCoro::Task<> SSHConnection::connect()
{
    QPointer<SSHConnection> self(this);
    // `close` stops the loop but keeps it, and a failed login keeps it as well, so a new attempt
    // after either needs a new object. An error at the jump host comes before both members are set
    // and does not use the object up.
    if (m_loop || m_jumpConnection)
        throw SSHError::connectionFailed(QStringLiteral("Diese Verbindung wurde bereits aufgebaut."));
    checkPort(m_credentials.port);

    // -1 means there is no tunnel. With a jump host this becomes our end of the socketpair.
    int tunnelFd = -1;
    std::shared_ptr<TunnelFailure> tunnelFailure;
    if (m_proxyJump) {
        tunnelFailure = std::make_shared<TunnelFailure>();
        checkPort(m_proxyJump->credentials.port);
        // The jump connection belongs to this coroutine until its tunnel stands. If `this` is
        // destroyed meanwhile, it can still be closed in an orderly way below.
        auto jump = std::make_unique<SSHConnection>(m_proxyJump->credentials, m_proxyJump->verifier);
        quint64 tunnelId = 0;
        // C++ forbids co_await inside a catch block, so the error is kept here and the awaited
        // cleanup follows after it.
        std::exception_ptr failure;
        try {
            co_await jump->connect();
            tunnelFd = jump->openTunnel(m_credentials.host, m_credentials.port, &tunnelId, tunnelFailure);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            co_await jump->close();
            std::rethrow_exception(failure);
        }
        // Nobody has been given the descriptor yet, so it is closed here along with the jump
        // connection.
        if (!self) {
            ::close(tunnelFd);
            co_await jump->close();
            throw SSHError::notConnected();
        }
        // The id is kept because `close` needs it to stop the tunnel on the jump connection's
        // loop.
        m_jumpConnection = std::move(jump);
        m_jumpTunnelId = tunnelId;
    }

    // The target's key is checked and pinned under its own host and port, also through a jump host.
    SSHEventLoop::Target target{m_credentials.host,
                                m_credentials.port,
                                tunnelFd,
                                UserAuthDelegate(m_credentials.username, m_credentials.auth),
                                HostKeyDelegate(m_credentials.host, m_credentials.port, m_hostKeyVerifier),
                                std::move(tunnelFailure)};
    m_loop = std::make_unique<SSHEventLoop>(std::move(target), m_mainQueue);
    Completion<> transport;
    // An empty optional reports success. The callback holds its own copy of `transport` and not
    // `this`, so a late answer finds something valid to settle.
    m_loop->start([transport](std::optional<SSHError> error) mutable {
        if (error)
            transport.fail(*error);
        else
            transport.set();
    });
    co_await transport;
    if (!self)
        throw SSHError::notConnected();
    // Set last: this flag is what lets commands, shells, forwards and tunnels through.
    m_hasChannel = true;
}

QCoro::Task<> SSHConnection::close()
{
    QPointer<SSHConnection> self(this);
    // Held locally because `this` may be gone after the wait for the jump connection, while the
    // flush at the end still needs the queue.
    const std::shared_ptr<MainThreadQueue> queue = m_mainQueue;
    // Cleared first, so that a request arriving during the waits below is refused instead of being
    // posted to a stopping loop.
    m_hasChannel = false;
    // `startLocalForward` makes each forward a child of this connection, so the child list serves
    // as the list of forwards.
    for (LocalForward *forward : findChildren<LocalForward *>(Qt::FindDirectChildrenOnly))
        forward->connectionClosed();
    if (m_loop)
        m_loop->stop();
    // Moving the jump connection out leaves the member null: a second `close` skips this part, and
    // the object lives until its own `close` is done even if `this` is deleted meanwhile.
    if (std::unique_ptr<SSHConnection> jump = std::move(m_jumpConnection)) {
        jump->stopTunnel(m_jumpTunnelId);
        co_await jump->close();
    }
    // What the I/O thread delivered while stopping (commands ending with exit -1, shells reporting
    // their end) reaches its receivers before close returns.
    Completion<> flushed;
    // A marker queued behind those deliveries: when it runs, they have run.
    queue->push([flushed]() mutable { flushed.set(); });
    co_await flushed;
}

// ---------------------------------------------------------------------------------------------
// Commands and file streams

namespace {
// For requests that never reach a handler. Each descriptor is replaced by -1 as it is closed, so a
// second call cannot close a number that has been given out again.
void closeFiles(ExecRequest &request)
{
    if (request.inputFd >= 0)
        ::close(std::exchange(request.inputFd, -1));
    if (request.outputFd >= 0)
        ::close(std::exchange(request.outputFd, -1));
}
} // namespace

// Owns the request's descriptors until `runChannel` takes them, so each way out before that calls
// `closeFiles`. A remote failure comes back as an exit status, not as an exception; callers must
// look at it.
QCoro::Task<SSHCommandResult> SSHConnection::runCommand(ExecRequest request, bool watchStall)
{
    if (!m_hasChannel || !m_loop) {
        closeFiles(request);
        throw SSHError::notConnected();
    }
    // Each command gets a mark of its own. The same mark goes into the script, into the start line
    // expected on standard output and into the end line that `proven` looks for.
    const QByteArray mark = RemoteScript::newMark();
    request.command = RemoteScript::command(request.command, mark);
    request.outputStart = RemoteScript::startLine(mark);
    // Measured after wrapping, because the script around the command counts towards the limit too.
    if (request.command.size() > RemoteScript::commandLimit) {
        closeFiles(request);
        throw SSHError::commandFailed(-1, QStringLiteral("Der Befehl ist zu lang für eine Anfrage an den Server."));
    }
    // On an account that runs a program of its own, every command would start it: until the first
    // one has shown which kind of account this is, the others wait for its answer.
    QPointer<SSHConnection> self(this);
    // A loop, since waking up does not mean there is an answer. Say A runs while B and C wait: if
    // A is cut off both wake, B finds nobody deciding and goes ahead, and C finds B deciding and
    // waits again.
    while (!m_commandsKnown && m_deciding) {
        Completion<> turn;
        m_waitingForDecision << turn;
        co_await turn;
        if (!self) {
            closeFiles(request);
            throw SSHError::notConnected();
        }
    }
    if (!m_runsCommands) {
        closeFiles(request);
        throw SSHError::onlyOwnProgram();
    }
    // True for a command that starts while nothing is known yet. It must call `decided` on each
    // way out below, or the waiting commands would never wake.
    const bool deciding = !m_commandsKnown;
    m_deciding = m_deciding || deciding;
    SSHCommandResult result;
    try {
        result = proven(co_await runChannel(std::move(request), watchStall), mark);
    } catch (const SSHError &error) {
        // Only onlyOwnProgram is an answer about the account. Other errors, such as a channel that
        // did not open, leave the question to the next command.
        if (self && deciding)
            decided(error.kind() == SSHError::Kind::onlyOwnProgram);
        throw;
    } catch (...) {
        if (self && deciding)
            decided(false);
        throw;
    }
    // A command cut off tells nothing.
    if (self && deciding)
        decided(result.exitStatus != -1);
    co_return result;
}

void SSHConnection::decided(bool known)
{
    // Once known, it stays known; `proven` may have set it already.
    m_commandsKnown = m_commandsKnown || known;
    // Cleared before anyone is woken, so that the first command to resume can take over the
    // deciding.
    m_deciding = false;
    // Known: they all go (and fail at once when the account runs no commands). Not known: the next
    // one asks in its turn.
    const QList<Completion<>> waiting = std::exchange(m_waitingForDecision, {});
    // Walks a list taken out of the member, because a resumed command may put itself on the member
    // list again.
    for (Completion<> turn : waiting)
        turn.set();
}

namespace {
// Standard error's last standardErrorLimit bytes, from a character on.
void keepErrorTail(QByteArray &tail)
{
    if (tail.size() <= SSHCommandResult::standardErrorLimit)
        return;
    // With 70000 bytes the first 70000 - 65536 = 4464 go.
    tail.remove(0, tail.size() - SSHCommandResult::standardErrorLimit);
    // Drop the continuation bytes of a character cut in half.
    qsizetype start = 0;
    // A UTF-8 character has at most three continuation bytes, so binary output loses no more than
    // that. If the cut leaves 82 AC of a euro sign (E2 82 AC), both match 10xxxxxx and `start`
    // ends at 2.
    while (start < 3 && start < tail.size() && (uchar(tail.at(start)) & 0xC0) == 0x80)
        ++start;
    tail.remove(0, start);
}
} // namespace

// Compares what the server reported with what the script itself wrote, and trusts a status only
// when both agree. Otherwise it either throws onlyOwnProgram or returns the result with status -1.
SSHCommandResult SSHConnection::proven(SSHCommandResult result, const QByteArray &mark)
{
    // Looked for before the tail is cut, so that the cut cannot touch the end line.
    const std::optional<int> end = RemoteScript::takeEnd(result.standardError, mark);
    keepErrorTail(result.standardError);
    // An end line saying 0 with a reported status of -1, as when the connection breaks between the
    // two, does not pass.
    if (end && *end == result.exitStatus && result.outputStarted)
        return result;
    if (!end && result.exitStatus != -1) {
        // The server ran something to its end, but not the script.
        qCWarning(lcSsh).noquote() << QStringLiteral("a command ended with status %1 but without its end line: "
                                                     "the account runs no commands")
                                          .arg(result.exitStatus);
        // Holds for the whole connection: `runCommand` refuses later commands without opening a
        // channel.
        m_runsCommands = false;
        m_commandsKnown = true;
        throw SSHError::onlyOwnProgram();
    }
    // Cut off (the connection broke, sh was killed), or an end without the start: whatever came is
    // not all of it.
    result.exitStatus = -1;
    // With -1 the transfers throw, and `runCommand` does not take the result as an answer about
    // the account. The output received so far stays in the result.
    return result;
}

// Opens one channel for the request and waits for its end. What the waits and the watchdog need is
// copied into locals, so they do not depend on the connection's members.
QCoro::Task<SSHCommandResult> SSHConnection::runChannel(ExecRequest request, bool watchStall)
{
    request.command = ownedCopy(request.command);
    request.input = ownedCopy(request.input);
    const std::chrono::milliseconds stall = m_stallTimeout;
    // A stall time of zero or less turns the watch off.
    watchStall = watchStall && stall.count() > 0;
    if (watchStall)
        request.moved = std::make_shared<std::atomic<qint64>>(0);
    // Copied before the request is moved away: the watchdog reads the same counter that goes along
    // with the request.
    const std::shared_ptr<std::atomic<qint64>> moved = request.moved;
    const quint64 id = SSHEventLoop::newId();
    Completion<> opened;
    Completion<SSHCommandResult> done;
    const std::shared_ptr<SSHTaskQueue> tasks = m_loop->tasks();
    // Shared, so that the request with its descriptors can still be reached here when the post is
    // refused.
    auto shared = std::make_shared<ExecRequest>(std::move(request));
    // Also taken before posting: once the task runs, `*shared` has been moved from, possibly
    // before the next line here.
    const auto progress = shared->onProgress;
    const bool posted = tasks->post([id, shared, opened, done](SSHEventLoop &loop) {
        loop.addHandler(std::make_unique<ExecChannelHandler>(id, std::move(*shared), opened, done));
    });
    if (!posted) {
        closeFiles(*shared);
        throw SSHError::notConnected();
    }
    // The channel may have opened just as the time-out fired, and its progress may already be on its
    // way here: the caller has its error and hears nothing more.
    const std::function<void()> silenceProgress = [progress] {
        // Empties the callback inside the shared object. Dropping only our pointer would leave the
        // handler's copy able to call it.
        if (progress)
            *progress = nullptr;
    };
    co_await awaitChannelOpen(tasks, id, opened, silenceProgress);
    if (!watchStall)
        co_return co_await done;

    // A transfer that moves nothing either way for the stall time fails: its channel is closed and
    // the caller hears nothing more of it. The watchdog looks four times per stall time.
    QTimer watchdog;
    // -1 differs from the counter's initial 0, so the first look counts as movement.
    auto lastCount = std::make_shared<qint64>(-1);
    auto lastMove = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    QObject::connect(&watchdog, &QTimer::timeout, [=]() mutable {
        const auto now = std::chrono::steady_clock::now();
        // Relaxed is enough: only the number matters, and no other data is read on the strength of
        // it.
        const qint64 count = moved->load(std::memory_order_relaxed);
        if (count != *lastCount) {
            *lastCount = count;
            *lastMove = now;
            return;
        }
        // With a stall time of 60 s the looks come every 15 s. Movement is stamped when it is
        // seen, up to 15 s late, so the transfer fails roughly 60 to 75 s after its last byte.
        if (now - *lastMove < stall)
            return;
        silenceProgress();
        tasks->post([id](SSHEventLoop &loop) { loop.cancelHandler(id); });
        // Rounded up: 1500 ms gives (1500 + 999) / 1000 = 2, and a time below one second is
        // reported as 1, not 0.
        const qint64 seconds = (stall.count() + 999) / 1000;
        // Resumed from its own event: the waiter's frame owns this timer.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [done, seconds]() mutable {
                done.fail(SSHError::connectionFailed(
                    QStringLiteral("Die Übertragung kam %1 s lang nicht voran und wurde abgebrochen.").arg(seconds)));
            },
            Qt::QueuedConnection);
    });
    // At least 10 ms: a stall time below 4 ms would otherwise give an interval of 0, which fires
    // on every pass of the event loop.
    watchdog.start(std::max<qint64>(stall.count() / 4, 10));
    co_return co_await done;
}

QCoro::Task<SSHCommandResult> SSHConnection::exec(QString command, std::optional<QByteArray> standardInput,
                                                   std::optional<qsizetype> outputLimit)
{
    ExecRequest request;
    request.command = command.toUtf8();
    if (standardInput)
        request.input = std::move(*standardInput);
    // 0 stands for no limit.
    request.outputLimit = outputLimit.value_or(0);
    co_return co_await runCommand(std::move(request));
}

QCoro::Task<> SSHConnection::upload(QByteArray data, RemotePath remotePath)
{
    co_await upload(std::move(data), std::move(remotePath), ProgressCallback());
}

QCoro::Task<> SSHConnection::upload(QByteArray data, RemotePath remotePath, ProgressCallback onProgress,
                                    RemoteCommand::WriteOptions options)
{
    ExecRequest request;
    request.input = std::move(data);
    // Without a callback nobody needs the steps in between, so no slice size is set.
    if (onProgress) {
        request.sliceSize = uploadSliceSize;
        request.onProgress = std::make_shared<ProgressCallback>(std::move(onProgress));
    }
    // Read before the call below: arguments are evaluated in no fixed order, and a request already
    // moved from could report a size of 0.
    const qint64 size = request.input.size();
    co_await uploadWhole(std::move(request), size, std::move(remotePath), std::move(options));
}

// Returns only when the remote command ended with 0. Each other end is followed by an attempt at
// removing the temporary file and then by an exception.
QCoro::Task<> SSHConnection::uploadWhole(ExecRequest request, qint64 size, RemotePath remotePath,
                                         RemoteCommand::WriteOptions options)
{
    const RunningTransfers::Scope running(stopper());
    // Chosen here and not by the remote command, because the cleanup has to name the same file
    // over a channel of its own.
    const QByteArray temporary = RemoteCommand::temporaryName();
    request.command = RemoteCommand::upload(remotePath, size, temporary, options);
    std::exception_ptr failure;
    SSHCommandResult result;
    try {
        result = co_await runCommand(std::move(request), true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure && result.exitStatus == 0)
        co_return;
    // The command removes its temporary file on every way out it sees; a shell killed outright, or
    // stopped, leaves it, and this removes it while the connection still stands. A server that has
    // stopped answering is not waited for long.
    try {
        ExecRequest cleanup;
        cleanup.command = RemoteCommand::removeUploadTemporary(remotePath, temporary, options);
        // An error in the cleanup is swallowed: the caller needs to hear why the upload failed,
        // not why tidying up did.
        co_await withChannelOpenTimeout(cleanupTimeoutSeconds, runCommand(std::move(cleanup)));
    } catch (...) {
    }
    if (failure)
        std::rethrow_exception(failure);
    throw SSHError::uploadFailed(result.exitStatus, decoded(result.standardError));
}

QCoro::Task<QByteArray> SSHConnection::download(RemotePath remotePath, ProgressCallback onProgress,
                                                std::optional<qsizetype> sizeLimit)
{
    ExecRequest request;
    request.command = RemoteCommand::download(remotePath);
    request.outputLimit = sizeLimit.value_or(0);
    if (onProgress)
        request.onProgress = std::make_shared<ProgressCallback>(std::move(onProgress));
    SSHCommandResult result = co_await runCommand(std::move(request), true);
    // Any status but 0 drops what was received, so a caller never gets part of a file as if it
    // were the whole.
    if (result.exitStatus != 0)
        throw SSHError::commandFailed(result.exitStatus, decoded(result.standardError));
    co_return std::move(result.standardOutput);
}

QCoro::Task<SSHConnection::StampedFile> SSHConnection::downloadStamped(RemotePath remotePath,
                                                                      std::optional<qsizetype> sizeLimit)
{
    ExecRequest request;
    request.command = RemoteCommand::stampedDownload(remotePath);
    // The stamp's line comes first: a few dozen bytes more than the file.
    request.outputLimit = sizeLimit ? *sizeLimit + 256 : 0;
    SSHCommandResult result = co_await runCommand(std::move(request), true);
    if (result.exitStatus != 0)
        throw SSHError::commandFailed(result.exitStatus, decoded(result.standardError));
    // Only the first line feed separates the stamp from the file; later ones are content.
    const qsizetype lineEnd = result.standardOutput.indexOf('\n');
    if (lineEnd < 0)
        throw SSHError::commandFailed(result.exitStatus, QStringLiteral("Der Zustand der Datei fehlt in der Antwort."));
    StampedFile file;
    file.stamp = result.standardOutput.left(lineEnd);
    file.bytes = result.standardOutput.mid(lineEnd + 1);
    // The request's limit has 256 bytes to spare, so the file is measured again alone. With a
    // limit of 1000 and a stamp line of 41 bytes, a file of 1100 gives 1141, which is within 1256
    // but too large here.
    if (sizeLimit && file.bytes.size() > *sizeLimit)
        throw SSHError::outputTooLarge(*sizeLimit);
    co_return file;
}

// Keeps the whole archive in memory; `downloadFolderTarGzToFile` writes it to disk as it comes.
QCoro::Task<QByteArray> SSHConnection::downloadFolderTarGz(RemotePath remotePath, ProgressCallback onProgress)
{
    ExecRequest request;
    request.command = RemoteCommand::folderTarGz(remotePath);
    if (onProgress)
        request.onProgress = std::make_shared<ProgressCallback>(std::move(onProgress));
    SSHCommandResult result = co_await runCommand(std::move(request));
    // A tar that reports an error counts as failed even when it wrote something: the partial
    // archive is dropped.
    if (result.exitStatus != 0)
        throw SSHError::commandFailed(result.exitStatus, decoded(result.standardError));
    co_return std::move(result.standardOutput);
}

QCoro::Task<> SSHConnection::uploadFile(QString localPath, RemotePath remotePath, ProgressCallback onProgress,
                                        ProgressFilter progressFilter, RemoteCommand::WriteOptions options)
{
    const int fd = ::open(QFile::encodeName(localPath).constData(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        // Saved at once, before `close` can change it. If `open` failed, `fstat` was not called
        // and this is the error of `open`.
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        throw SSHError::localFileFailed(
            QStringLiteral("Die lokale Datei „%1“ kann nicht gelesen werden: %2").arg(localPath, systemError(error)));
    }
    // The file as long as it is now: what is appended meanwhile is not sent, and a file cut short
    // meanwhile fails the upload.
    ExecRequest request;
    // The descriptor now travels with the request, and this function does not close it again.
    request.inputFd = fd;
    request.inputLimit = qint64(info.st_size);
    request.sliceSize = uploadSliceSize;
    if (onProgress)
        request.onProgress = std::make_shared<ProgressCallback>(std::move(onProgress));
    request.progressFilter = std::move(progressFilter);
    // The size announced to the remote command and the limit on reading come from the same
    // `fstat`, so they agree.
    co_await uploadWhole(std::move(request), qint64(info.st_size), std::move(remotePath), std::move(options));
}

QCoro::Task<qint64> SSHConnection::downloadToFile(RemotePath remotePath, QString localPath, ProgressCallback onProgress,
                                                  ProgressFilter progressFilter)
{
    co_return co_await downloadIntoFile(RemoteCommand::download(remotePath), std::move(localPath),
                                        std::move(onProgress), std::move(progressFilter));
}

QCoro::Task<qint64> SSHConnection::downloadFolderTarGzToFile(RemotePath remotePath, QString localPath,
                                                             ProgressCallback onProgress, ProgressFilter progressFilter)
{
    co_return co_await downloadIntoFile(RemoteCommand::folderTarGz(remotePath), std::move(localPath),
                                        std::move(onProgress), std::move(progressFilter));
}

std::function<void()> SSHConnection::stopper()
{
    // The QPointer makes the function harmless after the connection is gone. It stops the whole
    // loop, so everything on this connection ends, not just one transfer.
    return [self = QPointer(this)] {
        if (self && self->m_loop)
            self->m_loop->stop();
    };
}

QCoro::Task<qint64> SSHConnection::downloadIntoFile(QByteArray command, QString localPath, ProgressCallback onProgress,
                                                    ProgressFilter progressFilter)
{
    // Into a private file beside the target, renamed over it only when the download succeeded (a
    // tar that reports an error counts as failed even when it wrote something). The run's end
    // removes the file when the download is cut off by it.
    const RunningTransfers::Scope running(stopper());
    const RunningTransfers::Temporary temporary = RunningTransfers::createTemporary(localPath);
    ExecRequest request;
    request.command = std::move(command);
    // The request takes over the descriptor; from here on this function works with the path alone.
    request.outputFd = temporary.fd;
    if (onProgress)
        request.onProgress = std::make_shared<ProgressCallback>(std::move(onProgress));
    request.progressFilter = std::move(progressFilter);
    std::exception_ptr failure;
    qint64 written = 0;
    try {
        const SSHCommandResult result = co_await runCommand(std::move(request), true);
        if (result.exitStatus != 0)
            throw SSHError::commandFailed(result.exitStatus, decoded(result.standardError));
        // The run's end may have removed the file while the command was finishing. Without this
        // check the rename would fail with a misleading file error.
        if (!RunningTransfers::isListed(temporary.path))
            throw SSHError::connectionFailed(QStringLiteral("Die Übertragung wurde beim Beenden abgebrochen."));
        struct stat info {};
        // Measured before the rename, while the file still has this path. If `stat` fails the
        // download still counts and 0 is returned.
        if (::stat(temporary.path.constData(), &info) == 0)
            written = qint64(info.st_size);
        // Before the rename, since that replaces the old target and its mode with it.
        RunningTransfers::takeTargetMode(temporary.path, localPath);
        // The temporary file lies beside the target, so this stays in one directory: other
        // programs see the old file or the complete new one, nothing in between.
        if (::rename(temporary.path.constData(), QFile::encodeName(localPath).constData()) != 0)
            throw SSHError::localFileFailed(
                QStringLiteral("Die lokale Datei „%1“ kann nicht geschrieben werden: %2").arg(localPath, systemError(errno)));
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached on success and failure alike. The flag is true only after a failure; after a success
    // the file already bears its final name.
    RunningTransfers::release(temporary.path, bool(failure));
    if (failure)
        std::rethrow_exception(failure);
    co_return written;
}

// ---------------------------------------------------------------------------------------------
// Shells, forwards, jump tunnels

QCoro::Task<std::shared_ptr<PTYSession>> SSHConnection::openShell(QString term, int columns, int rows)
{
    if (!m_hasChannel || !m_loop)
        throw SSHError::notConnected();
    const quint64 id = SSHEventLoop::newId();
    const std::shared_ptr<SSHTaskQueue> tasks = m_loop->tasks();
    std::shared_ptr<PTYSession> session(new PTYSession(id, tasks));
    Completion<> opened;
    // The handler gets only a weak pointer, so it does not keep alive a session its user has
    // dropped.
    const bool posted = tasks->post([id, term = term.toUtf8(), columns, rows, weak = std::weak_ptr(session),
                                     gate = session->m_gate, opened](SSHEventLoop &loop) {
        loop.addHandler(std::make_unique<PTYChannelHandler>(id, term, columns, rows, weak, gate, opened));
    });
    if (!posted)
        throw SSHError::notConnected();
    // The session never reaches the caller when opening fails, but it is marked closed for
    // whatever still holds it.
    const std::function<void()> markClosed = [session] { session->m_closed = true; };
    co_await awaitChannelOpen(tasks, id, opened, markClosed);
    session->m_hasChannel = true;
    co_return session;
}

QCoro::Task<LocalForward *> SSHConnection::startLocalForward(QString localHost, int localPort, QString targetHost,
                                                             int targetPort)
{
    if (!m_hasChannel || !m_loop)
        throw SSHError::notConnected();
    if (targetPort < 1 || targetPort > 65535)
        throw SSHError::connectionFailed(QStringLiteral("Ungültiger Zielport %1 (erlaubt sind 1–65535).").arg(targetPort));
    // Unlike the target port, 0 is allowed: the kernel then picks a free port.
    if (localPort < 0 || localPort > 65535)
        throw SSHError::connectionFailed(QStringLiteral("Ungültiger lokaler Port %1.").arg(localPort));
    // Any local user could use a forward that listens on another interface: loopback only.
    QHostAddress address(localHost);
    // QHostAddress parses addresses and resolves no names, so "localhost" is translated by hand.
    // Any other name leaves a null address, which the loopback test below refuses.
    if (localHost.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        address = QHostAddress(QHostAddress::LocalHost);
    if (!address.isLoopback())
        throw SSHError::connectionFailed(
            QStringLiteral("Weiterleitungen lauschen nur auf 127.0.0.1, nicht auf „%1“.").arg(localHost));

    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw SSHError::connectionFailed(QStringLiteral("Lokaler Port kann nicht geöffnet werden: ") + systemError(errno));
    // Lets the same port be bound again while connections of an earlier forward still linger in
    // TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Large enough for either address family, and zeroed so that fields not set below, such as the
    // IPv6 scope, are 0.
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (v6) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(quint16(localPort));
        const Q_IPV6ADDR raw = address.toIPv6Address();
        // Qt gives the IPv6 address as bytes already in network order, so they are copied as they
        // are. The IPv4 address comes as a number in host order and needs `htonl`.
        std::memcpy(&in6->sin6_addr, &raw, sizeof raw);
        length = sizeof(sockaddr_in6);
    } else {
        auto *in4 = reinterpret_cast<sockaddr_in *>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(quint16(localPort));
        in4->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof(sockaddr_in);
    }
    if (::bind(fd, reinterpret_cast<sockaddr *>(&storage), length) != 0 || ::listen(fd, 16) != 0) {
        const int error = errno;
        ::close(fd);
        throw SSHError::connectionFailed(
            QStringLiteral("Lokaler Port %1 kann nicht geöffnet werden: %2").arg(localPort).arg(systemError(error)));
    }
    quint16 bound = quint16(localPort);
    sockaddr_storage actual{};
    socklen_t actualLength = sizeof actual;
    // Tells which port a request for 0 really got. If it fails, the requested number stands.
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&actual), &actualLength) == 0)
        bound = ntohs(actual.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&actual)->sin6_port
                                                   : reinterpret_cast<sockaddr_in *>(&actual)->sin_port);

    const quint64 id = SSHEventLoop::newId();
    const std::shared_ptr<SSHTaskQueue> tasks = m_loop->tasks();
    const bool posted = tasks->post([id, fd, targetHost = ownedCopy(targetHost), targetPort](SSHEventLoop &loop) {
        loop.addListener(id, fd, targetHost, targetPort);
    });
    if (!posted) {
        ::close(fd);
        throw SSHError::notConnected();
    }
    // The connection as parent frees the forward with it and lets `close` find it.
    co_return new LocalForward(id, bound, targetHost, targetPort, tasks, this);
}

// Returns without waiting for the channel. What the caller writes before it opens waits in the
// socket buffers, and `failure` is shared with the handler.
int SSHConnection::openTunnel(const QString &host, int port, quint64 *tunnelId, std::shared_ptr<TunnelFailure> failure)
{
    if (!m_hasChannel || !m_loop)
        throw SSHError::notConnected();
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw SSHError::connectionFailed(QStringLiteral("Der Tunnel zum Jump-Host kann nicht angelegt werden: ") +
                                         systemError(errno));
    enlargeBuffers(fds[0]);
    enlargeBuffers(fds[1]);
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    const quint64 id = SSHEventLoop::newId();
    const int pumped = fds[0];
    const bool posted = m_loop->tasks()->post([id, pumped, host = ownedCopy(host), port, failure](SSHEventLoop &loop) {
        loop.addHandler(std::make_unique<SSHTunnelHandler>(id, pumped, host, port, failure));
    });
    if (!posted) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw SSHError::notConnected();
    }
    *tunnelId = id;
    // This end belongs to the caller, who must close it; the other end went to the handler.
    return fds[1];
}

void SSHConnection::stopTunnel(quint64 tunnelId)
{
    if (!m_loop)
        return;
    m_loop->tasks()->post([tunnelId](SSHEventLoop &loop) {
        // Looked up by id on the loop thread, as the tunnel may have ended by then: a null pointer
        // or a handler of another kind makes the cast null, and nothing happens.
        if (auto *tunnel = dynamic_cast<SSHTunnelHandler *>(loop.handler(tunnelId)))
            tunnel->stop();
    });
}

#include "SSH/SSHEventLoop.h"

#include "SSH/ErrorLogger.h"
#include "SSH/LoginRefusal.h"
#include "SSH/SSHChannelHandler.h"
#include "SSH/SendPacing.h"
#include "SSH/SSHTunnelHandler.h"

#include <QCoreApplication>
#include <QtEndian>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The network layer's connect time-out: the whole TCP attempt, over every address of the host.
constexpr auto kConnectTimeout = std::chrono::seconds(10);

void initLibssh()
{
    static std::once_flag once;
    std::call_once(once, [] { ssh_init(); });
}

// Every loop whose thread was started and not yet joined. Main thread only; never destroyed, as a
// loop may stop after the statics are gone.
std::set<SSHEventLoop *> &startedLoops()
{
    static auto *const loops = new std::set<SSHEventLoop *>;
    return *loops;
}

// The end of the run (the application object goes) stops every loop still running. A connection
// whose close the ended event loop never saw through would otherwise go on in libssh and OpenSSL
// while the process's exit handlers free their global state, and crash the exit.
void stopStartedLoops()
{
    while (!startedLoops().empty())
        (*startedLoops().begin())->stop();
}

QString endpoint(const QString &host, int port)
{
    return host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]:%2").arg(host).arg(port)
                                           : QStringLiteral("%1:%2").arg(host).arg(port);
}

QString connectFailure(const QString &where, int error)
{
    switch (error) {
    case ECONNREFUSED:
        return QStringLiteral("Verbindung zu %1 abgelehnt.").arg(where);
    case ETIMEDOUT:
        return QStringLiteral("Zeitüberschreitung beim Verbindungsaufbau zu %1.").arg(where);
    case EHOSTUNREACH:
    case ENETUNREACH:
        return QStringLiteral("%1 ist nicht erreichbar.").arg(where);
    default:
        return QStringLiteral("Verbindung zu %1 fehlgeschlagen: %2").arg(where, QString::fromLocal8Bit(::strerror(error)));
    }
}

// libssh's reason, in German where it is one of the network's: a server or a forwarder that hangs
// up during the handshake shows "Socket error: disconnected".
QString libsshError(ssh_session session)
{
    const char *text = session ? ssh_get_error(session) : nullptr;
    const QString reason = text ? QString::fromUtf8(text) : QString();
    static const QString socketError = QStringLiteral("Socket error: ");
    static const QString disconnect = QStringLiteral("Received SSH_MSG_DISCONNECT: ");
    if (reason == socketError + QStringLiteral("disconnected"))
        return QStringLiteral("Die Gegenstelle hat die Verbindung getrennt.");
    if (reason.startsWith(socketError))
        return QStringLiteral("Netzwerkfehler (%1).").arg(reason.mid(socketError.size()));
    if (reason.startsWith(disconnect)) {
        // "<code>:<the server's words>"
        const QString words = reason.mid(disconnect.size()).section(QLatin1Char(':'), 1).trimmed();
        return words.isEmpty() ? QStringLiteral("Der Server hat die Verbindung beendet.")
                               : QStringLiteral("Der Server hat die Verbindung beendet (%1).").arg(words);
    }
    return reason;
}

int onChannelData(ssh_session, ssh_channel, void *data, uint32_t len, int isStderr, void *userdata)
{
    return static_cast<SSHChannelHandler *>(userdata)->data(static_cast<const char *>(data), len, isStderr != 0);
}

void onChannelEof(ssh_session, ssh_channel, void *userdata) { static_cast<SSHChannelHandler *>(userdata)->serverEof(); }

void onChannelExitStatus(ssh_session, ssh_channel, int status, void *userdata)
{
    static_cast<SSHChannelHandler *>(userdata)->serverExitStatus(status);
}

} // namespace

// The close callback needs the handler's private state; it lives here as the loop's friend.
struct SSHChannelCallbacks {
    static void onClose(ssh_session, ssh_channel, void *userdata)
    {
        auto *handler = static_cast<SSHChannelHandler *>(userdata);
        handler->m_remoteClosed = true;
        handler->m_loop->markBusy();
    }
};

quint64 SSHEventLoop::newId()
{
    static std::atomic<quint64> next{1};
    return next.fetch_add(1);
}

SSHEventLoop::SSHEventLoop(Target target, std::shared_ptr<MainThreadQueue> mainQueue)
    : m_target(std::move(target))
    , m_mainQueue(std::move(mainQueue))
    , m_tasks(std::make_shared<SSHTaskQueue>())
{
    initLibssh();
}

SSHEventLoop::~SSHEventLoop()
{
    stop();
    if (m_target.tunnelFd >= 0)
        ::close(m_target.tunnelFd);
}

void SSHEventLoop::start(std::function<void(std::optional<SSHError>)> onTransport)
{
    static std::once_flag stopAtTheEnd;
    std::call_once(stopAtTheEnd, [] { qAddPostRoutine(stopStartedLoops); });
    startedLoops().insert(this);
    m_onTransport = std::move(onTransport);
    m_thread = std::thread([this] {
        pthread_setname_np(pthread_self(), "quorvane-ssh");
        run();
    });
}

void SSHEventLoop::stop()
{
    m_stopRequested.store(true);
    m_tasks->post([](SSHEventLoop &loop) { loop.m_stopping = true; });
    if (m_thread.joinable())
        m_thread.join();
    m_dead.store(true);
    startedLoops().erase(this);
}

// ---------------------------------------------------------------------------------------------
// The loop

void SSHEventLoop::run()
{
    std::optional<SSHError> error;
    int fd = -1;
    if (m_target.tunnelFd >= 0)
        fd = std::exchange(m_target.tunnelFd, -1);
    else
        fd = connectTcp(error);
    pushToMain([onTransport = std::move(m_onTransport), error] { onTransport(error); });
    if (fd < 0 || !startSession(fd)) {
        m_fatal = error.value_or(SSHError::notConnected());
        shutdown();
        return;
    }

    while (!m_stopping) {
        m_busy = false;
        m_tasks->takeInto(m_turnTasks);
        runTasks(m_turnTasks);
        if (m_stopping)
            break;
        advanceSession();
        serviceHandlers();
        applyFdEvents();
        // Packets that libssh handled inside our own calls (a write polls too) may have answered
        // something we wait for: look again before sleeping.
        const bool again = m_busy || packetsIn() != m_packetsAfterPoll;
        // Looked at in busy turns too, so that a flood that keeps the loop busy is still handed over.
        const int timeout = mainWakeTimeout();
        ssh_event_dopoll(m_event, again ? 0 : timeout);
        passBufferedInput();
        m_packetsAfterPoll = packetsIn();
        checkTransport();
        dispatchFdEvents();
    }
    shutdown();
}

// libssh takes 4 KiB of input per poll, and a whole turn of the loop per poll (the task queue's lock,
// every handler's service, the descriptors of forwards) cost about as much CPU as the reading itself
// on a fast download. The bytes that the read-ahead holds are certain input, so they go on to
// libssh poll after poll until something else wants a turn: a posted task (keystrokes, a new
// channel, a stop), a handler that marked the loop busy (a closed channel, a window to widen, a
// failure), output waiting for the main thread that is due, or a poll that took nothing (the
// session failed and lets go of its socket).
void SSHEventLoop::passBufferedInput()
{
    if (!m_readAhead)
        return;
    const std::uint64_t wakes = m_tasks->wakes().load(std::memory_order_relaxed);
    while (m_readAhead->hasBuffered() && !m_busy && m_tasks->wakes().load(std::memory_order_relaxed) == wakes) {
        const uint64_t before = m_socketCounter->in_bytes;
        ssh_event_dopoll(m_event, 0);
        if (m_socketCounter->in_bytes == before)
            return;
        // Output handed over quietly waits for the turn that wakes the main thread.
        if (m_mainDue && std::chrono::steady_clock::now() >= *m_mainDue)
            return;
    }
}

namespace {

// One host-name lookup, shared by the I/O thread and the thread that runs it. getaddrinfo cannot be
// interrupted and a slow resolver keeps it for many seconds, so it never runs on the I/O thread:
// a stopped connection leaves the lookup behind, and whichever thread lets go last frees the state.
struct Lookup {
    std::mutex lock;
    addrinfo *addresses = nullptr; // guarded by lock
    int status = EAI_SYSTEM;       // guarded by lock
    bool done = false;             // guarded by lock
    int doneFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

    ~Lookup()
    {
        if (addresses)
            ::freeaddrinfo(addresses);
        if (doneFd >= 0)
            ::close(doneFd);
    }
};

} // namespace

addrinfo *SSHEventLoop::resolve(std::optional<SSHError> &error)
{
    auto lookup = std::make_shared<Lookup>();
    try {
        if (lookup->doneFd < 0)
            throw std::system_error(errno, std::generic_category());
        std::thread([lookup, host = m_target.host.toUtf8(), port = QByteArray::number(m_target.port)] {
            pthread_setname_np(pthread_self(), "quorvane-dns");
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            hints.ai_flags = AI_ADDRCONFIG;
            addrinfo *addresses = nullptr;
            const int status = ::getaddrinfo(host.constData(), port.constData(), &hints, &addresses);
            {
                const std::lock_guard guard(lookup->lock);
                lookup->addresses = addresses;
                lookup->status = status;
                lookup->done = true;
            }
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(lookup->doneFd, &one, sizeof one);
        }).detach();
    } catch (const std::system_error &failure) {
        error = SSHError::connectionFailed(QStringLiteral("Der Host „%1“ kann nicht aufgelöst werden: %2")
                                               .arg(m_target.host, QString::fromLocal8Bit(failure.what())));
        return nullptr;
    }
    while (true) {
        pollfd fds[2] = {{lookup->doneFd, POLLIN, 0}, {m_tasks->wakeFd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        if (m_stopRequested.load()) {
            error = SSHError::notConnected();
            return nullptr;
        }
        if (fds[1].revents)
            m_tasks->clearWake(); // the tasks stay queued for the loop
        const std::lock_guard guard(lookup->lock);
        if (lookup->done) {
            if (lookup->status == 0)
                return std::exchange(lookup->addresses, nullptr);
            break;
        }
    }
    error = SSHError::connectionFailed(QStringLiteral("Der Host „%1“ wurde nicht gefunden.").arg(m_target.host));
    return nullptr;
}

int SSHEventLoop::connectTcp(std::optional<SSHError> &error)
{
    const QString where = endpoint(m_target.host, m_target.port);
    addrinfo *addresses = resolve(error);
    if (!addresses)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
    int lastError = ETIMEDOUT;
    int connected = -1;
    for (addrinfo *ai = addresses; ai && connected < 0; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
            connected = fd;
            break;
        }
        if (errno != EINPROGRESS) {
            lastError = errno;
            ::close(fd);
            continue;
        }
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                lastError = ETIMEDOUT;
                break;
            }
            pollfd fds[2] = {{fd, POLLOUT, 0}, {m_tasks->wakeFd(), POLLIN, 0}};
            if (::poll(fds, 2, int(left.count())) < 0 && errno != EINTR)
                break;
            if (m_stopRequested.load()) {
                ::close(fd);
                ::freeaddrinfo(addresses);
                error = SSHError::notConnected();
                return -1;
            }
            if (fds[1].revents)
                m_tasks->clearWake(); // the tasks stay queued for the loop
            if (fds[0].revents) {
                int soError = 0;
                socklen_t size = sizeof soError;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &size);
                if (soError == 0)
                    connected = fd;
                else
                    lastError = soError;
                break;
            }
        }
        if (connected < 0) {
            ::close(fd);
            if (lastError == ETIMEDOUT)
                break;
        }
    }
    ::freeaddrinfo(addresses);
    if (connected < 0) {
        error = SSHError::connectionFailed(connectFailure(where, lastError));
        return -1;
    }
    const int on = 1;
    ::setsockopt(connected, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    // Keystrokes go out at once instead of waiting for Nagle's algorithm.
    ::setsockopt(connected, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return connected;
}

bool SSHEventLoop::startSession(int fd)
{
    m_session = ssh_new();
    m_event = ssh_event_new();
    m_socketHold = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (!m_session || !m_event || m_socketHold < 0) {
        ::close(fd);
        return false;
    }
    m_socket = fd;
    socket_t socket = fd;
    ssh_options_set(m_session, SSH_OPTIONS_FD, &socket);
    ssh_options_set(m_session, SSH_OPTIONS_HOST, m_target.host.toUtf8().constData());
    const int port = m_target.port;
    ssh_options_set(m_session, SSH_OPTIONS_PORT, &port);
    ssh_options_set(m_session, SSH_OPTIONS_USER, m_target.auth.username().toUtf8().constData());
    // The user's ssh config and OpenSSH's known_hosts files must not change the target or the
    // order of host-key algorithms: our own store decides about the key.
    const int off = 0;
    ssh_options_set(m_session, SSH_OPTIONS_PROCESS_CONFIG, &off);
    ssh_options_set(m_session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(m_session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    // AES-GCM first: libssh runs it through OpenSSL's AES-NI code, while its own ChaCha20-Poly1305
    // (the default first choice) is software and caps a transfer at a fraction of OpenSSH's speed.
    // The same ciphers as before are offered, only in another order.
    static const char ciphers[] = "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,"
                                  "aes256-ctr,aes192-ctr,aes128-ctr";
    ssh_options_set(m_session, SSH_OPTIONS_CIPHERS_C_S, ciphers);
    ssh_options_set(m_session, SSH_OPTIONS_CIPHERS_S_C, ciphers);
    ssh_set_blocking(m_session, 0);

    m_socketCounter = std::make_unique<ssh_counter_struct>();
    m_packetCounter = std::make_unique<ssh_counter_struct>();
    std::memset(m_socketCounter.get(), 0, sizeof(ssh_counter_struct));
    std::memset(m_packetCounter.get(), 0, sizeof(ssh_counter_struct));
    ssh_set_counters(m_session, m_socketCounter.get(), m_packetCounter.get());
#ifdef QUORVANE_SOCKET_READAHEAD
    m_readAhead = {new SocketReadAhead(fd), [](SocketReadAhead *ahead) { delete ahead; }};
    // libssh counts every byte it sends on the socket (it is the socket's one writer).
    m_readAhead->knowFrom(m_tasks->wakeFd(), &m_tasks->wakes(), &m_socketCounter->out_bytes);
#endif

    ssh_event_add_fd(m_event, m_tasks->wakeFd(), POLLIN, &SSHEventLoop::fdCallback, this);
    m_phase = Phase::handshake;
    const int rc = ssh_connect(m_session);
    if (rc == SSH_ERROR) {
        fatal(SSHError::connectionFailed(QStringLiteral("Der SSH-Verbindungsaufbau ist fehlgeschlagen: ") +
                                         libsshError(m_session)),
              true);
        return true;
    }
    // The session's socket joins our poll set only once ssh_connect has created it.
    ssh_event_add_session(m_event, m_session);
    return true;
}

void SSHEventLoop::runTasks(std::deque<SSHTaskQueue::Task> &tasks)
{
    for (auto &task : tasks)
        task(*this);
    tasks.clear();
}

std::optional<std::chrono::microseconds> SSHEventLoop::minRoundTrip() const
{
    // Our duplicate, not libssh's number: that one may already be closed and name another file.
    return SendPacing::minRoundTrip(m_socketHold);
}

void SSHEventLoop::pushToMainBy(std::function<void()> work, std::chrono::steady_clock::time_point due)
{
    m_mainQueue->pushQuietly(std::move(work));
    if (!m_mainDue || due < *m_mainDue)
        m_mainDue = due;
}

int SSHEventLoop::mainWakeTimeout()
{
    if (!m_mainDue)
        return -1;
    const auto left = *m_mainDue - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
        m_mainDue.reset();
        m_mainQueue->wake();
        return -1;
    }
    // Rounded up: the poll never returns before the work is due.
    return int(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

bool SSHEventLoop::typing(std::chrono::steady_clock::time_point now) const
{
    // A typist's pause between two keys is well under this.
    constexpr auto kTypingPause = std::chrono::seconds(2);
    return m_lastTyped && now - *m_lastTyped < kTypingPause;
}

uint64_t SSHEventLoop::packetsIn() const
{
    return m_packetCounter ? m_packetCounter->in_packets + m_socketCounter->in_bytes : 0;
}

// ---------------------------------------------------------------------------------------------
// Key exchange, host key, login

std::optional<QString> SSHEventLoop::serverKeyText() const
{
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(m_session, &key) != SSH_OK || !key)
        return std::nullopt;
    char *base64 = nullptr;
    const int rc = ssh_pki_export_pubkey_base64(key, &base64);
    ssh_key_free(key);
    if (rc != SSH_OK || !base64)
        return std::nullopt;
    const QByteArray text(base64);
    ssh_string_free_char(base64);
    // OpenSSH names the key by the first string of its blob ("ssh-ed25519", "ecdsa-sha2-nistp256"…).
    const QByteArray blob = QByteArray::fromBase64(text);
    if (blob.size() < 4)
        return std::nullopt;
    const quint32 nameLength = qFromBigEndian<quint32>(blob.constData());
    if (nameLength == 0 || nameLength > quint32(blob.size() - 4))
        return std::nullopt;
    return QString::fromLatin1(blob.mid(4, nameLength)) + QLatin1Char(' ') + QString::fromLatin1(text);
}

void SSHEventLoop::advanceSession()
{
    switch (m_phase) {
    case Phase::handshake: {
        const int rc = ssh_connect(m_session);
        if (rc == SSH_AGAIN)
            return;
        if (rc != SSH_OK) {
            fatal(SSHError::connectionFailed(QStringLiteral("Der SSH-Verbindungsaufbau ist fehlgeschlagen: ") +
                                             libsshError(m_session)),
                  true);
            return;
        }
        const std::optional<QString> key = serverKeyText();
        if (!key) {
            fatal(SSHError::hostKeyRejected(), true);
            return;
        }
        if (const std::optional<SSHError> refusal = m_target.hostKey.check(*key)) {
            fatal(*refusal, true);
            return;
        }
        // No "none" request first, although that is how a client usually learns the server's
        // methods: a server that accepts it would log us in without the profile's credential. The
        // one offer goes out at once instead; a server that does not take its method refuses it,
        // which ends the login just as no offer would.
        m_offer = m_target.auth.nextOffer(UserAuthDelegate::password | UserAuthDelegate::publicKey);
        if (!m_offer || !prepareOffer()) {
            forgetOffer();
            refuseLogin();
            return;
        }
        m_phase = Phase::authOffer;
        [[fallthrough]];
    }
    case Phase::authOffer: {
        const int rc = m_offer->kind == UserAuthDelegate::Offer::Kind::password
                           ? ssh_userauth_password(m_session, nullptr, m_offer->password.toUtf8().constData())
                           : ssh_userauth_publickey(m_session, nullptr, m_offerKey);
        if (rc == SSH_AUTH_AGAIN)
            return;
        forgetOffer();
        if (rc == SSH_AUTH_SUCCESS) {
            loggedIn();
        } else if (rc == SSH_AUTH_ERROR) {
            fatal(SSHError::connectionFailed(QStringLiteral("Die Anmeldung ist fehlgeschlagen: ") +
                                             libsshError(m_session)),
                  true);
        } else {
            // Refused: nothing more is offered, and nothing could ever open on this connection.
            // The refusal lists the methods the server would take, which tells a wrong credential
            // from a method the server does not offer at all.
            refuseLogin(unsigned(ssh_userauth_list(m_session, nullptr)));
        }
        return;
    }
    default:
        return;
    }
}

bool SSHEventLoop::prepareOffer()
{
    if (m_offer->kind == UserAuthDelegate::Offer::Kind::password)
        return true;
    const int rc = ssh_pki_import_privkey_base64(m_offer->privateKeyText.constData(), nullptr, nullptr, nullptr,
                                                 &m_offerKey);
    m_offer->privateKeyText.fill('\0');
    return rc == SSH_OK && m_offerKey;
}

void SSHEventLoop::forgetOffer()
{
    if (m_offer) {
        m_offer->password.fill(QChar(0));
        m_offer->privateKeyText.fill('\0');
        m_offer.reset();
    }
    if (m_offerKey) {
        ssh_key_free(m_offerKey);
        m_offerKey = nullptr;
    }
}

void SSHEventLoop::refuseLogin(unsigned serverMethods)
{
    // The connection ends at once: the openings waiting for the login, and every later one, fail
    // with the refusal, which says what to check, instead of waiting for their time-out.
    m_phase = Phase::loginRefused;
    fatal(LoginRefusal::error(m_target.auth.username(), serverMethods, m_target.auth.method()), false);
}

void SSHEventLoop::loggedIn()
{
    m_phase = Phase::authenticated;
    markBusy();
}

// ---------------------------------------------------------------------------------------------
// Channels

void SSHEventLoop::addHandler(std::unique_ptr<SSHChannelHandler> handler)
{
    handler->m_loop = this;
    if (m_phase == Phase::dead || m_stopping) {
        handler->openFailed(m_fatal.value_or(SSHError::notConnected()));
        return;
    }
    const quint64 id = handler->id();
    m_handlers.emplace(id, std::move(handler));
    markBusy();
}

void SSHEventLoop::cancelHandler(quint64 id)
{
    const auto it = m_handlers.find(id);
    if (it == m_handlers.end())
        return;
    SSHChannelHandler &handler = *it->second;
    handler.m_cancelled = true;
    handler.cancelled();
    switch (handler.m_state) {
    case SSHChannelHandler::State::waitingForLogin:
        m_handlers.erase(it);
        break;
    case SSHChannelHandler::State::open:
        handler.closeChannel();
        break;
    default:
        // Still opening: closed as soon as the server answers.
        break;
    }
}

SSHChannelHandler *SSHEventLoop::handler(quint64 id) const
{
    const auto it = m_handlers.find(id);
    return it == m_handlers.end() ? nullptr : it->second.get();
}

SSHError SSHEventLoop::openError() const
{
    if (m_fatal)
        return *m_fatal;
    if (!m_session || !ssh_is_connected(m_session))
        return SSHError::connectionFailed(QStringLiteral("Die SSH-Verbindung ist geschlossen."));
    return SSHError::connectionFailed(QStringLiteral("Der Server hat den SSH-Kanal abgelehnt: ") +
                                      libsshError(m_session));
}

void SSHEventLoop::releaseChannel(SSHChannelHandler &handler)
{
    if (!handler.m_channel)
        return;
    // Callbacks go first: a channel whose CLOSE is still outstanding outlives its handler in libssh.
    ssh_remove_channel_callbacks(handler.m_channel, handler.m_callbacks.get());
    ssh_channel_free(handler.m_channel);
    handler.m_channel = nullptr;
}

void SSHEventLoop::serviceHandlers()
{
    if (m_handlers.empty())
        return;
    // Handlers may come and go while they are served: walk a snapshot of the ids.
    std::vector<quint64> &ids = m_turnIds;
    ids.clear();
    for (const auto &entry : m_handlers)
        ids.push_back(entry.first);

    for (const quint64 id : ids) {
        const auto it = m_handlers.find(id);
        if (it == m_handlers.end())
            continue;
        SSHChannelHandler *handler = it->second.get();
        using State = SSHChannelHandler::State;
        if (handler->m_state == State::waitingForLogin) {
            if (m_phase != Phase::authenticated)
                continue;
            ssh_channel channel = ssh_channel_new(m_session);
            if (!channel) {
                dropHandler(id, openError());
                continue;
            }
            handler->m_channel = channel;
            handler->m_callbacks = std::make_unique<ssh_channel_callbacks_struct>();
            ssh_channel_callbacks_struct &cb = *handler->m_callbacks;
            std::memset(&cb, 0, sizeof cb);
            cb.userdata = handler;
            cb.channel_data_function = onChannelData;
            cb.channel_eof_function = onChannelEof;
            cb.channel_close_function = &SSHChannelCallbacks::onClose;
            cb.channel_exit_status_function = onChannelExitStatus;
            ssh_callbacks_init(&cb);
            ssh_set_channel_callbacks(channel, &cb);
            handler->m_state = State::opening;
        }
        if (handler->m_state == State::opening) {
            const int rc = handler->requestOpen(handler->m_channel);
            if (rc == SSH_AGAIN)
                continue;
            if (rc != SSH_OK) {
                dropHandler(id, openError());
                continue;
            }
            handler->m_state = State::open;
            if (handler->m_cancelled) {
                // Nobody waits for it any more (its opening timed out): close it right away.
                handler->closeChannel();
                continue;
            }
            handler->opened();
        }
        if (handler->m_state == State::open) {
            if (!handler->m_remoteClosed)
                handler->service();
            if (handler->m_remoteClosed)
                finishHandler(id);
        }
    }
}

void SSHEventLoop::finishHandler(quint64 id)
{
    const auto it = m_handlers.find(id);
    if (it == m_handlers.end())
        return;
    std::unique_ptr<SSHChannelHandler> handler = std::move(it->second);
    m_handlers.erase(it);
    handler->m_state = SSHChannelHandler::State::ended;
    handler->ended();
    releaseChannel(*handler);
}

void SSHEventLoop::dropHandler(quint64 id, const std::optional<SSHError> &openFailure)
{
    const auto it = m_handlers.find(id);
    if (it == m_handlers.end())
        return;
    std::unique_ptr<SSHChannelHandler> handler = std::move(it->second);
    m_handlers.erase(it);
    releaseChannel(*handler);
    handler->m_state = SSHChannelHandler::State::ended;
    if (!handler->m_cancelled && openFailure)
        handler->openFailed(*openFailure);
}

void SSHEventLoop::failAllHandlers(const SSHError &error)
{
    auto handlers = std::move(m_handlers);
    m_handlers.clear();
    for (auto &[id, handler] : handlers) {
        using State = SSHChannelHandler::State;
        if (handler->m_state == State::open) {
            handler->m_state = State::ended;
            handler->ended();
        } else if (!handler->m_cancelled) {
            handler->m_state = State::ended;
            handler->openFailed(error);
        }
        releaseChannel(*handler);
    }
}

void SSHEventLoop::fatal(const SSHError &reported, bool log)
{
    if (m_phase == Phase::dead)
        return;
    // Through a jump host, a transport that ends (or never begins) is the tunnel's end: its reason
    // is the jump connection's.
    SSHError error = reported;
    if (m_target.tunnelFailure && error.kind() == SSHError::Kind::connectionFailed) {
        if (std::optional<SSHError> why = m_target.tunnelFailure->get())
            error = *why;
    }
    m_phase = Phase::dead;
    m_dead.store(true);
    m_fatal = error;
    if (log)
        ErrorLogger::report(error);
    forgetOffer();
    failAllHandlers(error);
    m_readAhead.reset();
    if (m_session) {
        ssh_event_remove_session(m_event, m_session);
        ssh_disconnect(m_session);
    }
    // The server learns at once that the connection is over, even while the owner keeps this loop.
    closeSocket();
}

// libssh closes the socket it was given on some paths (a read or write error, the server's
// DISCONNECT, a failed key exchange) and only forgets it on others (ssh_disconnect, with the socket
// handed over by SSH_OPTIONS_FD): each forgotten one stayed open, in CLOSE-WAIT once the server had
// gone. The duplicate keeps the connection whatever libssh did, and shows whether the number still
// names it or was closed by libssh (and may since name another thread's file).
void SSHEventLoop::closeSocket()
{
    if (m_socketHold < 0)
        return;
    struct stat ours;
    struct stat named;
    if (::fstat(m_socketHold, &ours) == 0 && ::fstat(m_socket, &named) == 0 && ours.st_dev == named.st_dev &&
        ours.st_ino == named.st_ino)
        ::close(m_socket);
    ::close(std::exchange(m_socketHold, -1));
    m_socket = -1;
}

void SSHEventLoop::checkTransport()
{
    if (!m_session || m_phase == Phase::dead || m_phase == Phase::connecting)
        return;
    if (ssh_is_connected(m_session) && !(ssh_get_status(m_session) & (SSH_CLOSED | SSH_CLOSED_ERROR)))
        return;
    // fatal() drops the read-ahead at once: libssh may have closed the socket already, and its
    // number is free for others.
    const QString detail = libsshError(m_session);
    fatal(SSHError::connectionFailed(detail.isEmpty()
                                         ? QStringLiteral("Die SSH-Verbindung wurde unterbrochen.")
                                         : QStringLiteral("Die SSH-Verbindung wurde unterbrochen: ") + detail),
          true);
}

// ---------------------------------------------------------------------------------------------
// Sockets of forwards and tunnels

int SSHEventLoop::fdCallback(int fd, int revents, void *userdata)
{
    auto *loop = static_cast<SSHEventLoop *>(userdata);
    if (fd == loop->m_tasks->wakeFd()) {
        loop->m_tasks->clearWake();
        return 0;
    }
    const auto it = loop->m_fds.find(fd);
    if (it != loop->m_fds.end())
        it->second.revents = short(it->second.revents | revents);
    return 0;
}

void SSHEventLoop::watchFd(int fd, SSHChannelHandler *owner)
{
    FdWatch watch;
    watch.owner = owner;
    m_fds[fd] = watch;
}

void SSHEventLoop::setFdEvents(int fd, short events)
{
    const auto it = m_fds.find(fd);
    if (it != m_fds.end())
        it->second.wanted = events;
}

void SSHEventLoop::unwatchFd(int fd)
{
    const auto it = m_fds.find(fd);
    if (it == m_fds.end())
        return;
    if (it->second.registered && m_event)
        ssh_event_remove_fd(m_event, fd);
    m_fds.erase(it);
}

void SSHEventLoop::applyFdEvents()
{
    for (auto &[fd, watch] : m_fds) {
        if (watch.wanted == watch.registered)
            continue;
        if (watch.registered)
            ssh_event_remove_fd(m_event, fd);
        if (watch.wanted)
            ssh_event_add_fd(m_event, fd, watch.wanted, &SSHEventLoop::fdCallback, this);
        watch.registered = watch.wanted;
    }
}

void SSHEventLoop::dispatchFdEvents()
{
    std::vector<std::pair<int, short>> &ready = m_turnReady;
    ready.clear();
    for (auto &[fd, watch] : m_fds) {
        if (watch.revents) {
            ready.emplace_back(fd, watch.revents);
            watch.revents = 0;
        }
    }
    for (const auto &[fd, revents] : ready) {
        const auto it = m_fds.find(fd);
        if (it == m_fds.end())
            continue;
        if (it->second.owner)
            it->second.owner->fdReady(fd, revents);
        else
            acceptOn(it->second.listenerId);
    }
}

void SSHEventLoop::addListener(quint64 id, int fd, QString targetHost, int targetPort)
{
    if (m_stopping || !m_event) {
        ::close(fd);
        return;
    }
    m_listeners[id] = Listener{fd, std::move(targetHost), targetPort};
    FdWatch watch;
    watch.listenerId = id;
    watch.wanted = POLLIN;
    m_fds[fd] = watch;
}

void SSHEventLoop::removeListener(quint64 id)
{
    const auto it = m_listeners.find(id);
    if (it == m_listeners.end())
        return;
    unwatchFd(it->second.fd);
    ::close(it->second.fd);
    m_listeners.erase(it);
}

void SSHEventLoop::acceptOn(quint64 listenerId)
{
    const auto it = m_listeners.find(listenerId);
    if (it == m_listeners.end())
        return;
    while (true) {
        const int client = ::accept4(it->second.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0)
            return;
        if (m_phase == Phase::dead) {
            // No transport: the forward still listens, but has nothing to carry a connection.
            ::close(client);
            continue;
        }
        addHandler(std::make_unique<SSHTunnelHandler>(newId(), client, it->second.targetHost, it->second.targetPort));
    }
}

// ---------------------------------------------------------------------------------------------

void SSHEventLoop::shutdown()
{
    m_stopping = true;
    m_mainDue.reset();
    m_mainQueue->wake();
    m_dead.store(true);
    const SSHError reason = SSHError::notConnected();
    failAllHandlers(reason);
    m_phase = Phase::dead;
    forgetOffer();
    for (auto &[id, listener] : m_listeners)
        ::close(listener.fd);
    m_listeners.clear();
    for (const auto &[fd, watch] : m_fds)
        if (watch.registered && m_event)
            ssh_event_remove_fd(m_event, fd);
    m_fds.clear();
    m_readAhead.reset();
    if (m_session) {
        if (m_event)
            ssh_event_remove_session(m_event, m_session);
        ssh_disconnect(m_session);
        ssh_free(m_session);
        m_session = nullptr;
    }
    closeSocket();
    if (m_event) {
        ssh_event_remove_fd(m_event, m_tasks->wakeFd());
        ssh_event_free(m_event);
        m_event = nullptr;
    }
    // Work that arrived too late still answers: every opening fails with notConnected.
    std::deque<SSHTaskQueue::Task> late = m_tasks->close();
    runTasks(late);
}

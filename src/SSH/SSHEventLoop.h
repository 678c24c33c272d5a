#pragma once

#include "SSH/HostKeyDelegate.h"
#include "SSH/MainThreadQueue.h"
#include "SSH/SSHError.h"
#include "SSH/SSHTaskQueue.h"
#include "SSH/SocketReadAhead.h"
#include "SSH/UserAuthDelegate.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

struct ssh_session_struct;
struct ssh_event_struct;
struct ssh_counter_struct;
struct ssh_key_struct;
struct addrinfo;
class TunnelFailure;
class SSHChannelHandler;

// The one I/O thread of a connection. It owns the TCP socket, the libssh session and every channel
// on it, and runs ssh_event_dopoll over the session, the task queue's eventfd and the sockets of
// forwards and tunnels. The session is driven without blocking: key exchange, the host-key check
// (before any login), the single login offer (never a "none" request), then the channel openings
// that waited for the login.
// Results reach the main thread through the connection's MainThreadQueue, in the order they arose.
class SSHEventLoop {
public:
    struct Target {
        QString host;
        int port = 22;
        // Already connected socket (a jump host's tunnel end) used instead of a TCP connect; the
        // session takes it over.
        int tunnelFd = -1;
        UserAuthDelegate auth;
        HostKeyDelegate hostKey;
        // With tunnelFd: why the tunnel failed, reported instead of the transport's own end.
        std::shared_ptr<TunnelFailure> tunnelFailure;
    };

    SSHEventLoop(Target target, std::shared_ptr<MainThreadQueue> mainQueue);
    // Stops the thread if `stop` was not called.
    ~SSHEventLoop();
    SSHEventLoop(const SSHEventLoop &) = delete;
    SSHEventLoop &operator=(const SSHEventLoop &) = delete;

    // A fresh id for a channel handler or a listener; unique across all connections.
    static quint64 newId();

    // Main thread. Starts the thread; `onTransport` runs on the main thread once the TCP
    // connection stands (none) or could not be made (the error). A loop still running when the
    // application object goes is stopped then.
    void start(std::function<void(std::optional<SSHError>)> onTransport);
    const std::shared_ptr<SSHTaskQueue> &tasks() const { return m_tasks; }
    // Main thread. Ends every channel (open ones report their end, waiting ones fail with
    // notConnected), disconnects and joins the thread, which never blocks for long: a host-name
    // lookup still under way is left to finish on its own thread. Safe to call more than once.
    void stop();
    // The transport is gone (failed, refused or stopped).
    bool isDead() const { return m_dead.load(); }

    // Loop thread.
    void addHandler(std::unique_ptr<SSHChannelHandler> handler);
    // The caller no longer waits for this channel: drop it, or close it once it opens.
    void cancelHandler(quint64 id);
    SSHChannelHandler *handler(quint64 id) const;
    void pushToMain(std::function<void()> work) { m_mainQueue->push(std::move(work)); }
    // The same, for work that may wait until `due` to reach the main thread together with what is
    // pushed after it, in one wake-up; work pushed before `due` with pushToMain takes it along.
    void pushToMainBy(std::function<void()> work, std::chrono::steady_clock::time_point due);
    // The connection's shortest round trip so far (none: not known, see SendPacing).
    std::optional<std::chrono::microseconds> minRoundTrip() const;
    // Something changed that needs another turn before the loop may sleep (or go on passing
    // buffered input to libssh).
    void markBusy() { m_busy = true; }
    // Keystrokes went out on a shell: someone waits for their echo, which the server queues behind
    // whatever else it sends on the connection. Bulk channels keep less data in flight while
    // `typing` says so (see ExecChannelHandler).
    void noteTyping(std::chrono::steady_clock::time_point now) { m_lastTyped = now; }
    bool typing(std::chrono::steady_clock::time_point now) const;

    // Sockets of forwards and tunnels. `setFdEvents` takes effect before the next poll (libssh's
    // poll set must not change while it is being polled).
    void watchFd(int fd, SSHChannelHandler *owner);
    void setFdEvents(int fd, short events);
    void unwatchFd(int fd);

    // A listening socket of a local forward: each accepted connection becomes a tunnel to the target.
    void addListener(quint64 id, int fd, QString targetHost, int targetPort);
    void removeListener(quint64 id);

private:
    enum class Phase { connecting, handshake, authOffer, authenticated, loginRefused, dead };

    struct FdWatch {
        SSHChannelHandler *owner = nullptr; // null for listeners
        quint64 listenerId = 0;
        short wanted = 0;
        short registered = 0;
        short revents = 0;
    };
    struct Listener {
        int fd = -1;
        QString targetHost;
        int targetPort = 0;
    };

    void run();
    // The target's addresses (freed by the caller), or none with the reason in `error`. Returns at
    // once when the loop is stopped, even while the lookup goes on.
    addrinfo *resolve(std::optional<SSHError> &error);
    int connectTcp(std::optional<SSHError> &error);
    bool startSession(int fd);
    void runTasks(std::deque<SSHTaskQueue::Task> &tasks);
    void passBufferedInput();
    void advanceSession();
    void serviceHandlers();
    void finishHandler(quint64 id);
    void dropHandler(quint64 id, const std::optional<SSHError> &openError);
    void failAllHandlers(const SSHError &error);
    void fatal(const SSHError &error, bool log);
    void loggedIn();
    // `serverMethods`: the methods the server listed with its refusal (UserAuthDelegate::Method),
    // 0 when it was not asked.
    void refuseLogin(unsigned serverMethods = 0);
    bool prepareOffer();
    void forgetOffer();
    std::optional<QString> serverKeyText() const;
    SSHError openError() const;
    void releaseChannel(SSHChannelHandler &handler);
    void checkTransport();
    void applyFdEvents();
    void dispatchFdEvents();
    void acceptOn(quint64 listenerId);
    void closeSocket();
    void shutdown();
    uint64_t packetsIn() const;
    // The poll's timeout in ms while nothing else is to be done (-1: none): until the quiet work in the
    // main-thread queue is due, which is woken for once it is.
    int mainWakeTimeout();

    static int fdCallback(int fd, int revents, void *userdata);

    Target m_target;
    std::shared_ptr<MainThreadQueue> m_mainQueue;
    std::shared_ptr<SSHTaskQueue> m_tasks;
    std::function<void(std::optional<SSHError>)> m_onTransport;
    std::thread m_thread;
    std::atomic<bool> m_dead{false};
    std::atomic<bool> m_stopRequested{false};

    // Loop thread only.
    Phase m_phase = Phase::connecting;
    ssh_session_struct *m_session = nullptr;
    ssh_event_struct *m_event = nullptr;
    std::unique_ptr<ssh_counter_struct> m_socketCounter;
    std::unique_ptr<ssh_counter_struct> m_packetCounter;
    // The session's socket, read in large pieces; empty in a build without the read-ahead, where
    // nothing refers to its destructor (the deleter comes with it).
    std::unique_ptr<SocketReadAhead, void (*)(SocketReadAhead *)> m_readAhead{nullptr, nullptr};
    int m_socket = -1;     // the session's socket, as libssh knows it
    int m_socketHold = -1; // a duplicate of it, ours alone (see closeSocket)
    ssh_key_struct *m_offerKey = nullptr;
    std::optional<UserAuthDelegate::Offer> m_offer;
    std::optional<SSHError> m_fatal;
    std::map<quint64, std::unique_ptr<SSHChannelHandler>> m_handlers;
    std::map<int, FdWatch> m_fds;
    std::map<quint64, Listener> m_listeners;
    bool m_busy = false;
    bool m_stopping = false;
    std::optional<std::chrono::steady_clock::time_point> m_lastTyped;
    // The earliest `due` of work waiting quietly in the main-thread queue.
    std::optional<std::chrono::steady_clock::time_point> m_mainDue;
    uint64_t m_packetsAfterPoll = 0;
    // Reused every turn: the loop turns once per 4 KiB that libssh reads.
    std::deque<SSHTaskQueue::Task> m_turnTasks;
    std::vector<quint64> m_turnIds;
    std::vector<std::pair<int, short>> m_turnReady;
};

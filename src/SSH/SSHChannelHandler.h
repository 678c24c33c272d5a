#pragma once

#include "SSH/SSHError.h"

#include <QtGlobal>

#include <cstdint>
#include <memory>

struct ssh_channel_struct;
struct ssh_channel_callbacks_struct;
class SSHEventLoop;

// The I/O-thread side of one SSH channel: a command, a shell or a tunnel. The loop opens the channel
// once the login has succeeded, feeds the handler libssh's channel events and calls `service` on
// every turn while the channel is open. libssh may run the event callbacks (`data`, `serverEof`,
// `serverExitStatus`) inside any libssh call, so they only record and copy; everything that calls
// back into libssh happens in `opened`, `service`, `fdReady` and `ended`.
class SSHChannelHandler {
public:
    explicit SSHChannelHandler(quint64 id);
    virtual ~SSHChannelHandler();
    SSHChannelHandler(const SSHChannelHandler &) = delete;
    SSHChannelHandler &operator=(const SSHChannelHandler &) = delete;

    quint64 id() const { return m_id; }

    // Asks libssh for the channel (a session or a direct-tcpip channel); called again on every turn
    // while it answers SSH_AGAIN. Returns SSH_OK, SSH_AGAIN or SSH_ERROR.
    virtual int requestOpen(ssh_channel_struct *channel) = 0;
    // The channel is open.
    virtual void opened() = 0;
    // The channel will never open: the server refused it or the connection ended first.
    virtual void openFailed(const SSHError &error) = 0;
    // Once per loop turn while open: move data that can move now.
    virtual void service() {}
    // The channel is over (the server closed it, or the connection ended). Called once.
    virtual void ended() = 0;
    // Channel data; returns how many bytes were taken (the rest stays with libssh, which stops
    // widening the window until it is read: this is the back-pressure of every pump).
    virtual int data(const char *bytes, uint32_t size, bool isStderr) = 0;
    virtual void serverEof() {}
    virtual void serverExitStatus(int status) { Q_UNUSED(status) }
    // Nobody waits for this channel any more (its opening timed out, maybe just as it opened): drop
    // every callback into the caller, so nothing more reaches it.
    virtual void cancelled() {}
    // A file descriptor this handler watches is ready (see SSHEventLoop::setFdEvents).
    virtual void fdReady(int fd, short revents)
    {
        Q_UNUSED(fd)
        Q_UNUSED(revents)
    }

    bool isOpen() const { return m_state == State::open; }

protected:
    SSHEventLoop &loop() const { return *m_loop; }
    bool hasLoop() const { return m_loop != nullptr; }
    ssh_channel_struct *channel() const { return m_channel; }
    // Sends EOF and CLOSE; `ended` follows when the server answers with its CLOSE.
    void closeChannel();
    // Opens the channel's receive window to `size` bytes (see the .cpp for why). Bytes that libssh
    // still held are handed to `data`, which must take them all.
    void widenWindow(uint32_t size);
    bool closeRequested() const { return m_closeSent; }

private:
    friend class SSHEventLoop;
    friend struct SSHChannelCallbacks;
    enum class State { waitingForLogin, opening, open, ended };

    quint64 m_id;
    SSHEventLoop *m_loop = nullptr;
    ssh_channel_struct *m_channel = nullptr;
    State m_state = State::waitingForLogin;
    bool m_cancelled = false;
    bool m_closeSent = false;
    bool m_remoteClosed = false;
    std::unique_ptr<ssh_channel_callbacks_struct> m_callbacks;
};

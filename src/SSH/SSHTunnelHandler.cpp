#include "SSH/SSHTunnelHandler.h"

#include "SSH/SSHEventLoop.h"

#include <libssh/libssh.h>

#include <algorithm>
#include <array>

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// How much channel output one tunnel holds for a slow local reader before it stops taking more.
constexpr qsizetype kPendingLimit = 1 << 20;
// One socket read; the channel cuts it into packets.
constexpr size_t kReadSize = 64 * 1024;
} // namespace

void TunnelFailure::set(const SSHError &error)
{
    const std::lock_guard lock(m_mutex);
    m_error = error;
}

std::optional<SSHError> TunnelFailure::get() const
{
    const std::lock_guard lock(m_mutex);
    return m_error;
}

SSHTunnelHandler::SSHTunnelHandler(quint64 id, int fd, QString targetHost, int targetPort,
                                   std::shared_ptr<TunnelFailure> failure)
    : SSHChannelHandler(id)
    , m_fd(fd)
    , m_targetHost(targetHost.toUtf8())
    , m_targetPort(targetPort)
    , m_failure(std::move(failure))
{
}

SSHTunnelHandler::~SSHTunnelHandler() { closeSocket(); }

int SSHTunnelHandler::requestOpen(ssh_channel_struct *channel)
{
    // The originator is the same for every client, whatever its real source.
    return ssh_channel_open_forward(channel, m_targetHost.constData(), m_targetPort, "127.0.0.1", 0);
}

void SSHTunnelHandler::opened()
{
    loop().watchFd(m_fd, this);
    m_watched = true;
    updateInterest();
}

void SSHTunnelHandler::openFailed(const SSHError &error)
{
    // A connection that ended says why (a changed key, a refused login); one that stands refused
    // only this channel.
    if (m_failure)
        m_failure->set(hasLoop() && !loop().isDead()
                           ? SSHError::connectionFailed(QStringLiteral("Der Jump-Host erreicht %1:%2 nicht.")
                                                            .arg(QString::fromUtf8(m_targetHost))
                                                            .arg(m_targetPort))
                           : error);
    // The client sees its connection closed without data; the listener keeps accepting.
    closeSocket();
}

void SSHTunnelHandler::ended()
{
    pullBuffered();
    flushPending();
    closeSocket();
}

void SSHTunnelHandler::stop()
{
    closeChannel();
    closeSocket();
}

void SSHTunnelHandler::closeSocket()
{
    if (m_fd < 0)
        return;
    if (m_watched && hasLoop())
        loop().unwatchFd(m_fd);
    m_watched = false;
    ::close(m_fd);
    m_fd = -1;
    m_socketDone = true;
}

int SSHTunnelHandler::data(const char *bytes, uint32_t size, bool isStderr)
{
    Q_UNUSED(isStderr)
    if (m_fd < 0 || closeRequested())
        return int(size); // nobody to deliver to: drop
    qsizetype take = size;
    if (m_pending.size() - m_pendingOffset == 0) {
        const ssize_t sent = ::send(m_fd, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            m_socketDone = true;
            loop().markBusy();
            return int(size);
        }
        const qsizetype done = std::max<ssize_t>(sent, 0);
        bytes += done;
        size -= uint32_t(done);
        take = done;
    }
    const qsizetype room = kPendingLimit - (m_pending.size() - m_pendingOffset);
    const qsizetype keep = std::min<qsizetype>(room, size);
    if (keep > 0) {
        m_pending.append(bytes, keep);
        take += keep;
    }
    if (keep < qsizetype(size))
        m_throttled = true;
    if (m_pending.size() > m_pendingOffset)
        loop().markBusy(); // the socket needs POLLOUT before the next poll
    return int(take);
}

bool SSHTunnelHandler::flushPending()
{
    while (m_fd >= 0 && m_pendingOffset < m_pending.size()) {
        const ssize_t sent = ::send(m_fd, m_pending.constData() + m_pendingOffset, m_pending.size() - m_pendingOffset,
                                    MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return false;
            m_socketDone = true;
            return false;
        }
        m_pendingOffset += sent;
    }
    m_pending.clear();
    m_pendingOffset = 0;
    return true;
}

bool SSHTunnelHandler::pullBuffered()
{
    if (!channel())
        return false;
    bool pulled = false;
    std::array<char, kReadSize> buffer;
    for (int stream = 0; stream < 2; ++stream) {
        while (m_pending.size() - m_pendingOffset < kPendingLimit) {
            const int got = ssh_channel_read_nonblocking(channel(), buffer.data(), buffer.size(), stream);
            if (got <= 0)
                break;
            m_pending.append(buffer.data(), got);
            pulled = true;
        }
    }
    return pulled;
}

void SSHTunnelHandler::serverEof()
{
    m_serverEof = true;
    loop().markBusy();
}

void SSHTunnelHandler::passServerEof()
{
    if (!m_serverEof || m_eofPassed || m_fd < 0 || m_socketDone)
        return;
    // Whatever the server sent before its end still goes first, also what libssh holds back.
    do {
        if (!flushPending())
            return; // the socket is full: POLLOUT brings us back
    } while (pullBuffered());
    m_throttled = false;
    ::shutdown(m_fd, SHUT_WR);
    m_eofPassed = true;
}

void SSHTunnelHandler::readSocket()
{
    while (m_fd >= 0 && !m_socketDone && !closeRequested() && flushOutgoing()) {
        const uint32_t window = ssh_channel_window_size(channel());
        if (window == 0)
            return;
        m_outgoing.resize(qsizetype(std::min<size_t>(window, kReadSize)));
        const ssize_t got = ::recv(m_fd, m_outgoing.data(), std::size_t(m_outgoing.size()), MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            m_outgoing.resize(0); // keeps its capacity for the next read
            return;
        }
        if (got <= 0) {
            // The local side ended (or half-closed): the pair ends as a whole.
            m_outgoing.resize(0); // keeps its capacity for the next read
            m_socketDone = true;
            return;
        }
        m_outgoing.truncate(got);
        m_outgoingOffset = 0;
    }
}

bool SSHTunnelHandler::flushOutgoing()
{
    // libssh takes fewer bytes than asked while a key re-exchange runs (none at all, without an
    // error): the rest is kept and offered again on the next turn, never dropped, and the socket is
    // not read meanwhile.
    while (m_outgoingOffset < m_outgoing.size()) {
        const int written = ssh_channel_write(channel(), m_outgoing.constData() + m_outgoingOffset,
                                              uint32_t(m_outgoing.size() - m_outgoingOffset));
        if (written < 0) {
            m_socketDone = true;
            return false;
        }
        if (written == 0)
            return false;
        m_outgoingOffset += written;
    }
    m_outgoing.resize(0); // keeps its capacity for the next read
    m_outgoingOffset = 0;
    return true;
}

void SSHTunnelHandler::fdReady(int fd, short revents)
{
    Q_UNUSED(fd)
    if (revents & POLLOUT)
        flushPending();
    if (revents & (POLLIN | POLLHUP | POLLERR))
        readSocket();
    loop().markBusy();
}

void SSHTunnelHandler::service()
{
    if (m_socketDone) {
        closeChannel();
        closeSocket();
        return;
    }
    if (m_throttled && flushPending()) {
        m_throttled = false;
        pullBuffered();
        flushPending();
    }
    if (m_outgoingOffset < m_outgoing.size())
        readSocket();
    passServerEof();
    updateInterest();
}

void SSHTunnelHandler::updateInterest()
{
    if (!m_watched || m_fd < 0)
        return;
    short events = 0;
    if (!closeRequested() && ssh_channel_window_size(channel()) > 0 && m_outgoing.isEmpty())
        events |= POLLIN;
    if (m_pending.size() > m_pendingOffset)
        events |= POLLOUT;
    loop().setFdEvents(m_fd, events);
}

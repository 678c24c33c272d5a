#pragma once

#include "SSH/SSHChannelHandler.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

// Why a jump host's tunnel never carried the target's session (the jump host's own key or login
// was refused, or it cannot reach the target): the target reports it instead of the end of stream
// it sees. Set on the jump connection's thread before the tunnel's socket closes, read on the
// target's after.
class TunnelFailure {
public:
    void set(const SSHError &error);
    std::optional<SSHError> get() const;

private:
    mutable std::mutex m_mutex;
    std::optional<SSHError> m_error;
};

// Joins a local socket (a client accepted by a local forward, or our end of a jump host's
// socketpair) to a direct-tcpip channel. The socket is read only once the channel is open, so
// bytes a client sends early wait in the socket. Both directions are paced: the socket is read only
// as far as the channel's window allows, and channel data that the socket cannot take yet stays with
// libssh, whose window then stops growing. The server's end of stream becomes a shutdown of the
// socket's sending side once every byte before it is delivered, so a local reader sees its end
// (and a jump host's tunnelled session sees its target go) while the other direction stays open,
// as OpenSSH does. The local side ending, or the channel closing, ends both.
class SSHTunnelHandler final : public SSHChannelHandler {
public:
    SSHTunnelHandler(quint64 id, int fd, QString targetHost, int targetPort,
                     std::shared_ptr<TunnelFailure> failure = nullptr);
    ~SSHTunnelHandler() override;

    int requestOpen(ssh_channel_struct *channel) override;
    void opened() override;
    void openFailed(const SSHError &error) override;
    void service() override;
    void ended() override;
    int data(const char *bytes, uint32_t size, bool isStderr) override;
    void serverEof() override;
    void fdReady(int fd, short revents) override;

    // Ends the tunnel from our side (the owner let it go).
    void stop();

private:
    void readSocket();
    // Hands the socket bytes read last to the channel; false while some of them wait.
    bool flushOutgoing();
    bool flushPending();
    bool pullBuffered();
    void passServerEof();
    void updateInterest();
    void closeSocket();

    int m_fd;
    QByteArray m_targetHost;
    int m_targetPort;
    std::shared_ptr<TunnelFailure> m_failure;
    QByteArray m_pending; // channel bytes the socket has not taken yet
    qsizetype m_pendingOffset = 0;
    QByteArray m_outgoing; // socket bytes the channel has not taken yet
    qsizetype m_outgoingOffset = 0;
    bool m_socketDone = false; // the local side ended (EOF or error)
    bool m_throttled = false;  // libssh holds channel bytes we could not take
    bool m_watched = false;
    bool m_serverEof = false;  // the server sent its end of stream
    bool m_eofPassed = false;  // and the socket's sending side is shut
};

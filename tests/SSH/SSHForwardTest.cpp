/*
 * Opens local port forwards and jump-host routes over SSH servers started for the tests, and
 * checks what TCP clients and targets see at both ends. A client connects to the forward's local
 * port, the bytes travel through the SSH connection, and a small Qt server in this process answers
 * as the target. Those Qt servers and sockets live on the test's thread and work only while it
 * handles events, so the tests wait through Spin instead of blocking for long. The jump tests put
 * a second SSH server in front of the target and check its keys, its failures and its end
 * separately from the target's.
 */
#include "SSH/SSHTestSupport.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Echoes every byte back, for any number of clients.
class EchoServer {
public:
    // Port 0 lets the system choose a free port, which port() then reports.
    EchoServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            // One newConnection signal can stand for several waiting clients, so the queue is
            // emptied each time.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++m_accepted;
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->write(socket->readAll()); });
                // Frees a socket once its client has gone; otherwise it would stay until the
                // server, its parent, is destroyed.
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    int accepted() const { return m_accepted; }

private:
    QTcpServer m_server;
    int m_accepted = 0;
};

// connectToHost returns before the connection stands, and Qt keeps what is written until then, so
// a test can write straight after construction.
struct Client {
    explicit Client(quint16 port) { socket.connectToHost(QHostAddress::LocalHost, port); }
    QTcpSocket socket;
    QByteArray received;
    // Nothing collects incoming data by itself; a test has to call this before it looks at
    // received.
    void pump() { received += socket.readAll(); }
};

class SSHForwardTest : public SSHServerTest {};

TEST_F(SSHForwardTest, CarriesSeveralClientsBothWaysAndEndsWithTheConnection)
{
    EchoServer echo;
    SSHConnection &connection = connect();
    // Local port 0 asks for any free port, so the real one has to be read from the forward
    // afterwards.
    QPointer<LocalForward> forward = Spin::await(connection.startLocalForward(
        QStringLiteral("127.0.0.1"), 0, QStringLiteral("127.0.0.1"), echo.port()));
    ASSERT_TRUE(forward);
    EXPECT_NE(forward->localPort(), 0);
    EXPECT_EQ(forward->targetPort(), echo.port());

    // Each client writes at once, before its channel can be open: nothing is lost.
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<QByteArray> payloads;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<Client>(forward->localPort()));
        // Each client gets its own letter, leading digit and length (300,001, 300,002 and 300,003
        // bytes), so bytes that end up with the wrong client show in the comparison.
        QByteArray payload(300000 + i, char('a' + i));
        payload.prepend(QByteArray::number(i));
        payloads.push_back(payload);
        clients.back()->socket.write(payload);
    }
    // Waits for at least the full length; the comparison below then catches surplus bytes as well
    // as wrong ones.
    ASSERT_TRUE(Spin::until([&] {
        bool all = true;
        for (size_t i = 0; i < clients.size(); ++i) {
            // Kept out of the && below, so that a client still waiting for data does not stop the
            // later ones from being read.
            clients[i]->pump();
            all = all && clients[i]->received.size() >= payloads[i].size();
        }
        return all;
    }, 30000));
    for (size_t i = 0; i < clients.size(); ++i)
        EXPECT_EQ(clients[i]->received, payloads[i]) << i;
    // One connection to the target for each client, with none shared or opened twice.
    EXPECT_EQ(echo.accepted(), 3);

    // One client leaving does not disturb the others.
    clients[0]->socket.close();
    clients[1]->socket.write("again");
    // The echo follows the large payload already received, so only the end is compared.
    ASSERT_TRUE(Spin::until([&] {
        clients[1]->pump();
        return clients[1]->received.endsWith("again");
    }));

    // Closing the connection stops the forward and drops its clients, but the forward object has
    // to remain: its state and port are still asked for below.
    Spin::await(connection.close());
    EXPECT_FALSE(forward->isListening());
    EXPECT_TRUE(Spin::until([&] { return clients[1]->socket.state() == QAbstractSocket::UnconnectedState; }));
    Client late(forward->localPort());
    EXPECT_FALSE(late.socket.waitForConnected(2000) && late.socket.waitForReadyRead(500));
}

TEST_F(SSHForwardTest, StoppedForwardRefusesNewClients)
{
    EchoServer echo;
    SSHConnection &connection = connect();
    LocalForward *forward = Spin::await(connection.startLocalForward(QStringLiteral("localhost"), 0,
                                                                     QStringLiteral("127.0.0.1"), echo.port()));
    // Read while the forward still listens, because the checks after close() need the number.
    const quint16 port = forward->localPort();
    forward->close();
    // The forward reports its new state at once, even though the port itself may stay open for a
    // moment.
    EXPECT_FALSE(forward->isListening());
    // The connection's thread takes the port away on its next turn.
    EXPECT_TRUE(Spin::until(
        [port] {
            // A fresh socket for each attempt; the wait ends with the first attempt that gets no
            // connection.
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            return !socket.waitForConnected(1000);
        },
        3000));

    // Only loopback is offered, and the target port must be a port.
    EXPECT_THROW(Spin::await(connection.startLocalForward(QStringLiteral("0.0.0.0"), 0, QStringLiteral("h"), 80)),
                 SSHError);
    // Port 0 means "any free port" on the local side but is refused as a target.
    EXPECT_THROW(Spin::await(connection.startLocalForward(QStringLiteral("127.0.0.1"), 0, QStringLiteral("h"), 0)),
                 SSHError);
    // A port already taken is the network layer's failure.
    QTcpServer taken;
    // Holds its port until the end of the test, so the forward cannot have it.
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    EXPECT_THROW(Spin::await(connection.startLocalForward(QStringLiteral("127.0.0.1"), taken.serverPort(),
                                                          QStringLiteral("127.0.0.1"), echo.port())),
                 SSHError);
}

TEST_F(SSHForwardTest, ServerRefusingForwardingClosesEachClientAndKeepsListening)
{
    EchoServer echo;
    SshServer strict({.extraConfig = {QStringLiteral("AllowTcpForwarding no")}});
    QString error;
    ASSERT_TRUE(strict.start(&error)) << error.toStdString();
    SSHConnection &connection = connect(passwordCredentials(strict));
    // Starting the forward succeeds even on this server. The refusal comes when a client arrives
    // and a channel to the target is requested.
    LocalForward *forward = Spin::await(connection.startLocalForward(QStringLiteral("127.0.0.1"), 0,
                                                                     QStringLiteral("127.0.0.1"), echo.port()));
    // The second round shows that the first refusal did not stop the listener.
    for (int i = 0; i < 2; ++i) {
        Client client(forward->localPort());
        // The local port accepts the client before the server has been asked, so connecting works
        // and the refusal shows as a close without data.
        ASSERT_TRUE(client.socket.waitForConnected(5000));
        client.socket.write("hello");
        EXPECT_TRUE(Spin::until([&] { return client.socket.state() == QAbstractSocket::UnconnectedState; }));
        client.pump();
        EXPECT_TRUE(client.received.isEmpty());
    }
    EXPECT_TRUE(forward->isListening());
    EXPECT_EQ(echo.accepted(), 0);
}

// A target that speaks first and then ends its sending side, as an HTTP/1.0 server or `nc -N` does,
// and records what still reaches it afterwards.
class HalfClosingServer {
public:
    explicit HalfClosingServer(QByteArray reply)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this, reply] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->write(reply);
                // Qt buffers writes, so the reply has to leave before the sending side is shut
                // down; anything still in the buffer would be lost.
                socket->waitForBytesWritten(5000);
                ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
                // Shutting down the sending side leaves reading open, so later bytes from the
                // client still arrive here.
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { m_received += socket->readAll(); });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    const QByteArray &received() const { return m_received; }

private:
    QTcpServer m_server;
    QByteArray m_received;
};

TEST_F(SSHForwardTest, TargetsEndReachesTheClientWhileTheClientCanStillSend)
{
    HalfClosingServer target("HTTP/1.0 200 OK\r\n\r\nbody");
    SSHConnection &connection = connect();
    LocalForward *forward = Spin::await(connection.startLocalForward(QStringLiteral("127.0.0.1"), 0,
                                                                     QStringLiteral("127.0.0.1"), target.port()));
    // A plain socket: Qt's would close itself at the end of the stream.
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(forward->localPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes this connect as soon as the port is listening, so blocking here does
    // not depend on the event loop.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::fcntl(client, F_SETFL, O_NONBLOCK);

    // The client reads to the end of the stream, as HTTP/1.0 clients and `nc` do.
    QByteArray received;
    bool ended = false;
    Spin::until([&] {
        char buffer[4096];
        // A result of 0 is the end of the stream, and a negative one usually means that nothing
        // has arrived yet. The socket is non-blocking because the target runs on this same thread:
        // a blocking recv would keep it from ever answering.
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got > 0)
            received.append(buffer, got);
        ended = got == 0;
        return ended;
    }, 5000);
    EXPECT_TRUE(ended) << "the client never saw the target's end";
    EXPECT_EQ(received, "HTTP/1.0 200 OK\r\n\r\nbody");

    // Its own direction is still open.
    ASSERT_EQ(::send(client, "late", 4, MSG_NOSIGNAL), 4);
    // "late" was sent after the target's end had reached the client, so its arrival proves that
    // the two directions close separately.
    EXPECT_TRUE(Spin::until([&] { return target.received() == "late"; }, 5000)) << target.received().toStdString();
    ::close(client);
}

class SSHJumpTest : public SSHServerTest {
protected:
    // Connects to the fixture's server by way of jump, with one key store for both hosts. The
    // fixture owns the connection through a unique_ptr, so the reference stays valid when more
    // connections are added. connect() can succeed before the target has been reached; such a
    // failure comes out of the first command or shell.
    SSHConnection &connectThroughJump(SshServer &jump, const QString &jumpPassword = SshServer::password())
    {
        SSHConnection::ProxyJump proxy{passwordCredentials(jump, jumpPassword), m_knownHosts};
        m_connections.push_back(std::make_unique<SSHConnection>(passwordCredentials(m_server), m_knownHosts, proxy));
        SSHConnection &connection = *m_connections.back();
        Spin::await(connection.connect());
        return connection;
    }
};

TEST_F(SSHJumpTest, ReachesTheTargetAndPinsEachKeyUnderItsOwnHostAndPort)
{
    SshServer jump;
    QString error;
    ASSERT_TRUE(jump.start(&error)) << error.toStdString();
    SSHConnection &connection = connectThroughJump(jump);
    EXPECT_EQ(run(connection, QStringLiteral("echo through")).standardOutput, "through\n");
    ASSERT_TRUE(connection.jumpConnection());
    EXPECT_TRUE(connection.jumpConnection()->isActive());
    // Two servers on one host differ only by port, so a pin stored by host name alone would mix up
    // their keys.
    EXPECT_EQ(m_knownHosts->pinnedFingerprint(m_server.host(), m_server.port()), m_server.hostKeyFingerprint());
    EXPECT_EQ(m_knownHosts->pinnedFingerprint(jump.host(), jump.port()), jump.hostKeyFingerprint());

    // Bulk data and a shell go through the tunnel as well.
    const QByteArray bytes(2 * 1024 * 1024 + 5, 'j');
    const QString dir = m_server.makeRemoteDir();
    Spin::await(connection.upload(bytes, dir + QStringLiteral("/j"), [](qint64) {}));
    EXPECT_EQ(Spin::await(connection.download(dir + QStringLiteral("/j"))), bytes);

    Spin::await(connection.close());
    // Closing the connection to the target also gives up the one to the jump host.
    EXPECT_FALSE(connection.jumpConnection());
}

// A jump host that renews its keys every few kilobytes holds the tunnel's writes back for a moment
// each time: every byte still arrives, in order, both ways.
TEST_F(SSHJumpTest, KeyRenewalsAtTheJumpHostLoseNoTunnelByte)
{
    // 4 MiB is 128 times this limit, so an upload and a download meet many renewals.
    SshServer jump({.extraConfig = {QStringLiteral("RekeyLimit 32K")}});
    QString error;
    ASSERT_TRUE(jump.start(&error)) << error.toStdString();
    SSHConnection &connection = connectThroughJump(jump);
    QByteArray bytes;
    // The text counts up, "0 1 2 3 ...", so a lost, repeated or swapped piece changes it; a run of
    // equal bytes would hide a swap.
    for (int i = 0; bytes.size() < 4 * 1024 * 1024; ++i)
        bytes += QByteArray::number(i) + ' ';
    const QString dir = m_server.makeRemoteDir();
    Spin::await(connection.upload(bytes, dir + QStringLiteral("/r"), [](qint64) {}));
    EXPECT_EQ(Spin::await(connection.download(dir + QStringLiteral("/r"))), bytes);
    EXPECT_TRUE(connection.isActive());
}

// The target's end must show within seconds through a jump host, as on a direct connection, not only
// when a keepalive finds it.
TEST_F(SSHJumpTest, DeadTargetEndsTheShellAsOnADirectConnection)
{
    SshServer jump;
    QString error;
    ASSERT_TRUE(jump.start(&error)) << error.toStdString();
    // Both routes lead to the same target server, so a single drop ends both and the two can be
    // compared.
    const struct {
        const char *name;
        SSHConnection *connection;
    } routes[] = {
        {"direct", &connect()},
        {"through the jump host", &connectThroughJump(jump)},
    };
    std::vector<std::shared_ptr<PTYSession>> shells;
    // Counts calls instead of setting a flag, so a shell that reports its end twice before the
    // check does not pass.
    std::vector<int> ended(std::size(routes), 0);
    for (size_t i = 0; i < std::size(routes); ++i) {
        shells.push_back(Spin::await(routes[i].connection->openShell(QStringLiteral("xterm"), 80, 24)));
        shells.back()->onClosed = [&ended, i] { ++ended[i]; };
    }
    // Ends the sessions on the target only; the jump host is a separate server and keeps its own.
    m_server.dropSessions();
    QElapsedTimer clock;
    clock.start();
    for (size_t i = 0; i < std::size(routes); ++i) {
        SCOPED_TRACE(routes[i].name);
        EXPECT_TRUE(Spin::until([&] { return ended[i] == 1; }, 3000));
        EXPECT_FALSE(routes[i].connection->isActive());
    }
    // The clock covers both routes together, which is stricter than the 3 seconds each wait allows
    // by itself.
    EXPECT_LT(clock.elapsed(), 3000);
    // The jump host itself lives on.
    EXPECT_TRUE(routes[1].connection->jumpConnection()->isActive());
}

TEST_F(SSHJumpTest, JumpHostThatCannotForwardFailsTheTarget)
{
    SshServer jump({.extraConfig = {QStringLiteral("AllowTcpForwarding no")}});
    QString error;
    ASSERT_TRUE(jump.start(&error)) << error.toStdString();
    // Outside the try block because this has to succeed: the login at the jump host works, and
    // only the way onward is refused.
    SSHConnection &connection = connectThroughJump(jump);
    try {
        run(connection, QStringLiteral("true"));
        FAIL() << "the target was reached";
    } catch (const SSHError &failure) {
        EXPECT_EQ(failure.kind(), SSHError::Kind::connectionFailed) << failure.description().toStdString();
    }
    // The target was never reached, so no key of its may have been pinned.
    EXPECT_FALSE(m_knownHosts->pinnedFingerprint(m_server.host(), m_server.port()));
}

TEST_F(SSHJumpTest, UnreachableJumpHostFailsConnect)
{
    SshServer jump;
    QString error;
    ASSERT_TRUE(jump.start(&error)) << error.toStdString();
    // Started and then stopped, so the credentials point to a port that nobody is expected to
    // answer.
    jump.stop();
    SSHConnection::ProxyJump proxy{passwordCredentials(jump), m_knownHosts};
    SSHConnection connection(passwordCredentials(m_server), m_knownHosts, proxy);
    EXPECT_THROW(Spin::await(connection.connect()), SSHError);
    // A failed connect leaves neither a jump connection nor a channel behind, and close() still
    // has to finish normally.
    EXPECT_FALSE(connection.jumpConnection());
    EXPECT_FALSE(connection.hasChannel());
    Spin::await(connection.close());
}

// The jump host ends the connection as soon as it refuses the login, and with it the route: the
// target's shell fails at once rather than after the channel-open time-out.
TEST_F(SSHJumpTest, RefusedLoginAtTheJumpHostFailsAtOnce)
{
    SshServer jump;
    QString error;
    ASSERT_TRUE(jump.start(&error)) << error.toStdString();
    QElapsedTimer clock;
    clock.start();
    // The refusal may come out of connect() or of openShell(), depending on which notices it
    // first, so both are inside the try block.
    try {
        SSHConnection &connection = connectThroughJump(jump, QStringLiteral("wrong"));
        // The 40-second wait is far longer than the 10 seconds allowed below, so a slow failure is
        // still caught and measured.
        Spin::await(connection.openShell(QStringLiteral("xterm"), 80, 24), 40000);
        FAIL() << "a shell opened without the jump host's login";
    } catch (const SSHError &failure) {
        // Which error arrives is left open; it just must not be the one for a channel that timed
        // out.
        EXPECT_NE(failure, SSHError::channelOpenTimedOut());
    }
    EXPECT_LT(clock.elapsed(), 10000);
}

} // namespace

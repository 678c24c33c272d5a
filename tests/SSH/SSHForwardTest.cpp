#include "SSH/SSHTestSupport.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

// Echoes every byte back, for any number of clients.
class EchoServer {
public:
    EchoServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++m_accepted;
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->write(socket->readAll()); });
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

struct Client {
    explicit Client(quint16 port) { socket.connectToHost(QHostAddress::LocalHost, port); }
    QTcpSocket socket;
    QByteArray received;
    void pump() { received += socket.readAll(); }
};

class SSHForwardTest : public SSHServerTest {};

TEST_F(SSHForwardTest, CarriesSeveralClientsBothWaysAndEndsWithTheConnection)
{
    EchoServer echo;
    SSHConnection &connection = connect();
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
        QByteArray payload(300000 + i, char('a' + i));
        payload.prepend(QByteArray::number(i));
        payloads.push_back(payload);
        clients.back()->socket.write(payload);
    }
    ASSERT_TRUE(Spin::until([&] {
        bool all = true;
        for (size_t i = 0; i < clients.size(); ++i) {
            clients[i]->pump();
            all = all && clients[i]->received.size() >= payloads[i].size();
        }
        return all;
    }, 30000));
    for (size_t i = 0; i < clients.size(); ++i)
        EXPECT_EQ(clients[i]->received, payloads[i]) << i;
    EXPECT_EQ(echo.accepted(), 3);

    // One client leaving does not disturb the others.
    clients[0]->socket.close();
    clients[1]->socket.write("again");
    ASSERT_TRUE(Spin::until([&] {
        clients[1]->pump();
        return clients[1]->received.endsWith("again");
    }));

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
    const quint16 port = forward->localPort();
    forward->close();
    EXPECT_FALSE(forward->isListening());
    Spin::wait(200);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_FALSE(socket.waitForConnected(1000));

    // Only loopback is offered, and the target port must be a port.
    EXPECT_THROW(Spin::await(connection.startLocalForward(QStringLiteral("0.0.0.0"), 0, QStringLiteral("h"), 80)),
                 SSHError);
    EXPECT_THROW(Spin::await(connection.startLocalForward(QStringLiteral("127.0.0.1"), 0, QStringLiteral("h"), 0)),
                 SSHError);
    // A port already taken is the network layer's failure.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    EXPECT_THROW(Spin::await(connection.startLocalForward(QStringLiteral("127.0.0.1"), taken.serverPort(),
                                                          QStringLiteral("127.0.0.1"), echo.port())),
                 SSHError);
}

TEST_F(SSHForwardTest, ServerRefusingForwardingClosesEachClientAndKeepsListening)
{
    EchoServer echo;
    SshServer strict({QStringList{QStringLiteral("AllowTcpForwarding no")}});
    QString error;
    ASSERT_TRUE(strict.start(&error)) << error.toStdString();
    SSHConnection &connection = connect(passwordCredentials(strict));
    LocalForward *forward = Spin::await(connection.startLocalForward(QStringLiteral("127.0.0.1"), 0,
                                                                     QStringLiteral("127.0.0.1"), echo.port()));
    for (int i = 0; i < 2; ++i) {
        Client client(forward->localPort());
        ASSERT_TRUE(client.socket.waitForConnected(5000));
        client.socket.write("hello");
        EXPECT_TRUE(Spin::until([&] { return client.socket.state() == QAbstractSocket::UnconnectedState; }));
        client.pump();
        EXPECT_TRUE(client.received.isEmpty());
    }
    EXPECT_TRUE(forward->isListening());
    EXPECT_EQ(echo.accepted(), 0);
}

class SSHJumpTest : public SSHServerTest {
protected:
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
    EXPECT_EQ(m_knownHosts->pinnedFingerprint(m_server.host(), m_server.port()), m_server.hostKeyFingerprint());
    EXPECT_EQ(m_knownHosts->pinnedFingerprint(jump.host(), jump.port()), jump.hostKeyFingerprint());

    // Bulk data and a shell go through the tunnel as well.
    const QByteArray bytes(2 * 1024 * 1024 + 5, 'j');
    const QString dir = m_server.makeRemoteDir();
    Spin::await(connection.upload(bytes, dir + QStringLiteral("/j"), [](qint64) {}));
    EXPECT_EQ(Spin::await(connection.download(dir + QStringLiteral("/j"))), bytes);

    Spin::await(connection.close());
    EXPECT_FALSE(connection.jumpConnection());
}

TEST_F(SSHJumpTest, JumpHostThatCannotForwardFailsTheTarget)
{
    SshServer jump({QStringList{QStringLiteral("AllowTcpForwarding no")}});
    QString error;
    ASSERT_TRUE(jump.start(&error)) << error.toStdString();
    SSHConnection &connection = connectThroughJump(jump);
    try {
        run(connection, QStringLiteral("true"));
        FAIL() << "the target was reached";
    } catch (const SSHError &failure) {
        EXPECT_EQ(failure.kind(), SSHError::Kind::connectionFailed) << failure.description().toStdString();
    }
    EXPECT_FALSE(m_knownHosts->pinnedFingerprint(m_server.host(), m_server.port()));
}

TEST_F(SSHJumpTest, UnreachableJumpHostFailsConnect)
{
    SshServer jump;
    QString error;
    ASSERT_TRUE(jump.start(&error)) << error.toStdString();
    jump.stop();
    SSHConnection::ProxyJump proxy{passwordCredentials(jump), m_knownHosts};
    SSHConnection connection(passwordCredentials(m_server), m_knownHosts, proxy);
    EXPECT_THROW(Spin::await(connection.connect()), SSHError);
    EXPECT_FALSE(connection.jumpConnection());
    EXPECT_FALSE(connection.hasChannel());
    Spin::await(connection.close());
}

TEST_F(SSHJumpTest, RefusedLoginAtTheJumpHostShowsTheChannelOpenTimeOut)
{
    SshServer jump;
    QString error;
    ASSERT_TRUE(jump.start(&error)) << error.toStdString();
    SSHConnection &connection = connectThroughJump(jump, QStringLiteral("wrong"));
    try {
        Spin::await(connection.openShell(QStringLiteral("xterm"), 80, 24), 40000);
        FAIL() << "a shell opened without the jump host's login";
    } catch (const SSHError &failure) {
        EXPECT_EQ(failure, SSHError::channelOpenTimedOut());
    }
}

} // namespace

#include "SSH/SSHTestSupport.h"
#include "fixtures/StartPeer.h"

LogCapture *LogCapture::s_current = nullptr;

LogCapture::LogCapture()
{
    s_current = this;
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    s_current = nullptr;
}

void LogCapture::handler(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (LogCapture *capture = s_current) {
        std::lock_guard guard(capture->m_lock);
        capture->m_lines.append(message);
    }
}

QStringList LogCapture::lines() const
{
    std::lock_guard guard(m_lock);
    return m_lines;
}

QStringList LogCapture::linesStartingWith(const QString &prefix) const
{
    QStringList found;
    for (const QString &line : lines())
        if (line.startsWith(prefix))
            found.append(line);
    return found;
}

void SSHServerTest::SetUp()
{
    QV_START_PEER_OR_SKIP(m_server);
    ASSERT_TRUE(m_local.isValid());
    m_knownHosts = std::make_shared<KnownHostsStore>(m_local.filePath(QStringLiteral("known_hosts.json")));
}

void SSHServerTest::TearDown()
{
    for (auto &connection : m_connections)
        Spin::await(connection->close(), 10000);
    m_connections.clear();
}

SSHCredentials SSHServerTest::passwordCredentials(const SshServer &server, const QString &password) const
{
    return SSHCredentials{server.host(), server.port(), SshServer::user(), SSHAuthMethod::password(password)};
}

SSHConnection &SSHServerTest::connect(const SSHCredentials &credentials)
{
    m_connections.push_back(std::make_unique<SSHConnection>(credentials, m_knownHosts));
    SSHConnection &connection = *m_connections.back();
    Spin::await(connection.connect());
    return connection;
}

SSHCommandResult SSHServerTest::run(SSHConnection &connection, const QString &command)
{
    return Spin::await(connection.exec(command));
}

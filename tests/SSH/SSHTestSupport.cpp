/*
 * Captures Qt log output and gives SSH tests a live server to connect to. The capture installs
 * itself as the process-wide message handler and gathers lines under a lock until it is destroyed.
 * The fixture starts the server and opens the known-hosts store before a test, keeps the
 * connections made during it in one list, and closes them in TearDown. Asynchronous calls are
 * awaited, so tests read as sequential code.
 */
#include "SSH/SSHTestSupport.h"

#include "fixtures/StartPeer.h"

#include <QCryptographicHash>
#include <QFile>

LogCapture *LogCapture::s_current = nullptr;

LogCapture::LogCapture()
{
    // Set before the handler goes in, so the first message already finds its capture.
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
        // Stored only, not passed on to the previous handler.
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
    // lines() returns a copy, so this loop runs without the lock.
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
    // Stored before the login is awaited, so TearDown closes it even if that throws. The reference
    // returned is to the heap object and survives growth of the vector.
    m_connections.push_back(std::make_unique<SSHConnection>(credentials, m_knownHosts));
    SSHConnection &connection = *m_connections.back();
    Spin::await(connection.connect());
    return connection;
}

SSHCommandResult SSHServerTest::run(SSHConnection &connection, const QString &command)
{
    return Spin::await(connection.exec(command));
}

QString SSHServerTest::makeRandomRemoteFile(qint64 size, QByteArray *digest)
{
    const QString path = m_server.makeRemoteDir() + QStringLiteral("/random");
    // sha256sum prints 64 hex digits and then a name, hence the cut to 64 below.
    const SshServer::Result made =
        m_server.run(QStringLiteral("head -c %1 /dev/urandom > '%2' && sha256sum < '%2'").arg(size).arg(path));
    EXPECT_EQ(made.exitCode, 0) << made.err.toStdString();
    *digest = made.out.left(64);
    return path;
}

QByteArray SSHServerTest::sha256Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result().toHex();
}

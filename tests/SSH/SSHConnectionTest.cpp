#include "SSH/LoginRefusal.h"
#include "SSH/RemoteCommand.h"
#include "SSH/SSHKeyManager.h"
#include "SSH/SSHTestSupport.h"
#include "fixtures/StartPeer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

class SSHConnectionTest : public SSHServerTest {};

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Each method logs in with the profile's one credential as the only login request: a "none" request
// first would let a server that accepts it log in without that credential.
TEST_F(SSHConnectionTest, PasswordAndKeysLogIn)
{
    SshServer server({.extraConfig = {QStringLiteral("LogLevel DEBUG1")}, .keepLog = true});
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    // A P-256 key of our own beside the fixture's Ed25519 client key.
    const QString ecdsaPath = m_local.filePath(QStringLiteral("p256"));
    QProcess keygen;
    keygen.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ecdsa"),
                                                QStringLiteral("-b"), QStringLiteral("256"), QStringLiteral("-N"),
                                                QString(), QStringLiteral("-f"), ecdsaPath});
    ASSERT_TRUE(keygen.waitForFinished(10000));
    server.authorizeKey(readText(ecdsaPath + QStringLiteral(".pub")).trimmed());

    const SSHPrivateKey ed25519 = SSHKeyManager::importPrivateKey(readText(server.clientKeyPath()));
    ASSERT_EQ(ed25519.kind, SSHPrivateKey::Kind::Ed25519);
    const SSHPrivateKey p256 = SSHKeyManager::importPrivateKey(readText(ecdsaPath));

    const struct {
        const char *name;
        SSHAuthMethod auth;
    } methods[] = {
        {"password", SSHAuthMethod::password(SshServer::password())},
        {"raw ed25519 seed", SSHAuthMethod::ed25519Raw(ed25519.secret)},
        {"parsed p-256 key", SSHAuthMethod::privateKey(p256)},
    };
    for (const auto &method : methods) {
        SCOPED_TRACE(method.name);
        SSHConnection &connection = connect({server.host(), server.port(), SshServer::user(), method.auth});
        const SSHCommandResult who = run(connection, QStringLiteral("id -un"));
        EXPECT_EQ(who.exitStatus, 0);
        EXPECT_EQ(who.standardOutput, SshServer::user().toUtf8() + '\n');
        EXPECT_TRUE(connection.isActive());
    }
    QStringList requested;
    const QRegularExpression request(QStringLiteral("userauth-request for user \\S+ service ssh-connection method (\\S+)"));
    for (auto it = request.globalMatch(server.log()); it.hasNext();)
        requested << it.next().captured(1);
    EXPECT_EQ(requested, (QStringList{QStringLiteral("password"), QStringLiteral("publickey"), QStringLiteral("publickey")}));
}

// A refused login ends the connection at once: the command waiting for it fails with the refusal,
// which names the user, long before the channel-open time-out, and never runs.
TEST_F(SSHConnectionTest, RefusedLoginFailsAtOnceNamingTheUser)
{
    SSHConnection &connection = connect(passwordCredentials(m_server, QStringLiteral("wrong")));
    QElapsedTimer clock;
    clock.start();
    try {
        run(connection, QStringLiteral("touch should-never-run"));
        FAIL() << "the command ran without a login";
    } catch (const SSHError &error) {
        EXPECT_EQ(error, LoginRefusal::error(SshServer::user()));
        EXPECT_TRUE(LoginRefusal::is(error));
        EXPECT_EQ(error.description(), QStringLiteral("Anmeldung als „%1“ abgelehnt.").arg(SshServer::user()));
    }
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_FALSE(connection.isActive());
    EXPECT_NE(m_server.run(QStringLiteral("ls ~/should-never-run")).exitCode, 0);
}

// A server that does not offer the profile's way of logging in at all (only keyboard-interactive,
// only keys) is told apart from a wrong password: the refusal names what the server offers.
TEST_F(SSHConnectionTest, ARefusalNamesTheMethodsWhenTheServerOffersNoneOfTheProfiles)
{
    const QString user = SshServer::user();
    const struct {
        const char *name;
        QStringList config;
        QString description;
    } cases[] = {
        {"keyboard-interactive only",
         {QStringLiteral("PasswordAuthentication no"), QStringLiteral("PubkeyAuthentication no"),
          QStringLiteral("KbdInteractiveAuthentication yes")},
         QStringLiteral("Anmeldung als „%1“ abgelehnt: Der Server bietet keine Anmeldung per Passwort an, nur per "
                        "Tastatureingabe (keyboard-interactive).")
             .arg(user)},
        {"keys only",
         {QStringLiteral("PasswordAuthentication no")},
         QStringLiteral("Anmeldung als „%1“ abgelehnt: Der Server bietet keine Anmeldung per Passwort an, nur per "
                        "Schlüssel.")
             .arg(user)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SshServer server({.extraConfig = c.config});
        QV_START_PEER_OR_SKIP(server);
        SSHConnection connection(passwordCredentials(server), m_knownHosts);
        Spin::await(connection.connect());
        try {
            run(connection, QStringLiteral("true"));
            ADD_FAILURE() << "a command ran";
        } catch (const SSHError &error) {
            EXPECT_EQ(error.description(), c.description);
            EXPECT_TRUE(LoginRefusal::is(error));
            EXPECT_TRUE(LoginRefusal::namesMissingMethod(error.description()));
        }
        Spin::await(connection.close());
    }
    EXPECT_FALSE(LoginRefusal::namesMissingMethod(LoginRefusal::error(user).description()));
}

TEST_F(SSHConnectionTest, HostKeyIsPinnedRefusedWhenChangedAndPinnedAgainAfterReset)
{
    run(connect(), QStringLiteral("true"));
    EXPECT_EQ(m_knownHosts->pinnedFingerprint(m_server.host(), m_server.port()), m_server.hostKeyFingerprint());

    const QString oldFingerprint = m_server.hostKeyFingerprint();
    ASSERT_TRUE(m_server.restartWithNewHostKey());
    LogCapture log;
    SSHConnection &changed = connect();
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            run(changed, QStringLiteral("true"));
            FAIL() << "a changed host key was accepted";
        } catch (const SSHError &error) {
            ASSERT_EQ(error.kind(), SSHError::Kind::hostKeyChanged) << error.description().toStdString();
            EXPECT_TRUE(error.description().startsWith(QStringLiteral("⚠️ HOST-KEY VON 127.0.0.1:%1 HAT SICH GEÄNDERT")
                                                           .arg(m_server.port())));
            EXPECT_EQ(error.pinned(), oldFingerprint);
            EXPECT_EQ(error.presented(), m_server.hostKeyFingerprint());
        }
    }
    EXPECT_FALSE(changed.isActive());
    const QStringList lines = log.linesStartingWith(QStringLiteral("quorvane SSH pipeline error: "));
    ASSERT_EQ(lines.size(), 1) << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines.first().contains(QStringLiteral("hostKeyChanged")));
    EXPECT_EQ(m_knownHosts->pinnedFingerprint(m_server.host(), m_server.port()), oldFingerprint);

    m_knownHosts->forget(m_server.host(), m_server.port());
    EXPECT_EQ(run(connect(), QStringLiteral("echo ok")).standardOutput, QByteArray("ok\n"));
    EXPECT_EQ(m_knownHosts->pinnedFingerprint(m_server.host(), m_server.port()), m_server.hostKeyFingerprint());
}

TEST_F(SSHConnectionTest, GoneVerifierRejectsTheKey)
{
    auto verifier = std::make_shared<KnownHostsStore>(m_local.filePath(QStringLiteral("other.json")));
    m_connections.push_back(std::make_unique<SSHConnection>(passwordCredentials(m_server), verifier));
    SSHConnection &connection = *m_connections.back();
    verifier.reset();
    Spin::await(connection.connect());
    try {
        run(connection, QStringLiteral("true"));
        FAIL() << "a key was accepted without a verifier";
    } catch (const SSHError &error) {
        EXPECT_EQ(error.description(), QStringLiteral("Host-Key abgelehnt."));
    }
}

TEST_F(SSHConnectionTest, CommandsReportStatusOutputAndInput)
{
    SSHConnection &connection = connect();
    EXPECT_EQ(run(connection, QStringLiteral("exit 0")).exitStatus, 0);

    const SSHCommandResult three = run(connection, QStringLiteral("echo out; echo err >&2; exit 3"));
    EXPECT_EQ(three.exitStatus, 3);
    EXPECT_EQ(three.standardOutput, QByteArray("out\n"));
    EXPECT_EQ(three.standardError, QByteArray("err\n"));

    // OpenSSH sends EOF before the exit status after large output: the status still counts.
    const SSHCommandResult large = run(connection, QStringLiteral("head -c 5000000 /dev/zero; exit 5"));
    EXPECT_EQ(large.exitStatus, 5);
    EXPECT_EQ(large.standardOutput.size(), 5000000);

    // Standard error keeps its last 64 KiB, from a character on: its end says why a command failed.
    const SSHCommandResult noisy = run(connection, QStringLiteral("for i in $(seq 20000); do echo \"Wärnung $i\"; done >&2; "
                                                                  "echo last words >&2; exit 4"));
    EXPECT_EQ(noisy.exitStatus, 4);
    EXPECT_LE(noisy.standardError.size(), SSHCommandResult::standardErrorLimit);
    EXPECT_GT(noisy.standardError.size(), SSHCommandResult::standardErrorLimit - 4);
    EXPECT_TRUE(noisy.standardError.endsWith("Wärnung 20000\nlast words\n"));
    EXPECT_TRUE(QString::fromUtf8(noisy.standardError).isValidUtf16());
    EXPECT_FALSE(QString::fromUtf8(noisy.standardError).contains(QChar::ReplacementCharacter));

    // Standard input is written once and then closed; without any, the command sees its end at once.
    EXPECT_EQ(Spin::await(connection.exec(QStringLiteral("cat"), QByteArray("piped"))).standardOutput, "piped");
    EXPECT_EQ(Spin::await(connection.exec(QStringLiteral("wc -c"), QByteArray())).standardOutput.trimmed(), "0");
    EXPECT_EQ(run(connection, QStringLiteral("wc -c")).standardOutput.trimmed(), "0");

    // A script longer than one request can carry fails before anything is sent.
    try {
        run(connection, QStringLiteral("echo ") + RemoteCommand::shellQuote(QString(40000, u'\'')));
        ADD_FAILURE() << "a script of 160 KiB went out";
    } catch (const SSHError &error) {
        EXPECT_EQ(
            error.description(),
            QStringLiteral("Befehl fehlgeschlagen (exit -1): Der Befehl ist zu lang für eine Anfrage an den Server."));
    }

    // Several commands run at once, each on its own channel.
    auto a = connection.exec(QStringLiteral("sleep 0.3; echo a"));
    auto b = connection.exec(QStringLiteral("echo b"));
    EXPECT_EQ(Spin::await(std::move(b)).standardOutput, "b\n");
    EXPECT_EQ(Spin::await(std::move(a)).standardOutput, "a\n");
}

// Whatever language the account's login shell reads, a command is a POSIX script that sh runs
// ($0 says who): sh syntax that fish and tcsh reject, its output, status and standard input.
TEST_F(SSHConnectionTest, EveryLoginShellHandsTheCommandToSh)
{
    for (const char *shell : {"/bin/bash", "/bin/dash", "/usr/bin/zsh", "/usr/bin/fish", "/usr/bin/tcsh"}) {
        SCOPED_TRACE(shell);
        if (!QFile::exists(QString::fromLatin1(shell))) {
            ADD_FAILURE() << shell << " is not installed (scripts/bootstrap)";
            continue;
        }
        // bash is the test user's own shell.
        SshServer server({.loginShell = shell == QLatin1String("/bin/bash") ? QString() : QString::fromLatin1(shell)});
        QString error;
        ASSERT_TRUE(server.start(&error)) << error.toStdString();
        SSHConnection &connection =
            connect({server.host(), server.port(), server.loginUser(), SSHAuthMethod::password(SshServer::password())});
        const SSHCommandResult result =
            run(connection, QStringLiteral("f='it'\\''s'; echo \"$f\" \"$0\" !!; echo %s >&2; exit 3"));
        EXPECT_EQ(result.exitStatus, 3);
        EXPECT_EQ(result.standardOutput, "it's /bin/sh !!\n");
        EXPECT_EQ(result.standardError, "%s\n");
        EXPECT_EQ(Spin::await(connection.exec(QStringLiteral("cat; exit 0"), QByteArray("piped\n"))).standardOutput,
                  "piped\n");
        EXPECT_TRUE(connection.runsCommands());
    }
}

// An account whose login runs a program of its own (sshd's ForceCommand, a login shell that takes
// no commands) never runs the script: the first command fails with the German reason although the
// program ended with status 0, and every later one fails at once without starting it again.
TEST_F(SSHConnectionTest, AnAccountThatRunsItsOwnProgramFailsEveryCommandAndStartsItOnce)
{
    QTemporaryDir runs(QDir::tempPath() + QStringLiteral("/qvforced-XXXXXX"));
    ASSERT_TRUE(runs.isValid());
    QFile::setPermissions(runs.path(), QFileDevice::Permissions(0x7777));
    const QString counted = runs.filePath(QStringLiteral("runs"));
    const struct {
        const char *name;
        SshServer::Options options;
    } accounts[] = {
        {"ForceCommand",
         {.extraConfig = {QStringLiteral("ForceCommand echo run >> %1; echo Menü; exec cat").arg(counted)}}},
        {"no login shell", {.loginShell = QStringLiteral("/usr/sbin/nologin")}},
    };
    for (const auto &account : accounts) {
        SCOPED_TRACE(account.name);
        QFile::remove(counted);
        SshServer server(account.options);
        QString error;
        ASSERT_TRUE(server.start(&error)) << error.toStdString();
        SSHConnection &connection =
            connect({server.host(), server.port(), server.loginUser(), SSHAuthMethod::password(SshServer::password())});
        const QString dir = QDir::tempPath();
        const auto expectRefused = [](auto task, const char *what) {
            try {
                Spin::await(std::move(task));
                ADD_FAILURE() << what << " reported success";
            } catch (const SSHError &error) {
                EXPECT_EQ(error, SSHError::onlyOwnProgram()) << what << ": " << error.description().toStdString();
            }
        };
        expectRefused(connection.exec(QStringLiteral("true")), "exec");
        EXPECT_FALSE(connection.runsCommands());
        expectRefused(connection.upload(QByteArray("x"), dir + QStringLiteral("/x")), "upload");
        expectRefused(connection.download(dir + QStringLiteral("/x")), "download");
        expectRefused(connection.remoteHome(), "remoteHome");
        expectRefused(connection.listDetailed(QStringLiteral("/")), "listDetailed");
        QFile file(counted);
        const QByteArray started = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        EXPECT_EQ(started, account.options.extraConfig.isEmpty() ? QByteArray() : QByteArray("run\n"));
    }
    EXPECT_EQ(SSHError::onlyOwnProgram().description(),
              QStringLiteral("Dieses Konto bietet auf dem Server nur sein eigenes Programm an und führt keine Befehle "
                             "aus: Dateien, Serverwerte, Diff und Bridge gibt es dafür nicht."));
}

// An opening that completes just as its time-out fires: the caller has its error and hears nothing
// more from the operation, although the channel did open behind its back.
TEST_F(SSHConnectionTest, OpeningThatWinsTheRaceWithItsTimeOutReportsNothingMore)
{
    SSHConnection &connection = connect();
    const QString dir = m_server.makeRemoteDir();
    // The server process of this very connection: while it is stopped, no channel opens.
    const pid_t server = run(connection, QStringLiteral("echo $PPID")).standardOutput.trimmed().toInt();
    ASSERT_GT(server, 1);
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    const auto resume = qScopeGuard([server] { ::kill(server, SIGCONT); });

    // The time-out reaches the waiter as an event to the application object. Just before that event
    // is delivered, the server goes on: the channel opens and the upload's first progress is queued
    // behind the time-out.
    class Race : public QObject {
    public:
        explicit Race(pid_t server)
            : m_server(server)
        {
        }
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (!m_done && watched == QCoreApplication::instance() && event->type() == QEvent::MetaCall) {
                m_done = true;
                ::kill(m_server, SIGCONT);
                QThread::msleep(1500);
            }
            return false;
        }

    private:
        pid_t m_server;
        bool m_done = false;
    } race(server);
    QCoreApplication::instance()->installEventFilter(&race);

    bool failed = false;
    int lateProgress = 0;
    auto attempt = [&]() -> QCoro::Task<> {
        try {
            co_await connection.upload(QByteArray(8 << 20, 'x'), dir + QStringLiteral("/raced"), [&](qint64) {
                if (failed)
                    ++lateProgress;
            });
            ADD_FAILURE() << "the upload outran its time-out";
        } catch (const SSHError &error) {
            failed = true;
            EXPECT_EQ(error, SSHError::channelOpenTimedOut());
        }
    };
    Spin::await(attempt(), 40000);
    QCoreApplication::instance()->removeEventFilter(&race);
    Spin::wait(1000); // for progress after the failure
    EXPECT_TRUE(failed);
    EXPECT_EQ(lateProgress, 0);
    // The abandoned channel was closed; the connection serves the next command.
    EXPECT_EQ(run(connection, QStringLiteral("echo next")).standardOutput, "next\n");
}

TEST_F(SSHConnectionTest, DroppedConnectionCompletesTheRunningCommand)
{
    SSHConnection &connection = connect();
    const QString pidFile = m_server.makeRemoteDir() + QStringLiteral("/pid");
    // $PPID is the server process of this very connection: killing it drops the transport.
    auto running = connection.exec(QStringLiteral("echo started; echo $PPID > '%1'; sleep 30").arg(pidFile));
    ASSERT_TRUE(Spin::until([&] { return m_server.run(QStringLiteral("test -s '%1'").arg(pidFile)).exitCode == 0; }));
    Spin::wait(200); // for "started" to reach us
    ASSERT_EQ(m_server.run(QStringLiteral("kill -9 $(cat '%1')").arg(pidFile)).exitCode, 0);
    const SSHCommandResult result = Spin::await(std::move(running), 15000);
    EXPECT_EQ(result.exitStatus, -1);
    EXPECT_EQ(result.standardOutput, QByteArray("started\n"));
    EXPECT_TRUE(Spin::until([&] { return !connection.isActive(); }));
    try {
        run(connection, QStringLiteral("true"));
        ADD_FAILURE() << "a command ran on a dead connection";
    } catch (const SSHError &error) {
        EXPECT_EQ(error.kind(), SSHError::Kind::connectionFailed) << error.description().toStdString();
    }
}

TEST_F(SSHConnectionTest, EveryOperationAfterCloseIsNotConnected)
{
    SSHConnection never(passwordCredentials(m_server));
    Spin::await(never.close());
    Spin::await(never.close());

    SSHConnection &connection = connect();
    Spin::await(connection.close());
    Spin::await(connection.close());
    EXPECT_FALSE(connection.hasChannel());

    auto expectNotConnected = [](auto task, const char *what) {
        try {
            Spin::await(std::move(task));
            ADD_FAILURE() << what << " worked after close";
        } catch (const SSHError &error) {
            EXPECT_EQ(error.description(), QStringLiteral("Nicht verbunden.")) << what;
        }
    };
    expectNotConnected(connection.exec(QStringLiteral("true")), "exec");
    expectNotConnected(connection.upload(QByteArray("x"), QStringLiteral("x")), "upload");
    expectNotConnected(connection.upload(QByteArray("x"), QStringLiteral("x"), [](qint64) {}), "upload with progress");
    expectNotConnected(connection.download(QStringLiteral("x")), "download");
    expectNotConnected(connection.downloadFolderTarGz(QStringLiteral("x")), "downloadFolderTarGz");
    expectNotConnected(connection.remoteHome(), "remoteHome");
    expectNotConnected(connection.listDirectory(QStringLiteral("/")), "listDirectory");
    expectNotConnected(connection.openShell(QStringLiteral("xterm"), 80, 24), "openShell");
    expectNotConnected(connection.startLocalForward(QStringLiteral("127.0.0.1"), 0, QStringLiteral("127.0.0.1"), 22),
                       "startLocalForward");
}

// Host-name look-ups of this thread, and of every thread it starts from now on, go to a DNS server
// of the test's own that never answers, so glibc waits out its time-out as with a slow resolver. The
// thread's own mount namespace shows our resolv.conf in place of the machine's; the machine and the
// other threads keep theirs.
class SlowResolver {
public:
    static constexpr int lookupSeconds = 3;

    ~SlowResolver()
    {
        if (m_mounted)
            ::umount2("/etc/resolv.conf", MNT_DETACH);
        if (m_dns >= 0)
            ::close(m_dns);
    }

    // Empty when the resolver is in place, else why it cannot be.
    QString start(const QString &folder)
    {
        if (::geteuid() != 0)
            return QStringLiteral("a private resolv.conf needs root");
        // A loopback address of its own, so that tests running beside this one cannot collide.
        const QString address = QStringLiteral("127.77.%1.%2")
                                    .arg(QRandomGenerator::global()->bounded(1, 255))
                                    .arg(QRandomGenerator::global()->bounded(1, 255));
        m_dns = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in dns{};
        dns.sin_family = AF_INET;
        dns.sin_port = htons(53);
        ::inet_pton(AF_INET, address.toLatin1().constData(), &dns.sin_addr);
        if (m_dns < 0 || ::bind(m_dns, reinterpret_cast<sockaddr *>(&dns), sizeof dns) != 0)
            return QStringLiteral("no DNS port on %1").arg(address);
        QFile conf(folder + QStringLiteral("/resolv.conf"));
        if (!conf.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write resolv.conf");
        conf.write(QStringLiteral("nameserver %1\noptions timeout:%2 attempts:1\n").arg(address).arg(lookupSeconds).toLatin1());
        conf.close();
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return QStringLiteral("no private mount namespace");
        if (::mount(QFile::encodeName(conf.fileName()).constData(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
            return QStringLiteral("cannot bind resolv.conf");
        m_mounted = true;
        return {};
    }

    // Whether a look-up reached the resolver since the last call; none is ever answered.
    bool asked()
    {
        char query[512];
        bool any = false;
        while (::recv(m_dns, query, sizeof query, MSG_DONTWAIT) > 0)
            any = true;
        return any;
    }

private:
    int m_dns = -1;
    bool m_mounted = false;
};

TEST_F(SSHConnectionTest, ClosingWhileTheHostNameResolvesReturnsAtOnce)
{
    SlowResolver resolver;
    if (const QString why = resolver.start(m_local.path()); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const SSHCredentials slow{QStringLiteral("slow-resolver.quorvane.test"), m_server.port(), SshServer::user(),
                              SSHAuthMethod::password(SshServer::password())};
    QElapsedTimer clock;

    // Closed while the I/O thread waits for the name: close returns at once, and so does connect.
    SSHConnection closed(slow, m_knownHosts);
    auto connecting = closed.connect();
    ASSERT_TRUE(Spin::until([&] { return resolver.asked(); }, 5000));
    clock.start();
    Spin::await(closed.close());
    EXPECT_LT(clock.elapsed(), 1000);
    try {
        Spin::await(std::move(connecting), 1000);
        ADD_FAILURE() << "connected to a name that does not resolve";
    } catch (const SSHError &error) {
        EXPECT_EQ(error, SSHError::notConnected());
    }

    // Dropped while it waits (a tab that goes at once): the destructor does not wait either.
    auto dropped = std::make_unique<SSHConnection>(slow, m_knownHosts);
    auto abandoned = dropped->connect();
    ASSERT_TRUE(Spin::until([&] { return resolver.asked(); }, 5000));
    clock.restart();
    dropped.reset();
    EXPECT_LT(clock.elapsed(), 1000);

    // The look-ups left behind end by themselves; the process goes on unharmed.
    Spin::wait(SlowResolver::lookupSeconds * 1000); // until they have timed out
    EXPECT_EQ(run(connect(), QStringLiteral("echo alive")).standardOutput, "alive\n");
}

TEST_F(SSHConnectionTest, ConnectFailuresAreReported)
{
    for (const int port : {0, -1, 65536}) {
        SSHConnection connection({m_server.host(), port, SshServer::user(), SSHAuthMethod::password({})});
        try {
            Spin::await(connection.connect());
            ADD_FAILURE() << "port " << port << " was accepted";
        } catch (const SSHError &error) {
            EXPECT_EQ(error.kind(), SSHError::Kind::connectionFailed);
            EXPECT_TRUE(error.description().startsWith(QStringLiteral("Ungültiger Port"))) << port;
        }
        Spin::await(connection.close());
    }

    // A server that hangs up before the handshake (a forwarder without its backend), and a target
    // that the jump host cannot reach: each says so in German.
    QTcpServer hangsUp;
    ASSERT_TRUE(hangsUp.listen(QHostAddress::LocalHost));
    QObject::connect(&hangsUp, &QTcpServer::newConnection, &hangsUp, [&hangsUp] {
        while (QTcpSocket *socket = hangsUp.nextPendingConnection()) {
            // Once the client's greeting is read, so that the close is an orderly one.
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                socket->readAll();
                socket->disconnectFromHost();
            });
        }
    });
    QTcpServer nobody;
    ASSERT_TRUE(nobody.listen(QHostAddress::LocalHost));
    const quint16 unreachable = nobody.serverPort();
    nobody.close();
    const struct {
        const char *name;
        SSHCredentials target;
        std::optional<SSHConnection::ProxyJump> jump;
        QString description;
    } ends[] = {
        {"hangs up",
         {m_server.host(), hangsUp.serverPort(), SshServer::user(), SSHAuthMethod::password({})},
         {},
         QStringLiteral(": Die Gegenstelle hat die Verbindung getrennt.")},
        {"out of the jump host's reach",
         {m_server.host(), unreachable, SshServer::user(), SSHAuthMethod::password({})},
         SSHConnection::ProxyJump{passwordCredentials(m_server), m_knownHosts},
         QStringLiteral("Der Jump-Host erreicht 127.0.0.1:%1 nicht.").arg(unreachable)},
    };
    for (const auto &end : ends) {
        SCOPED_TRACE(end.name);
        SSHConnection connection(end.target, m_knownHosts, end.jump);
        Spin::await(connection.connect());
        try {
            run(connection, QStringLiteral("true"));
            ADD_FAILURE() << "a command ran";
        } catch (const SSHError &error) {
            EXPECT_TRUE(error.description().endsWith(end.description)) << error.description().toStdString();
        }
        Spin::await(connection.close());
    }

    const quint16 closedPort = m_server.port();
    m_server.stop();
    SSHConnection refused(passwordCredentials(m_server));
    try {
        Spin::await(refused.connect());
        ADD_FAILURE() << "connected to a closed port";
    } catch (const SSHError &error) {
        EXPECT_EQ(error.description(), QStringLiteral("Verbindung zu 127.0.0.1:%1 abgelehnt.").arg(closedPort));
    }
    Spin::await(refused.close());
}

} // namespace

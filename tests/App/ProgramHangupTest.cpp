// The real program, started from a terminal that then closes: SIGHUP ends it like SIGTERM, and
// what its sessions printed last is in their archive logs.
#include "Hosts/HostStore.h"
#include "Services/AppSupportPaths.h"

#include "fixtures/Spin.h"
#include "fixtures/SshProfile.h"
#include "fixtures/SshServer.h"
#include "fixtures/StartPeer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <csignal>

namespace {

QByteArray archived(const QString &label)
{
    QByteArray all;
    QDirIterator logs(AppSupportPaths::file(QStringLiteral("Transcripts/")) + label, {QStringLiteral("*.log")},
                      QDir::Files);
    while (logs.hasNext()) {
        QFile log(logs.next());
        if (log.open(QIODevice::ReadOnly))
            all += log.readAll();
    }
    return all;
}

// A short session: the shell prints one line and falls quiet, and the terminal the program was
// started from closes right after. The program ends normally (not killed by the signal), and
// the line is in the session's archive log.
TEST(ProgramHangupTest, ClosingTheStartingTerminalEndsTheRunLikeSigtermAndKeepsTheLastOutput)
{
    SshServer server;
    QV_START_PEER_OR_SKIP(server);
    QDir(AppSupportPaths::appSupportDirectory()).removeRecursively();
    const QString started = server.makeRemoteDir() + QStringLiteral("/started");
    const QString word = QStringLiteral("hup%1").arg(QRandomGenerator::global()->bounded(100000, 999999));
    SSHHost host = sshProfile(server, QStringLiteral("kurz"));
    host.id = QUuid::createUuid();
    // The output differs from the typed line ("$((6*7))" becomes "42"), and the file tells the test
    // that it was printed half a second ago: time enough to reach the program, well within the wait
    // after which a quiet session's output goes to its log anyway.
    host.startupCommand = QStringLiteral("echo %1-$((6*7)); sleep 0.5; touch %2").arg(word, started);
    HostStore().setHosts({host});

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("TSAN_OPTIONS"),
                       QStringLiteral("suppressions=" QUORVANE_SOURCE_DIR "/tests/tsan.supp"));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(QV_APP_BINARY),
                  {QStringLiteral("quorvane://open?id=") + host.id.toString(QUuid::WithoutBraces)});
    ASSERT_TRUE(program.waitForStarted(10000));
    ASSERT_TRUE(Spin::until([&] { return QFile::exists(started); }, 30000)) << "the session never ran its line";
    // Before the short wait after which a quiet session's output goes to its log anyway.
    ASSERT_EQ(::kill(pid_t(program.processId()), SIGHUP), 0);
    ASSERT_TRUE(Spin::until([&] { return program.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "ended by the signal itself";
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(archived(QStringLiteral("kurz")).contains((word + QStringLiteral("-42")).toUtf8()))
        << archived(QStringLiteral("kurz")).toStdString();
}

} // namespace

// Measures the SSH layer against OpenSSH's own client on the same loopback sshd, in one run:
// 256 MiB down and up, printed as MB/s and the ratio ours/OpenSSH, and the peak memory of this
// process (the transfers stream, so it must not grow with the file size).
#include "SSH/SSHConnection.h"

#include "SSHBenchSupport.h"

#include "fixtures/SshServer.h"
#include "fixtures/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <memory>


namespace {

constexpr qint64 kTransferBytes = qint64(256) << 20;
// Best of several rounds: other work on the machine only ever makes a round slower.
constexpr int kDefaultRounds = 3;

double seconds(const QElapsedTimer &clock) { return double(clock.nsecsElapsed()) / 1e9; }
double megabytesPerSecond(qint64 bytes, double secs) { return double(bytes) / 1e6 / secs; }

// Runs the system client; returns the wall time in seconds (negative on failure).
double runOpenSSH(const SshServer &server, const QString &command, const QString &stdinFile, const QString &stdoutFile)
{
    QProcess ssh;
    if (!stdinFile.isEmpty())
        ssh.setStandardInputFile(stdinFile);
    ssh.setStandardOutputFile(stdoutFile.isEmpty() ? QStringLiteral("/dev/null") : stdoutFile);
    QElapsedTimer clock;
    clock.start();
    ssh.start(QStringLiteral("ssh"), server.sshArgs() << command);
    if (!ssh.waitForFinished(600000) || ssh.exitCode() != 0) {
        std::fprintf(stderr, "ssh %s failed: %s\n", qPrintable(command), ssh.readAllStandardError().constData());
        return -1;
    }
    return seconds(clock);
}

void printLine(const char *what, double ours, double openssh)
{
    std::printf("%s ours=%.1f openssh=%.1f ratio=%.2f\n", what, ours, openssh, ours / openssh);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    TestEnvironment::prepare();
    QCoreApplication app(argc, argv);
    const int rounds = Bench::rounds(kDefaultRounds);
    SshServer server;
    if (!Bench::startServer(server, "ssh_transfer_bench"))
        return 2;

    const QString remoteDir = server.makeRemoteDir();
    const QString remoteSource = remoteDir + QStringLiteral("/source");
    server.run(QStringLiteral("head -c %1 /dev/urandom > '%2'").arg(kTransferBytes).arg(remoteSource));
    const QString localDir = Bench::scratchDir();
    const QString localSource = localDir + QStringLiteral("/quorvane-bench-source");
    const QString localTarget = localDir + QStringLiteral("/quorvane-bench-target");
    QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("head -c %1 /dev/urandom > '%2'")
                                                                       .arg(kTransferBytes)
                                                                       .arg(localSource)});

    auto verifier = std::make_shared<Bench::AnyHostKey>();
    SSHConnection connection(
        SSHCredentials{server.host(), server.port(), SshServer::user(), SSHAuthMethod::password(SshServer::password())},
        verifier);
    Bench::await(connection.connect());

    // Both sides pay for starting the remote command (OpenSSH also for its connection and login):
    // the fastest of a few empty runs is taken off each, so the transfer alone is compared.
    double setup = 1e9, ourSetup = 1e9;
    for (int i = 0; i < rounds; ++i) {
        setup = std::min(setup, runOpenSSH(server, QStringLiteral("true"), {}, {}));
        QElapsedTimer clock;
        clock.start();
        Bench::await(connection.exec(QStringLiteral("true")));
        ourSetup = std::min(ourSetup, seconds(clock));
    }

    double oursDown = 0, sshDown = 0, oursUp = 0, sshUp = 0;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        Bench::await(connection.downloadToFile(remoteSource, localTarget));
        oursDown = std::max(oursDown, megabytesPerSecond(kTransferBytes, seconds(clock) - ourSetup));
        QFile::remove(localTarget);

        // OpenSSH's download lands in a file beside ours, as a user's `ssh host cat f > f` would.
        sshDown = std::max(sshDown, megabytesPerSecond(kTransferBytes, runOpenSSH(server, QStringLiteral("cat '%1'").arg(remoteSource), {}, localTarget) - setup));
        QFile::remove(localTarget);

        clock.restart();
        Bench::await(connection.uploadFile(localSource, remoteDir + QStringLiteral("/ours")));
        oursUp = std::max(oursUp, megabytesPerSecond(kTransferBytes, seconds(clock) - ourSetup));

        sshUp = std::max(sshUp, megabytesPerSecond(kTransferBytes, runOpenSSH(server, QStringLiteral("cat > '%1/openssh'").arg(remoteDir), localSource, {}) - setup));
    }
    Bench::await(connection.close());
    QFile::remove(localSource);

    std::printf("ssh_transfer_bench: %d rounds of %lld MiB, best of each; command start taken off: ours %.0f ms, "
                "OpenSSH %.0f ms (with its connection)\n",
                rounds, kTransferBytes >> 20, ourSetup * 1000, setup * 1000);
    std::printf("peak_rss_mb=%ld\n", Bench::peakResidentMb());
    printLine("download", oursDown, sshDown);
    printLine("upload", oursUp, sshUp);
    return 0;
}

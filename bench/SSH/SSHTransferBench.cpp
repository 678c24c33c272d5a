// Measures the SSH layer against OpenSSH's own client on the same loopback sshd, in one run:
// 256 MiB down and up, printed as MB/s and the ratio ours/OpenSSH, each with the CPU time per GiB
// of this process and of the ssh client (what a machine busy with other work does not distort),
// and the peak memory of this process (the transfers stream, so it must not grow with the file size).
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

struct Cost {
    double wall = 0; // seconds
    double cpu = 0;  // seconds of CPU, user and system
};

// Runs the system client; its wall time (negative on failure) and CPU time.
Cost runOpenSSH(const SshServer &server, const QString &command, const QString &stdinFile, const QString &stdoutFile)
{
    QProcess ssh;
    if (!stdinFile.isEmpty())
        ssh.setStandardInputFile(stdinFile);
    ssh.setStandardOutputFile(stdoutFile.isEmpty() ? QStringLiteral("/dev/null") : stdoutFile);
    const double cpuBefore = Bench::childrenCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    ssh.start(QStringLiteral("ssh"), server.sshArgs() << command);
    if (!ssh.waitForFinished(600000) || ssh.exitCode() != 0) {
        std::fprintf(stderr, "ssh %s failed: %s\n", qPrintable(command), ssh.readAllStandardError().constData());
        return {-1, 0};
    }
    return {seconds(clock), Bench::childrenCpuSeconds() - cpuBefore};
}

// Runs one of our operations to its end; its wall and this process's CPU time.
template <typename T> Cost runOurs(QCoro::Task<T> operation)
{
    const double cpuBefore = Bench::processCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    Bench::await(std::move(operation));
    return {seconds(clock), Bench::processCpuSeconds() - cpuBefore};
}

// The best of the rounds by each measure: other work on the machine only ever makes a round worse.
struct Best {
    double wall = 1e30;
    double cpu = 1e30;
    void add(Cost cost, Cost setup)
    {
        if (cost.wall < 0)
            return; // failed, and said so
        wall = std::min(wall, cost.wall - setup.wall);
        cpu = std::min(cpu, std::max(cost.cpu - setup.cpu, 1e-6));
    }
};

void printLines(const char *what, const Best &ours, const Best &openssh)
{
    const double oursRate = megabytesPerSecond(kTransferBytes, ours.wall);
    const double opensshRate = megabytesPerSecond(kTransferBytes, openssh.wall);
    std::printf("%s ours=%.1f openssh=%.1f ratio=%.2f\n", what, oursRate, opensshRate, oursRate / opensshRate);
    Bench::printCpuLine(what, Bench::cpuPerGib(ours.cpu, kTransferBytes),
                        Bench::cpuPerGib(openssh.cpu, kTransferBytes));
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

    const auto connection = Bench::connectTo(server);

    // Both sides pay for starting the remote command (OpenSSH also for its connection and login):
    // the cheapest of a few empty runs is taken off each, so the transfer alone is compared.
    Cost setup{1e9, 1e9}, ourSetup{1e9, 1e9};
    for (int i = 0; i < rounds; ++i) {
        if (const Cost theirs = runOpenSSH(server, QStringLiteral("true"), {}, {}); theirs.wall >= 0)
            setup = {std::min(setup.wall, theirs.wall), std::min(setup.cpu, theirs.cpu)};
        const Cost mine = runOurs(connection->exec(QStringLiteral("true")));
        ourSetup = {std::min(ourSetup.wall, mine.wall), std::min(ourSetup.cpu, mine.cpu)};
    }

    Best oursDown, sshDown, oursUp, sshUp;
    for (int round = 0; round < rounds; ++round) {
        oursDown.add(runOurs(connection->downloadToFile(remoteSource, localTarget)), ourSetup);
        QFile::remove(localTarget);

        // OpenSSH's download lands in a file beside ours, as a user's `ssh host cat f > f` would.
        sshDown.add(runOpenSSH(server, QStringLiteral("cat '%1'").arg(remoteSource), {}, localTarget), setup);
        QFile::remove(localTarget);

        oursUp.add(runOurs(connection->uploadFile(localSource, remoteDir + QStringLiteral("/ours"))), ourSetup);
        sshUp.add(runOpenSSH(server, QStringLiteral("cat > '%1/openssh'").arg(remoteDir), localSource, {}), setup);
    }
    Bench::await(connection->close());
    QFile::remove(localSource);

    std::printf("ssh_transfer_bench: %d rounds of %lld MiB, best of each; command start taken off: ours %.0f ms "
                "(%.0f ms CPU), OpenSSH %.0f ms (%.0f ms CPU, with its connection and login)\n",
                rounds, kTransferBytes >> 20, ourSetup.wall * 1000, ourSetup.cpu * 1000, setup.wall * 1000,
                setup.cpu * 1000);
    std::printf("peak_rss_mb=%ld\n", Bench::peakResidentMb());
    printLines("download", oursDown, sshDown);
    printLines("upload", oursUp, sshUp);
    return 0;
}

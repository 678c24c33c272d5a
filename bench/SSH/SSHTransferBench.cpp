// Measures the SSH layer against OpenSSH's own client on the same loopback sshd, in one run:
// - 256 MiB down and up against a fresh `ssh host cat` each (the client as a user runs it, with the
//   cipher each side picks itself); the command's start is taken off both sides;
// - 1 GiB down with both sides on the same cipher (the server offers only that one; OpenSSH is
//   asked for it too), once for each cipher that both offer, against an OpenSSH connection that is
//   already logged in (ControlMaster), as ours is.
// Each is printed as MB/s and the ratio ours/OpenSSH, with the CPU time per GiB of this process and
// of OpenSSH's client (what a machine busy with other work distorts least); rounds alternate the
// sides and each figure is the median of its rounds. The peak memory of this process goes beside
// them (the transfers stream, so it must not grow with the file size).
// Arguments: the parts to run, "default" and "same_cipher" (both when none).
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
#include <vector>

namespace {

constexpr qint64 kTransferBytes = qint64(256) << 20;
constexpr qint64 kSameCipherBytes = qint64(1) << 30;
constexpr int kDefaultRounds = 5;
// The ciphers that both libssh and OpenSSH offer first.
const char *const kSameCiphers[] = {"aes128-gcm@openssh.com", "chacha20-poly1305@openssh.com"};

double seconds(const QElapsedTimer &clock) { return double(clock.nsecsElapsed()) / 1e9; }
double megabytesPerSecond(qint64 bytes, double secs) { return double(bytes) / 1e6 / secs; }

struct Cost {
    double wall = 0; // seconds; negative: failed
    double cpu = 0;  // seconds of CPU, user and system
};

// Runs the system client with `args` and `command`; its wall time (negative on failure) and the CPU
// time of it and of `master`, when it runs through one.
Cost runOpenSSH(const QStringList &args, const QString &command, const QString &stdinFile, const QString &stdoutFile,
                const Bench::OpenSshMaster *master = nullptr)
{
    QProcess ssh;
    if (!stdinFile.isEmpty())
        ssh.setStandardInputFile(stdinFile);
    ssh.setStandardOutputFile(stdoutFile.isEmpty() ? QStringLiteral("/dev/null") : stdoutFile);
    const double cpuBefore = Bench::childrenCpuSeconds() + (master ? master->cpuSeconds() : 0);
    QElapsedTimer clock;
    clock.start();
    ssh.start(QStringLiteral("ssh"), QStringList(args) << command);
    if (!ssh.waitForFinished(600000) || ssh.exitCode() != 0) {
        std::fprintf(stderr, "ssh %s failed: %s\n", qPrintable(command), ssh.readAllStandardError().constData());
        return {-1, 0};
    }
    const double wall = seconds(clock);
    return {wall, Bench::childrenCpuSeconds() + (master ? master->cpuSeconds() : 0) - cpuBefore};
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

// The rounds of one side, less what the command's start cost; the median of each measure.
struct Rounds {
    std::vector<double> wall;
    std::vector<double> cpu;
    void add(Cost cost, Cost setup = {})
    {
        if (cost.wall < 0)
            return; // failed, and said so
        wall.push_back(std::max(cost.wall - setup.wall, 1e-6));
        cpu.push_back(std::max(cost.cpu - setup.cpu, 1e-6));
    }
    Cost median() const { return {Bench::median(wall), Bench::median(cpu)}; }
};

// "<what> ours=<MB/s> openssh=<MB/s> ratio=<x>" and "<cpuWhat> ours_s_per_gib=… openssh_over_ours=<x>".
void printLines(const char *what, const char *cpuWhat, qint64 bytes, const Rounds &ours, const Rounds &openssh,
                const char *cipher = nullptr)
{
    const Cost mine = ours.median(), theirs = openssh.median();
    const QByteArray suffix = cipher ? QByteArray(" cipher=") + cipher : QByteArray();
    const double oursRate = megabytesPerSecond(bytes, mine.wall);
    const double opensshRate = megabytesPerSecond(bytes, theirs.wall);
    std::printf("%s ours=%.1f openssh=%.1f ratio=%.2f%s\n", what, oursRate, opensshRate, oursRate / opensshRate,
                suffix.constData());
    Bench::printCpuLine(cpuWhat, Bench::cpuPerGib(mine.cpu, bytes), Bench::cpuPerGib(theirs.cpu, bytes),
                        suffix.constData());
}

// 256 MiB down and up, each side as a user runs it.
bool measureDefault(SshServer &server, int rounds)
{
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
    const QStringList args = server.sshArgs();

    // Both sides pay for starting the remote command (OpenSSH also for its connection and login):
    // the median of a few empty runs is taken off each, so the transfer alone is compared.
    Rounds setupRounds, ourSetupRounds;
    for (int i = 0; i < rounds; ++i) {
        setupRounds.add(runOpenSSH(args, QStringLiteral("true"), {}, {}));
        ourSetupRounds.add(runOurs(connection->exec(QStringLiteral("true"))));
    }
    const Cost setup = setupRounds.median(), ourSetup = ourSetupRounds.median();

    Rounds oursDown, sshDown, oursUp, sshUp;
    for (int round = 0; round < rounds; ++round) {
        oursDown.add(runOurs(connection->downloadToFile(remoteSource, localTarget)), ourSetup);
        QFile::remove(localTarget);

        // OpenSSH's download lands in a file beside ours, as a user's `ssh host cat f > f` would.
        sshDown.add(runOpenSSH(args, QStringLiteral("cat '%1'").arg(remoteSource), {}, localTarget), setup);
        QFile::remove(localTarget);

        oursUp.add(runOurs(connection->uploadFile(localSource, remoteDir + QStringLiteral("/ours"))), ourSetup);
        sshUp.add(runOpenSSH(args, QStringLiteral("cat > '%1/openssh'").arg(remoteDir), localSource, {}), setup);
    }
    Bench::await(connection->close());
    QFile::remove(localSource);
    server.run(QStringLiteral("rm -rf '%1'").arg(remoteDir));

    std::printf("ssh_transfer_bench: %d rounds of %lld MiB, median of each; command start taken off: ours %.0f ms "
                "(%.0f ms CPU), OpenSSH %.0f ms (%.0f ms CPU, with its connection and login)\n",
                rounds, kTransferBytes >> 20, ourSetup.wall * 1000, ourSetup.cpu * 1000, setup.wall * 1000,
                setup.cpu * 1000);
    printLines("download", "download_cpu", kTransferBytes, oursDown, sshDown);
    printLines("upload", "upload_cpu", kTransferBytes, oursUp, sshUp);
    return !oursDown.wall.empty() && !sshDown.wall.empty() && !oursUp.wall.empty() && !sshUp.wall.empty();
}

// 1 GiB down on one cipher: a server that offers only that one, our connection and an OpenSSH
// master connection to it, both open before the clock runs.
bool measureSameCipher(const QString &remoteSource, const char *cipher, int rounds)
{
    SshServer server(SshServer::Options{.extraConfig = {QStringLiteral("Ciphers ") + QLatin1String(cipher)}});
    if (!Bench::startServer(server, "ssh_transfer_bench"))
        return false;
    const QString localTarget = Bench::scratchDir() + QStringLiteral("/quorvane-bench-target");
    const auto connection = Bench::connectTo(server);
    const Bench::OpenSshMaster master(server, {QStringLiteral("-c"), QLatin1String(cipher)});
    if (!master.isOpen())
        return false;

    Rounds ours, openssh;
    for (int round = 0; round < rounds; ++round) {
        ours.add(runOurs(connection->downloadToFile(remoteSource, localTarget)));
        QFile::remove(localTarget);
        openssh.add(runOpenSSH(master.args(), QStringLiteral("cat '%1'").arg(remoteSource), {}, localTarget, &master));
        QFile::remove(localTarget);
    }
    Bench::await(connection->close());
    printLines("download_same_cipher", "download_cpu_same_cipher", kSameCipherBytes, ours, openssh, cipher);
    return !ours.wall.empty() && !openssh.wall.empty();
}

} // namespace

int main(int argc, char **argv)
{
    TestEnvironment::prepare();
    QCoreApplication app(argc, argv);
    QStringList parts = app.arguments().mid(1);
    if (parts.isEmpty())
        parts = {QStringLiteral("default"), QStringLiteral("same_cipher")};
    const int rounds = Bench::rounds(kDefaultRounds);
    SshServer server;
    if (!Bench::startServer(server, "ssh_transfer_bench"))
        return 2;

    bool ok = true;
    if (parts.contains(QStringLiteral("default")))
        ok = measureDefault(server, rounds) && ok;
    if (parts.contains(QStringLiteral("same_cipher"))) {
        // One file for all ciphers' servers: they log in the same user.
        const QString remoteDir = server.makeRemoteDir();
        const QString remoteSource = remoteDir + QStringLiteral("/source");
        server.run(QStringLiteral("head -c %1 /dev/urandom > '%2'").arg(kSameCipherBytes).arg(remoteSource));
        std::printf("ssh_transfer_bench: %d rounds of %lld MiB on the same cipher, on connections already open, "
                    "median of each\n",
                    rounds, kSameCipherBytes >> 20);
        for (const char *cipher : kSameCiphers)
            ok = measureSameCipher(remoteSource, cipher, rounds) && ok;
        server.run(QStringLiteral("rm -rf '%1'").arg(remoteDir));
    }
    std::printf("peak_rss_mb=%ld\n", Bench::peakResidentMb());
    return ok ? 0 : 1;
}

// `cat` of a 100 MiB file in a PTY shell of the test sshd, through a terminal tab's whole output
// path (emulator, transcript, archive, prompt recognition; no window), against `ssh -tt host cat
// file > /dev/null`, in one run. Both sides are timed from after their login until the file's last
// byte is in, and each side's CPU time is taken for that stretch:
//   ssh_cat ours=<MB/s> openssh=<MB/s> ratio=<ours/openssh>
//   ssh_cat_cpu ours_s_per_gib=<s> openssh_s_per_gib=<s> openssh_over_ours=<x>
//   ssh_cat_cpu_ssh_thread ours_s_per_gib=<s>   (the part of ours spent on the SSH I/O thread)
#include "SSH/KnownHostsStore.h"
#include "Terminal/Engine/TerminalEmulator.h"
#include "Terminal/TerminalSessionController.h"

#include "SSHBenchSupport.h"

#include "fixtures/Spin.h"
#include "fixtures/SshServer.h"
#include "fixtures/TestEnvironment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr qint64 kFileBytes = qint64(100) << 20;
constexpr int kDefaultRounds = 5;
// A roomy tab on a laptop screen.
constexpr int kRows = 40;
constexpr int kColumns = 120;

struct Cost {
    double wall = -1;     // seconds; negative: the run failed
    double cpu = 0;       // seconds of CPU, user and system
    double sshThread = 0; // of `cpu`, the SSH I/O thread's
};

// CPU time of this process's SSH I/O threads so far (found by their name), in seconds.
double sshThreadCpuSeconds()
{
    double total = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task + QStringLiteral("/comm")));
        QFile times(tasks.filePath(task + QStringLiteral("/schedstat"))); // first: nanoseconds on a CPU
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "quorvane-ssh" &&
            times.open(QIODevice::ReadOnly))
            total += times.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    return total;
}

double seconds(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e9;
}

// Sleeps in the event loop until `done()` holds, looking every few milliseconds: a tight spin would
// take CPU from the threads being measured and count as ours.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check.start(2);
    if (!done())
        loop.exec();
    return done();
}

// Ours: the tab's shell logs in and shows its prompt first; then the command is typed and the clock
// runs until the marker after the file's bytes is in the transcript.
Cost catThroughTab(const SshServer &server, const QString &file, const std::shared_ptr<KnownHostsStore> &knownHosts)
{
    TerminalSessionController controller(knownHosts);
    controller.archiveLabel = QStringLiteral("bench");
    controller.terminal()->resize(kRows, kColumns);
    bool connected = false;
    controller.onConnected = [&connected] { connected = true; };
    controller.connect(Bench::credentials(server));
    if (!Spin::until([&] { return connected; }, 30000))
        return {};
    Spin::wait(500); // the login banner and prompt
    // The marker is put together by the shell, so that the command's echo does not show it.
    const QString marker = QStringLiteral("ENDE-42");
    const double cpuBefore = Bench::processCpuSeconds();
    const double sshThreadBefore = sshThreadCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    controller.terminal()->sendText(QStringLiteral("cat '%1'; echo \"ENDE-$((6*7))\"\r").arg(file));
    if (!waitUntil([&] { return controller.transcriptView().right(4096).contains(marker); }, 600000))
        return {};
    const Cost cost{seconds(clock), Bench::processCpuSeconds() - cpuBefore, sshThreadCpuSeconds() - sshThreadBefore};
    controller.disconnect();
    Spin::wait(200);
    return cost;
}

// OpenSSH's: the remote command creates a file once it runs (the sshd is on this machine) and waits
// for a line; the clock runs from that line until the client has ended. Without `file`, only the
// login and the end are paid for, which the caller takes off the CPU time.
Cost catThroughOpenSsh(const SshServer &server, const QString &readyPath, const QString &file)
{
    QFile::remove(readyPath);
    QProcess ssh;
    ssh.setStandardOutputFile(QProcess::nullDevice());
    QString command = QStringLiteral("touch '%1'; read go").arg(readyPath);
    if (!file.isEmpty())
        command += QStringLiteral("; cat '%1'").arg(file);
    const double cpuBefore = Bench::childrenCpuSeconds();
    ssh.start(QStringLiteral("ssh"), QStringList{QStringLiteral("-tt")} + server.sshArgs() << command);
    QDeadlineTimer loginDeadline(30000);
    while (!QFile::exists(readyPath)) {
        if (loginDeadline.hasExpired() || ssh.state() == QProcess::NotRunning) {
            ssh.kill();
            ssh.waitForFinished(5000);
            return {};
        }
        QThread::usleep(500);
    }
    QElapsedTimer clock;
    clock.start();
    ssh.write("go\n");
    if (!ssh.waitForFinished(600000) || ssh.exitCode() != 0)
        return {};
    return {seconds(clock), Bench::childrenCpuSeconds() - cpuBefore};
}

} // namespace

int main(int argc, char **argv)
{
    // The archive and the known hosts go to a throw-away home, never the user's.
    TestEnvironment::prepare();
    QCoreApplication app(argc, argv);
    const int rounds = Bench::rounds(kDefaultRounds);
    SshServer server;
    if (!Bench::startServer(server, "ssh_cat"))
        return 2;
    auto knownHosts =
        std::make_shared<KnownHostsStore>(QDir(TestEnvironment::home()).filePath(QStringLiteral("known_hosts.json")));
    const QString dir = server.makeRemoteDir();
    const QString file = dir + QStringLiteral("/cat.txt");
    const QString ready = dir + QStringLiteral("/ready");
    // Printable lines, as a log would be: 100 MiB of Base64 in lines of 76 characters.
    server.run(QStringLiteral("head -c %1 /dev/urandom | base64 > '%2'; truncate -s %3 '%2'")
                   .arg(kFileBytes * 3 / 4 + (1 << 20))
                   .arg(file)
                   .arg(kFileBytes));

    std::vector<double> oursWall, oursCpu, oursSshThread, opensshWall, opensshCpu, loginCpu, endWall;
    for (int round = 0; round < rounds; ++round) {
        const Cost login = catThroughOpenSsh(server, ready, {});
        const Cost openssh = catThroughOpenSsh(server, ready, file);
        const Cost ours = catThroughTab(server, file, knownHosts);
        if (login.wall < 0 || openssh.wall < 0 || ours.wall < 0) {
            std::fprintf(stderr, "ssh_cat failed (ours %.2f s, openssh %.2f s, login %.2f s)\n", ours.wall,
                         openssh.wall, login.wall);
            return 1;
        }
        loginCpu.push_back(login.cpu);
        endWall.push_back(login.wall);
        opensshWall.push_back(openssh.wall);
        opensshCpu.push_back(openssh.cpu);
        oursWall.push_back(ours.wall);
        oursCpu.push_back(ours.cpu);
        oursSshThread.push_back(ours.sshThread);
    }
    // The client's end (after the last byte) is timed with it; its login's CPU is taken off.
    const double login = Bench::median(loginCpu), end = Bench::median(endWall);
    const double theirWall = std::max(Bench::median(opensshWall) - end, 1e-6);
    const double theirCpu = std::max(Bench::median(opensshCpu) - login, 1e-6);
    const double ourWall = Bench::median(oursWall);
    const double megabytes = double(kFileBytes) / 1e6;
    std::printf("ssh_cat: %lld MiB, median of %d rounds; OpenSSH's login %.0f ms CPU and its end %.0f ms taken off\n",
                kFileBytes >> 20, rounds, login * 1000, end * 1000);
    std::printf("ssh_cat ours=%.1f openssh=%.1f ratio=%.2f\n", megabytes / ourWall, megabytes / theirWall,
                theirWall / ourWall);
    Bench::printCpuLine("ssh_cat_cpu", Bench::cpuPerGib(Bench::median(oursCpu), kFileBytes),
                        Bench::cpuPerGib(theirCpu, kFileBytes));
    std::printf("ssh_cat_cpu_ssh_thread ours_s_per_gib=%.3f\n",
                Bench::cpuPerGib(Bench::median(oursSshThread), kFileBytes));
    return 0;
}

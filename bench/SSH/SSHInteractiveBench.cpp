// Measures what a terminal user feels and what a port forward carries, against OpenSSH's own client
// on the same loopback sshd, in one run: the echo round trip of single keystrokes through a PTY
// shell (2,000 samples, p50 and p99), the same while downloads of 256 MiB follow each other on the
// same connection (1,000 samples; OpenSSH's shell and downloads share one master connection), and
// 256 MiB through a local forward (MB/s, ratio ours/OpenSSH).
#include "SSH/SSHConnection.h"

#include "SSHBenchSupport.h"

#include "fixtures/SshServer.h"
#include "fixtures/TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kEchoSamples = 2000;
constexpr int kEchoWarmUp = 100;
constexpr int kBusyEchoSamples = 1000;
constexpr qint64 kDownloadBytes = qint64(256) << 20;
constexpr qint64 kForwardBytes = qint64(256) << 20;
constexpr int kForwardRounds = 5;
// The remote side of the echo test: a raw terminal whose cat sends every byte straight back.
// "\x52" keeps the ready mark out of the echoed command line.
const char *kEchoCommand = "stty raw -echo; printf '\\x52EADY'; exec cat";

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> samples, double p)
{
    std::sort(samples.begin(), samples.end());
    const size_t index = std::min(samples.size() - 1, size_t(p * double(samples.size())));
    return samples[index];
}

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// ---- echo through our PTY shell

std::vector<double> ourEcho(SSHConnection &connection, int count)
{
    std::shared_ptr<PTYSession> shell = Bench::await(connection.openShell(QStringLiteral("xterm"), 80, 24));
    QByteArray received;
    QEventLoop loop;
    QByteArray awaited;
    shell->onOutput = [&](const QByteArray &bytes) {
        received += bytes;
        if (received.contains(awaited))
            loop.quit();
    };
    awaited = "READY";
    shell->write(QByteArray(kEchoCommand) + '\n');
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    std::vector<double> samples;
    for (int i = 0; i < kEchoWarmUp + count; ++i) {
        received.clear();
        awaited = QByteArray(1, char('a' + i % 26));
        const auto start = Clock::now();
        shell->write(awaited);
        if (!received.contains(awaited))
            loop.exec();
        if (i >= kEchoWarmUp)
            samples.push_back(msSince(start));
    }
    shell->close();
    return samples;
}

// ---- echo through `ssh -tt` on a pseudo-terminal of our own

bool readUntil(int fd, const QByteArray &mark, int timeoutMs)
{
    QByteArray seen;
    char buffer[4096];
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!seen.contains(mark)) {
        pollfd p{fd, POLLIN, 0};
        const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (left <= 0 || ::poll(&p, 1, left) <= 0)
            return false;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        seen.append(buffer, got);
    }
    return true;
}

// `sshArgs`: the client's arguments without the command (the server's own, or a shared connection's).
std::vector<double> opensshEcho(const QStringList &sshArgs, int count)
{
    QStringList args = sshArgs;
    args.prepend(QStringLiteral("-tt"));
    args.append(QString::fromLatin1(kEchoCommand));
    std::vector<QByteArray> storage;
    for (const QString &a : args)
        storage.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>("ssh"));
    for (QByteArray &a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
        ::execvp("ssh", argv.data());
        ::_exit(127);
    }
    std::vector<double> samples;
    if (child > 0 && readUntil(master, "READY", 30000)) {
        for (int i = 0; i < kEchoWarmUp + count; ++i) {
            const char byte = char('a' + i % 26);
            const auto start = Clock::now();
            if (::write(master, &byte, 1) != 1 || !readUntil(master, QByteArray(1, byte), 5000))
                break;
            if (i >= kEchoWarmUp)
                samples.push_back(msSince(start));
        }
    }
    if (child > 0) {
        ::kill(child, SIGTERM);
        ::waitpid(child, nullptr, 0);
    }
    if (master >= 0)
        ::close(master);
    return samples;
}

// ---- echo while downloads run on the same connection

// Downloads `source` into `target` again and again until `stop` is set; `moved` counts the bytes
// received so far, those of the download under way included.
// A download never replaces the file of the one before: freeing 256 MiB would keep the main thread
// busy for tens of milliseconds, a pause that OpenSSH's downloads (whose files its own processes
// truncate) do not put into the measurement. Each file is removed on a thread of its own instead.
QCoro::Task<> downloadUntil(std::shared_ptr<SSHConnection> connection, QString source, QString target,
                            std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<qint64> moved)
{
    std::vector<std::thread> removals;
    int finished = 0;
    while (!*stop) {
        const qint64 before = *moved;
        co_await connection->downloadToFile(source, target,
                                            [moved, before](qint64 received) { *moved = before + received; });
        *moved = before + kDownloadBytes;
        const QString done = target + QStringLiteral(".%1").arg(++finished);
        QFile::rename(target, done);
        removals.emplace_back([done] { QFile::remove(done); });
    }
    for (std::thread &removal : removals)
        removal.join();
}

struct BusyEcho {
    std::vector<double> samples;
    double downloadMBs = 0; // what the downloads moved meanwhile, the unfinished one's bytes included
};

BusyEcho ourEchoDuringDownloads(const std::shared_ptr<SSHConnection> &connection, const QString &source,
                                const QString &target)
{
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto moved = std::make_shared<qint64>(0);
    auto downloads = downloadUntil(connection, source, target, stop, moved);
    // The first download is under way before the first keystroke.
    QEventLoop loop;
    QTimer::singleShot(200, &loop, &QEventLoop::quit);
    loop.exec();
    const auto start = Clock::now();
    const qint64 movedBefore = *moved;
    BusyEcho result;
    result.samples = ourEcho(*connection, kBusyEchoSamples);
    const qint64 movedMeanwhile = *moved - movedBefore;
    const double secs = msSince(start) / 1000.0;
    *stop = true;
    Bench::await(std::move(downloads));
    result.downloadMBs = double(movedMeanwhile) / 1e6 / secs;
    return result;
}

// OpenSSH's shell and downloads through one master connection (ControlMaster), as a user's
// `ssh host` beside `ssh host cat file > file` shares one when so configured. What a download
// has written so far is the size of its file.
BusyEcho opensshEchoDuringDownloads(const SshServer &server, const QString &source, const QString &target)
{
    BusyEcho result;
    const Bench::OpenSshMaster master(server);
    if (!master.isOpen())
        return result;
    std::atomic<bool> stop{false};
    std::atomic<int> finished{0};
    // The echo waits in poll() on the main thread, so the downloads follow each other on a thread.
    std::thread downloads([&] {
        while (!stop) {
            QProcess ssh;
            ssh.setStandardOutputFile(target);
            ssh.start(QStringLiteral("ssh"), QStringList(master.args()) << QStringLiteral("cat '%1'").arg(source));
            if (!ssh.waitForFinished(600000) || ssh.exitCode() != 0)
                break;
            ++finished;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Bytes so far: the finished downloads' and the file of the one under way.
    const auto moved = [&] { return qint64(finished) * kDownloadBytes + QFileInfo(target).size(); };
    const auto start = Clock::now();
    const qint64 movedBefore = moved();
    result.samples = opensshEcho(master.args(), kBusyEchoSamples);
    const qint64 movedMeanwhile = moved() - movedBefore;
    const double secs = msSince(start) / 1000.0;
    stop = true;
    downloads.join();
    result.downloadMBs = double(movedMeanwhile) / 1e6 / secs;
    return result;
}

// ---- a local forward carrying 256 MiB to a loopback sink

// Accepts one connection at a time, reads kForwardBytes, answers "ok".
class Sink {
public:
    Sink()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(m_listen, 4);
        socklen_t length = sizeof address;
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~Sink()
    {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        m_thread.join();
    }
    quint16 port() const { return m_port; }

private:
    void serve()
    {
        std::vector<char> buffer(1 << 20);
        while (!m_stop) {
            const int client = ::accept(m_listen, nullptr, nullptr);
            if (client < 0)
                return;
            qint64 total = 0;
            while (total < kForwardBytes) {
                const ssize_t got = ::read(client, buffer.data(), buffer.size());
                if (got <= 0)
                    break;
                total += got;
            }
            if (total == kForwardBytes)
                [[maybe_unused]] ssize_t w = ::write(client, "ok", 2);
            ::close(client);
        }
    }

    int m_listen = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Sends kForwardBytes through the forward at `port` and waits for the sink's answer; MB/s, or 0.
double pushThrough(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return 0;
    }
    std::vector<char> buffer(1 << 20, 'f');
    const auto start = Clock::now();
    qint64 sent = 0;
    while (sent < kForwardBytes) {
        const ssize_t wrote = ::write(fd, buffer.data(), size_t(std::min<qint64>(buffer.size(), kForwardBytes - sent)));
        if (wrote <= 0)
            break;
        sent += wrote;
    }
    char answer[2] = {};
    const bool ok = sent == kForwardBytes && ::read(fd, answer, 2) == 2;
    const double secs = msSince(start) / 1000.0;
    ::close(fd);
    return ok ? double(kForwardBytes) / 1e6 / secs : 0;
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool waitForListener(quint16 port, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        const bool up = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        ::close(fd);
        if (up)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    TestEnvironment::prepare();
    QCoreApplication app(argc, argv);
    SshServer server;
    if (!Bench::startServer(server, "ssh_interactive_bench"))
        return 2;
    const auto connection = Bench::connectTo(server);

    const std::vector<double> ours = ourEcho(*connection, kEchoSamples);
    const std::vector<double> theirs = opensshEcho(server.sshArgs(), kEchoSamples);
    if (ours.size() != size_t(kEchoSamples) || theirs.size() != size_t(kEchoSamples)) {
        std::fprintf(stderr, "ssh_interactive_bench: echo failed (%zu and %zu samples)\n", ours.size(), theirs.size());
        return 1;
    }

    const QString source = server.makeRemoteDir() + QStringLiteral("/source");
    server.run(QStringLiteral("head -c %1 /dev/urandom > '%2'").arg(kDownloadBytes).arg(source));
    const QString target = Bench::scratchDir() + QStringLiteral("/quorvane-bench-echo-download");
    const BusyEcho oursBusy = ourEchoDuringDownloads(connection, source, target);
    const BusyEcho theirsBusy = opensshEchoDuringDownloads(server, source, target);
    QFile::remove(target);
    if (oursBusy.samples.size() != size_t(kBusyEchoSamples) || theirsBusy.samples.size() != size_t(kBusyEchoSamples)) {
        std::fprintf(stderr, "ssh_interactive_bench: echo during downloads failed (%zu and %zu samples)\n",
                     oursBusy.samples.size(), theirsBusy.samples.size());
        return 1;
    }

    Sink sink;
    LocalForward *forward = Bench::await(
        connection->startLocalForward(QStringLiteral("127.0.0.1"), 0, QStringLiteral("127.0.0.1"), sink.port()));
    const quint16 opensshPort = freePort();
    QProcess tunnel;
    tunnel.start(QStringLiteral("ssh"), QStringList{QStringLiteral("-N"), QStringLiteral("-o"),
                                                    QStringLiteral("ExitOnForwardFailure=yes"), QStringLiteral("-L"),
                                                    QStringLiteral("%1:127.0.0.1:%2").arg(opensshPort).arg(sink.port())} +
                                            server.sshArgs());
    if (!waitForListener(opensshPort, 30000)) {
        std::fprintf(stderr, "ssh_interactive_bench: ssh -L did not listen\n");
        return 1;
    }
    std::vector<double> oursRounds, opensshRounds;
    for (int round = 0; round < kForwardRounds; ++round) {
        oursRounds.push_back(pushThrough(forward->localPort()));
        opensshRounds.push_back(pushThrough(opensshPort));
    }
    // A failed round (0) counts as the slowest.
    const double oursForward = Bench::median(oursRounds), opensshForward = Bench::median(opensshRounds);
    tunnel.terminate();
    tunnel.waitForFinished(5000);
    Bench::await(connection->close());

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("ssh_interactive_bench: %d keystrokes after %d to warm up, %d more while downloads of %lld MiB run; "
                "%d rounds of %lld MiB through the forward, median of each\n",
                kEchoSamples, kEchoWarmUp, kBusyEchoSamples, kDownloadBytes >> 20, kForwardRounds, kForwardBytes >> 20);
    std::printf("peak_rss_mb=%ld\n", usage.ru_maxrss / 1024);
    std::printf("echo_p50_ms ours=%.3f openssh=%.3f\n", percentile(ours, 0.50), percentile(theirs, 0.50));
    std::printf("echo_p99_ms ours=%.3f openssh=%.3f\n", percentile(ours, 0.99), percentile(theirs, 0.99));
    std::printf("echo_during_download_p50_ms ours=%.3f openssh=%.3f\n", percentile(oursBusy.samples, 0.50),
                percentile(theirsBusy.samples, 0.50));
    std::printf("echo_during_download_p99_ms ours=%.3f openssh=%.3f\n", percentile(oursBusy.samples, 0.99),
                percentile(theirsBusy.samples, 0.99));
    std::printf("download_during_echo_mb_s ours=%.1f openssh=%.1f\n", oursBusy.downloadMBs, theirsBusy.downloadMBs);
    std::printf("forward ours=%.1f openssh=%.1f ratio=%.2f\n", oursForward, opensshForward,
                opensshForward > 0 ? oursForward / opensshForward : 0.0);
    return oursForward > 0 && opensshForward > 0 ? 0 : 1;
}

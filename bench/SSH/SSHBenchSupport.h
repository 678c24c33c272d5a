#pragma once

// What the SSH benchmarks share: starting the test sshd, a host-key check that trusts it, a logged-in
// connection to it, and a blocking wait for a task that sleeps in an event loop (a spinning wait
// would take CPU from the I/O thread being measured).

#include "SSH/SSHConnection.h"
#include "SSH/SSHHostKeyVerifier.h"

#include "../BenchMedian.h"

#include "fixtures/SshServer.h"

#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QtGlobal>

#include <cstdio>
#include <exception>
#include <memory>
#include <type_traits>
#include <vector>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace Bench {

// Never checks the key: the benchmarks measure transfer, not trust.
class AnyHostKey final : public SSHHostKeyVerifier {
public:
    std::optional<SSHError> verify(const QString &, int, const QString &) override { return std::nullopt; }
};

template <typename T, typename Out>
QCoro::Task<> settle(QCoro::Task<T> task, QEventLoop *loop, std::exception_ptr *error, Out *out)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            *out = co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    loop->quit();
}

// The task's result; its error is rethrown.
template <typename T> T await(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, T> value{};
    auto running = settle(std::move(task), &loop, &error, &value);
    if (!running.isReady())
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return value;
}

// Starts the loopback sshd; says why on stderr, under the benchmark's name, when it cannot.
inline bool startServer(SshServer &server, const char *benchmark)
{
    QString reason = SshServer::unavailableReason();
    if (reason.isEmpty() && server.start(&reason))
        return true;
    std::fprintf(stderr, "%s: %s\n", benchmark, qPrintable(reason));
    return false;
}

// The verifier every benchmark connection uses; connections and tabs only borrow it, so it lives as
// long as the process.
inline std::shared_ptr<AnyHostKey> anyHostKey()
{
    static const auto verifier = std::make_shared<AnyHostKey>();
    return verifier;
}

// The server's login user with its password.
inline SSHCredentials credentials(const SshServer &server)
{
    return {server.host(), server.port(), server.loginUser(), SSHAuthMethod::password(SshServer::password())};
}

// A connection to the server, logged in; a failed login throws.
inline std::shared_ptr<SSHConnection> connectTo(const SshServer &server)
{
    auto connection = std::make_shared<SSHConnection>(credentials(server), anyHostKey());
    await(connection->connect());
    return connection;
}

// Rounds of each measurement: QV_BENCH_ROUNDS, else `fallback`.
inline int rounds(int fallback)
{
    return qEnvironmentVariableIsSet("QV_BENCH_ROUNDS") ? qEnvironmentVariableIntValue("QV_BENCH_ROUNDS") : fallback;
}

// Where local files of a benchmark go: tmpfs when there is one, so that the disk does not decide the
// outcome.
inline QString scratchDir()
{
    return QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
}

// CPU time, user and system, that this process's threads have used so far, in seconds.
inline double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// CPU time, user and system, of the child processes that have ended so far, in seconds. Around one
// run of a client that is that client's own (the test sshd is a child too, but ends last).
inline double childrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Seconds of CPU per GiB moved.
inline double cpuPerGib(double cpuSeconds, qint64 bytes)
{
    return cpuSeconds / (double(bytes) / double(1 << 30));
}

// The line that goes beside a wall-clock ratio: each side's CPU time per GiB and how many times
// OpenSSH's is ours (above 1: ours needs less). Other work on the machine stretches wall time, but
// hardly the CPU time a side uses. `tail` ends the line (" cipher=…").
inline void printCpuLine(const char *name, double oursPerGib, double opensshPerGib, const char *tail = "")
{
    std::printf("%s ours_s_per_gib=%.3f openssh_s_per_gib=%.3f openssh_over_ours=%.2f%s\n", name, oursPerGib,
                opensshPerGib, opensshPerGib / oursPerGib, tail);
    std::fflush(stdout);
}

// An OpenSSH connection to the server that is logged in once and then shared (ControlMaster): the
// `ssh` runs that use `args()` skip the connection and login, as our operations do on a connection
// that is already open. The master does their channels' work (it decrypts, and writes into the
// descriptors that each run hands it), so its CPU time is counted with theirs.
class OpenSshMaster {
public:
    // `options` go to the master before the server's own arguments (e.g. "-c", a cipher).
    explicit OpenSshMaster(const SshServer &server, const QStringList &options = {})
        : m_control(scratchDir() + QStringLiteral("/quorvane-bench-ssh-%1-%2").arg(::getpid()).arg(quintptr(this)))
        , m_clientArgs(QStringList{QStringLiteral("-o"), QStringLiteral("ControlMaster=no"), QStringLiteral("-o"),
                                   QStringLiteral("ControlPath=") + m_control} +
                       server.sshArgs())
    {
        m_process.start(QStringLiteral("ssh"),
                        QStringList{QStringLiteral("-M"), QStringLiteral("-N"), QStringLiteral("-o"),
                                    QStringLiteral("ControlPath=") + m_control} +
                            options + server.sshArgs());
        m_process.waitForStarted(30000);
        const QDeadlineTimer deadline(30000);
        while (!QFile::exists(m_control) && !deadline.hasExpired() && m_process.state() != QProcess::NotRunning)
            QThread::msleep(20);
        if (!isOpen())
            std::fprintf(stderr, "ssh -M did not open its control socket: %s\n",
                         m_process.readAllStandardError().constData());
    }
    ~OpenSshMaster()
    {
        m_process.terminate();
        m_process.waitForFinished(5000);
        QFile::remove(m_control);
    }
    OpenSshMaster(const OpenSshMaster &) = delete;
    OpenSshMaster &operator=(const OpenSshMaster &) = delete;

    bool isOpen() const { return m_process.state() == QProcess::Running && QFile::exists(m_control); }
    // The arguments of a run on this connection, without its command.
    const QStringList &args() const { return m_clientArgs; }
    // The master's CPU time so far, user and system, in seconds (ssh has one thread).
    double cpuSeconds() const
    {
        QFile stats(QStringLiteral("/proc/%1/schedstat").arg(m_process.processId()));
        if (!stats.open(QIODevice::ReadOnly))
            return 0;
        return stats.readAll().split(' ').value(0).toDouble() / 1e9; // first: nanoseconds on a CPU
    }

private:
    QString m_control;
    QStringList m_clientArgs;
    QProcess m_process;
};

// The most memory this process has held so far, in MB.
inline long peakResidentMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

} // namespace Bench

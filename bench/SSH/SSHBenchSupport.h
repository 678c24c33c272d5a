#pragma once

// What the SSH benchmarks share: starting the test sshd, a host-key check that trusts it, and a
// blocking wait for a task that sleeps in an event loop (a spinning wait would take CPU from the
// I/O thread being measured).

#include "SSH/SSHHostKeyVerifier.h"

#include "fixtures/SshServer.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QEventLoop>
#include <QtGlobal>

#include <cstdio>
#include <exception>
#include <type_traits>

#include <sys/resource.h>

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

// The most memory this process has held so far, in MB.
inline long peakResidentMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

} // namespace Bench

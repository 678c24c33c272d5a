#include "Terminal/ShellStartup.h"

#include "SSH/Completion.h"
#include "SSH/LoginRefusal.h"
#include "SSH/SSHConnection.h"
#include "Services/ErrorText.h"
#include "Logging/Logging.h"

#include <QCoreApplication>
#include <QTimer>

namespace ShellStartup {

namespace {

// Longer than the channel-open limit, so that a refused login fails with its own error first; an
// answer that has not come by then is not a shell's (a forced command that waits).
constexpr int answerLimitMs = 25000;
// A shell's start-up files may print a little before the answer.
constexpr qsizetype outputLimit = 64 * 1024;

struct NoAnswer {};

// The command's result, or NoAnswer when it has not finished in time (it is then left running).
QCoro::Task<SSHCommandResult> execWithin(std::shared_ptr<SSHConnection> connection, QString command,
                                         std::optional<QByteArray> input)
{
    Completion<SSHCommandResult> outcome;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [outcome]() {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [outcome]() mutable { outcome.fail(NoAnswer{}); }, Qt::QueuedConnection);
    });
    timer.start(answerLimitMs);
    [](std::shared_ptr<SSHConnection> connection, QString command, std::optional<QByteArray> input,
       Completion<SSHCommandResult> outcome) -> QCoro::Task<> {
        try {
            outcome.set(co_await connection->exec(std::move(command), std::move(input), outputLimit));
        } catch (...) {
            outcome.fail(std::current_exception());
        }
    }(connection, std::move(command), std::move(input), outcome);
    co_return co_await outcome;
}

} // namespace

QCoro::Task<StageOutcome> stage(std::shared_ptr<SSHConnection> connection, QByteArray exports)
{
    const QString suffix = newSuffix();
    SSHCommandResult answer;
    try {
        const QString probe = probeCommand(suffix);
        answer = co_await execWithin(connection, probe, std::nullopt);
    } catch (const NoAnswer &) {
        // sh answers at once: a login that keeps the command waiting runs a program of its own.
        qCInfo(lcTerminalSession) << "the login did not answer as a shell: nothing staged";
        connection->setRunsNoCommands();
        co_return StageOutcome{std::nullopt, true};
    } catch (const SSHError &error) {
        // The connection failed (the shell would fail the same way): that is the attempt's error.
        if (!connection->isActive() || LoginRefusal::is(error) || error.kind() == SSHError::Kind::hostKeyChanged ||
            error.kind() == SSHError::Kind::hostKeyRejected || error == SSHError::channelOpenTimedOut())
            throw;
        // A server that runs no commands (only shells) or talks too much: it gets nothing.
        qCInfo(lcTerminalSession) << "the probe failed: nothing staged:" << error.plainText();
        co_return StageOutcome{std::nullopt, true};
    }
    const std::optional<Probe> probe = parseProbe(answer.standardOutput, suffix);
    if (!probe || !isPosixShell(probe->shell)) {
        qCInfo(lcTerminalSession) << "the login runs no POSIX shell for commands: nothing staged";
        co_return StageOutcome{std::nullopt, true};
    }
    const QString staging = folder(probe->tempFolder, suffix);
    try {
        const QString command = stageCommand(staging, suffix);
        const QByteArray file = script(staging, suffix, exports);
        const SSHCommandResult result = co_await execWithin(connection, command, file);
        if (result.exitStatus == 0 && result.standardOutput.contains(stagedAnswer(suffix)))
            co_return StageOutcome{Staged{staging, suffix}, false};
        if (result.exitStatus == 0 && result.standardOutput.contains(otherShellAnswer(suffix))) {
            qCInfo(lcTerminalSession) << "the interactive login runs no POSIX shell: nothing staged";
            co_return StageOutcome{std::nullopt, true};
        }
        qCWarning(lcTerminalSession) << "start-up file not staged, exit status" << result.exitStatus;
    } catch (const NoAnswer &) {
        qCWarning(lcTerminalSession) << "start-up file not staged in time";
    } catch (...) {
        qCWarning(lcTerminalSession) << "start-up file not staged:" << errorText(std::current_exception());
    }
    co_await removeStaged(connection, staging);
    co_return StageOutcome{};
}

QCoro::Task<> removeStaged(std::shared_ptr<SSHConnection> connection, QString staging)
{
    try {
        const QString command = removeCommand(staging);
        if (connection && connection->isActive())
            co_await execWithin(connection, command, std::nullopt);
    } catch (...) {
        // Nobody waits for the clean-up, so its failure cannot be shown; the folder left behind on
        // the server is worth a log line.
        qCWarning(lcTerminalSession) << "the staged start-up folder was not removed:"
                                     << errorText(std::current_exception());
    }
}

} // namespace ShellStartup

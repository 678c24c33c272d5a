#include "Terminal/ShellStartup.h"

#include "SSH/LoginRefusal.h"
#include "SSH/SSHConnection.h"
#include "Services/ErrorText.h"
#include "Logging/Logging.h"

#include <QHash>
#include <QStringList>

namespace ShellStartup {

namespace {

// A shell's start-up files may print a little before the answer.
constexpr qsizetype outputLimit = 64 * 1024;

// A failure of the connection itself: the shell would fail the same way, and that is the attempt's
// error.
bool connectionFailed(const SSHConnection &connection, const SSHError &error)
{
    return !connection.isActive() || LoginRefusal::is(error) || error.kind() == SSHError::Kind::hostKeyChanged ||
           error.kind() == SSHError::Kind::hostKeyRejected || error == SSHError::channelOpenTimedOut();
}

// Staged folders that could not be removed because their connection was gone, by the account they
// are on (main thread only). The next staging on that account removes them: their lines never ran
// in a shell that still lives, and each holds the exports.
QHash<QString, QStringList> &leftovers()
{
    static QHash<QString, QStringList> folders;
    return folders;
}

QString accountOf(const SSHConnection &connection)
{
    const SSHCredentials &credentials = connection.credentials();
    return credentials.username + QLatin1Char('@') + credentials.host + QLatin1Char(':') +
           QString::number(credentials.port);
}

} // namespace

QCoro::Task<StageOutcome> stage(std::shared_ptr<SSHConnection> connection, QByteArray exports)
{
    const QString suffix = newSuffix();
    StageOutcome outcome;
    SSHCommandResult answer;
    try {
        // No time limit: a slow login (a home on the network, a module system) answers late, and
        // until it has, the account is not known to be one that runs only its own program.
        const QString probe = probeCommand(suffix);
        answer = co_await connection->exec(probe, std::nullopt, outputLimit);
    } catch (const SSHError &error) {
        if (error.kind() == SSHError::Kind::onlyOwnProgram) {
            qCInfo(lcTerminalSession) << "the login runs a program of its own: nothing staged";
            outcome.noCommands = true;
            co_return outcome;
        }
        if (connectionFailed(*connection, error))
            throw;
        qCInfo(lcTerminalSession) << "the probe failed: nothing staged:" << error.plainText();
        outcome.reason =
            QStringLiteral("der Server beantwortete die Anfrage nach der Shell nicht (%1)").arg(error.description());
        co_return outcome;
    }
    const std::optional<Probe> probe = parseProbe(answer.standardOutput, suffix);
    if (!probe) {
        qCInfo(lcTerminalSession) << "the probe printed no answer, exit status" << answer.exitStatus;
        outcome.reason = QStringLiteral("der Server beantwortete die Anfrage nach der Shell nicht");
        co_return outcome;
    }
    outcome.login = languageOf(probe->shell);
    if (*outcome.login == Language::other) {
        qCInfo(lcTerminalSession) << "the login shell reads no start-up line: nothing staged";
        outcome.reason = QStringLiteral("die Login-Shell %1 liest keine Startzeile").arg(probe->shell);
        co_return outcome;
    }
    // The account runs commands: the folders an earlier connection left go first.
    for (const QString &left : leftovers().take(accountOf(*connection)))
        co_await removeStaged(connection, left);
    const QString staging = folder(probe->tempFolder, suffix);
    try {
        const QString command = stageCommand(staging, suffix);
        const SSHCommandResult result =
            co_await connection->exec(command, files(staging, suffix, exports), outputLimit);
        if (result.exitStatus == 0 && result.standardOutput.contains(stagedAnswer(suffix))) {
            outcome.staged = Staged{staging, suffix, *outcome.login};
            co_return outcome;
        }
        qCWarning(lcTerminalSession) << "start-up files not staged, exit status" << result.exitStatus;
        outcome.reason = QStringLiteral("%1 ist auf dem Server nicht beschreibbar").arg(probe->tempFolder);
    } catch (const SSHError &error) {
        if (connectionFailed(*connection, error))
            throw;
        qCWarning(lcTerminalSession) << "start-up files not staged:" << error.plainText();
        outcome.reason = error.description();
    }
    co_await removeStaged(connection, staging);
    co_return outcome;
}

QCoro::Task<> removeStaged(std::shared_ptr<SSHConnection> connection, QString staging)
{
    if (!connection)
        co_return;
    const QString account = accountOf(*connection);
    try {
        if (connection->isActive()) {
            co_await SSHConnection::withChannelOpenTimeout(SSHConnection::cleanupTimeoutSeconds,
                                                           connection->exec(removeCommand(staging)));
            co_return;
        }
    } catch (...) {
        // Nobody waits for the clean-up, so its failure cannot be shown; the folder left behind on
        // the server is worth a log line.
        qCWarning(lcTerminalSession) << "the staged start-up folder was not removed:"
                                     << errorText(std::current_exception());
    }
    leftovers()[account].append(staging);
}

} // namespace ShellStartup

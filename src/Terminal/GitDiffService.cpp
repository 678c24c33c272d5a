#include "Terminal/GitDiffService.h"

#include "SSH/RemoteCommand.h"
#include "SSH/SSHConnection.h"
#include "Services/ErrorText.h"

namespace GitDiffService {

QString command(const QStringList &directories)
{
    QStringList words;
    for (const QString &directory : directories)
        words.append(RemoteCommand::shellQuote(directory));
    words.append(QStringLiteral("\"$HOME\""));
    // A repository without a commit has nothing to diff against, and a git that fails prints
    // nothing useful on standard output: both end the command with a status of their own rather
    // than passing for a clean work tree.
    return QStringLiteral("for d in ") + words.join(u' ') +
           QStringLiteral("; do   root=$(cd \"$d\" 2>/dev/null && git rev-parse --show-toplevel 2>/dev/null);"
                          "   if [ -n \"$root\" ]; then"
                          "     git -C \"$root\" rev-parse --verify -q HEAD >/dev/null || exit %1;"
                          "     git -C \"$root\" --no-pager diff --no-color HEAD || exit 4;"
                          "     echo '%2';"
                          "     git -C \"$root\" ls-files --others --exclude-standard || exit 4;"
                          "     exit 0;   fi; done; echo '%3'")
               .arg(QString::number(noCommitStatus), QLatin1String(untrackedMarker), QLatin1String(noRepoMarker));
}

QCoro::Task<GitDiffResult> fetch(std::shared_ptr<SSHConnection> connection, QStringList candidates)
{
    if (!connection)
        co_return GitDiffResult::error(QStringLiteral("Keine Verbindung"));
    QStringList directories;
    for (const QString &candidate : std::as_const(candidates)) {
        if (candidate.startsWith(u'/') && !directories.contains(candidate))
            directories.append(candidate);
    }
    SSHCommandResult run;
    try {
        run = co_await connection->exec(command(directories));
    } catch (...) {
        co_return GitDiffResult::error(errorText(std::current_exception()));
    }
    co_return result(QString::fromUtf8(run.standardOutput), run.exitStatus, QString::fromUtf8(run.standardError),
                     !directories.isEmpty());
}

} // namespace GitDiffService

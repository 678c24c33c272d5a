#include "Terminal/GitDiffService.h"

#include "SSH/RemoteCommand.h"
#include "SSH/SSHConnection.h"
#include "SSH/SSHError.h"
#include "Services/ErrorText.h"

namespace GitDiffService {

QString tooLargeMessage()
{
    return QStringLiteral("Diff zu groß – mehr als %1 MB Änderungen lassen sich hier nicht zeigen.")
        .arg(outputLimit >> 20);
}

QString command(const QStringList &directories)
{
    QStringList words;
    for (const QString &directory : directories)
        words.append(RemoteCommand::shellQuote(directory));
    words.append(QStringLiteral("\"$HOME\""));
    // Whoever may edit the files may also edit .git/config, so git runs nothing that it names:
    // no fsmonitor hook, no external diff or text conversion, no pager, and every filter of the
    // repository's configuration emptied (a required one made optional). A repository without a
    // commit has nothing to diff against, and a git that fails prints nothing useful on standard
    // output: both end the command with a status of their own rather than passing for a clean
    // work tree.
    return QStringLiteral("for d in ") + words.join(u' ') +
           QStringLiteral("; do\n"
                          "  root=$(cd \"$d\" 2>/dev/null && git -c core.fsmonitor= rev-parse --show-toplevel 2>/dev/null)\n"
                          "  if [ -n \"$root\" ]; then\n"
                          "    set -- -c core.fsmonitor= -c core.pager=cat -c diff.external=\n"
                          "    while IFS= read -r k; do\n"
                          "      case \"$k\" in\n"
                          "        filter.*.required) set -- \"$@\" -c \"$k=false\" ;;\n"
                          "        filter.*) set -- \"$@\" -c \"$k=\" ;;\n"
                          "      esac\n"
                          "    done <<QUORVANE_FILTERS\n"
                          "$(git -C \"$root\" config --includes --name-only --get-regexp '^filter[.]' 2>/dev/null)\n"
                          "QUORVANE_FILTERS\n"
                          "    git -C \"$root\" \"$@\" rev-parse --verify -q HEAD >/dev/null || exit %1\n"
                          "    git -C \"$root\" \"$@\" --no-pager diff --no-ext-diff --no-textconv --no-color HEAD || exit 4\n"
                          "    echo '%2'\n"
                          "    git -C \"$root\" \"$@\" ls-files --others --exclude-standard || exit 4\n"
                          "    exit 0\n"
                          "  fi\n"
                          "done\n"
                          "echo '%3'")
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
        run = co_await connection->exec(command(directories), std::nullopt, outputLimit);
    } catch (const SSHError &error) {
        if (error.kind() == SSHError::Kind::outputTooLarge)
            co_return GitDiffResult::error(tooLargeMessage());
        co_return GitDiffResult::error(errorText(std::current_exception()));
    } catch (...) {
        co_return GitDiffResult::error(errorText(std::current_exception()));
    }
    co_return result(QString::fromUtf8(run.standardOutput), run.exitStatus, QString::fromUtf8(run.standardError),
                     !directories.isEmpty());
}

} // namespace GitDiffService

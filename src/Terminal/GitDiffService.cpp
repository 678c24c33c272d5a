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
    // Whoever may edit the files may also edit .git/config and .git/hooks, so git runs nothing that
    // the repository names: no hook, no fsmonitor, no external diff or text conversion, no pager,
    // every filter emptied (a required one made optional) and no transport at all, so that a
    // partial clone's missing object is an error rather than a fetch through the remote's
    // commands. The overrides go through the environment, where a key is never split at an "="
    // (`-c` would read "filter.a=b.clean=" as the key "filter.a"); a git too old to read them
    // there would ignore them, so it is refused. `git diff` refreshes and writes the index: it
    // writes a copy instead, and the repository's own index stays untouched. The copy keeps the
    // index's times: git trusts an entry whose file has its recorded size and second only when the
    // index was written after that second, and a copy made now would hide a change made in the
    // second of the last commit. A repository without a commit has nothing to diff against, and a
    // git that fails prints nothing useful on standard output: both end the command with a status
    // of their own rather than passing for a clean work tree.
    // A submodule is a repository of its own: git asks it whether it is dirty, or diffs it, with a
    // child git that reads the submodule's config and gets none of these overrides. So git looks
    // only at the commit a submodule has checked out, which it reads itself, and prints it short.
    // The command enters the repository, so a relative entry in the login's PATH
    // (`node_modules/.bin`) would find programs the repository holds: only absolute entries are
    // kept, and git must resolve to an absolute path before anything runs.
    return QStringLiteral("unset GIT_CONFIG_PARAMETERS GIT_INDEX_FILE GIT_DIR GIT_WORK_TREE\n"
                          "set -f\n"
                          "p=\n"
                          "IFS=:\n"
                          "for e in $PATH; do case $e in /*) p=${p:+$p:}$e ;; esac; done\n"
                          "unset IFS\n"
                          "set +f\n"
                          "PATH=$p\n"
                          "export PATH\n"
                          "git=$(command -v git)\n"
                          "case $git in /*) ;; *) exit %1 ;; esac\n"
                          "export GIT_ALLOW_PROTOCOL=none GIT_NO_LAZY_FETCH=1 GIT_OPTIONAL_LOCKS=0 "
                          "GIT_TERMINAL_PROMPT=0\n"
                          "n=0\n"
                          "quorvane_set() {\n"
                          "  eval \"export GIT_CONFIG_KEY_$n=\\\"\\$1\\\" GIT_CONFIG_VALUE_$n=\\\"\\$2\\\"\"\n"
                          "  n=$((n + 1))\n"
                          "  export GIT_CONFIG_COUNT=$n\n"
                          "}\n"
                          "quorvane_set core.hooksPath /dev/null\n"
                          "quorvane_set core.fsmonitor ''\n"
                          "quorvane_set core.pager cat\n"
                          "quorvane_set diff.external ''\n"
                          "quorvane_set protocol.allow never\n"
                          "quorvane_set core.splitIndex false\n"
                          "quorvane_set diff.submodule short\n"
                          "for d in ")
               .arg(QString::number(gitNotFoundStatus)) +
           words.join(u' ') +
           QStringLiteral(
               "; do\n"
               "  root=$(cd \"$d\" 2>/dev/null && \"$git\" rev-parse --show-toplevel 2>/dev/null)\n"
               "  if [ -n \"$root\" ]; then\n"
               "    cd \"$root\" || exit 4\n"
               "    [ \"$(\"$git\" config --get core.hooksPath)\" = /dev/null ] || exit %4\n"
               "    keys=$(\"$git\" config --includes --name-only --get-regexp '^(filter|protocol)[.]' 2>/dev/null)\n"
               "    while IFS= read -r k; do\n"
               "      case \"$k\" in\n"
               "        filter.*.required) quorvane_set \"$k\" false ;;\n"
               "        filter.*) quorvane_set \"$k\" '' ;;\n"
               "        protocol.*.allow) quorvane_set \"$k\" never ;;\n"
               "      esac\n"
               "    done <<QUORVANE_KEYS\n"
               "$keys\n"
               "QUORVANE_KEYS\n"
               "    \"$git\" rev-parse --verify -q HEAD >/dev/null || exit %1\n"
               "    index=$(\"$git\" rev-parse --git-path index) && t=$(mktemp -d) || exit 4\n"
               "    trap 'rm -rf \"$t\"' EXIT\n"
               "    trap 'exit 4' HUP INT TERM\n"
               "    if [ -f \"$index\" ]; then cp -p \"$index\" \"$t/index\" || exit 4; fi\n"
               "    export GIT_INDEX_FILE=\"$t/index\"\n"
               "    \"$git\" --no-pager diff --no-ext-diff --no-textconv --no-color --ignore-submodules=dirty "
               "--submodule=short HEAD || exit 4\n"
               "    echo '%2'\n"
               "    \"$git\" ls-files --others --exclude-standard || exit 4\n"
               "    exit 0\n"
               "  fi\n"
               "done\n"
               "echo '%3'")
               .arg(QString::number(noCommitStatus), QLatin1String(untrackedMarker), QLatin1String(noRepoMarker),
                    QString::number(gitTooOldStatus));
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

#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

#include <memory>
#include <optional>

class SSHConnection;

// One line of `git diff` output, its leading "+", "-" or space included; the kind only steers how
// it is drawn. Lines are told apart by their place in the list.
struct DiffHunkLine {
    enum class Kind { add, remove, context, hunk, file };

    Kind kind = Kind::context;
    QString text;

    bool operator==(const DiffHunkLine &) const = default;
};

// The outcome of one remote git diff, kept per tab.
struct GitDiffResult {
    enum class Kind {
        diff,       // changes: `lines` and `untracked`, never both empty
        error,      // `message` says why (no connection, the command or git failed)
        clean,      // a repository without changes or untracked files
        notARepo,   // no candidate folder, and not the home folder, lies in a repository
        noLocation, // as notARepo, but no usable candidate was given, so only the home was tried
    };

    Kind kind = Kind::clean;
    QList<DiffHunkLine> lines;
    QStringList untracked;
    QString message;
    // The shell's working directory when the diff was asked for (none: unknown), so that a view
    // can tell when the result belongs to a directory the shell has since left.
    std::optional<QString> directory;

    static GitDiffResult diff(QList<DiffHunkLine> lines, QStringList untracked);
    static GitDiffResult error(QString message);
    static GitDiffResult clean() { return {}; }
    static GitDiffResult notARepo() { return {Kind::notARepo, {}, {}, {}, {}}; }
    static GitDiffResult noLocation() { return {Kind::noLocation, {}, {}, {}, {}}; }

    bool operator==(const GitDiffResult &) const = default;
};

// The uncommitted changes of the repository a session works in, fetched with one shell command
// over the tab's connection: the first candidate folder inside a work tree wins, the home folder
// is tried last. Every outcome is a result; nothing is thrown.
namespace GitDiffService {

inline constexpr char untrackedMarker[] = "<<<QUORVANE-UNTRACKED>>>";
inline constexpr char noRepoMarker[] = "<<<QUORVANE-NOREPO>>>";
// The most output the command may print; a bigger diff is an error that says so.
inline constexpr qsizetype outputLimit = 8 << 20;
// "Diff zu groß …": the error text of a diff beyond outputLimit.
QString tooLargeMessage();
// The exit status by which the command says that the repository has no commit to compare with.
inline constexpr int noCommitStatus = 3;
// The exit status by which the command says that the server's git cannot take its overrides from
// the environment (before 2.31), so that it might run what the repository names.
inline constexpr int gitTooOldStatus = 5;
// The exit status by which the command says that no PATH entry that is an absolute folder holds git.
inline constexpr int gitNotFoundStatus = 6;

// `candidates` in order of preference; relative ones and repeats are dropped.
QCoro::Task<GitDiffResult> fetch(std::shared_ptr<SSHConnection> connection, QStringList candidates);

// The command for the absolute, distinct candidates (empty: only the home folder is tried).
QString command(const QStringList &directories);
// The result of the command's standard output and exit status; `standardError` explains a failure.
GitDiffResult result(QStringView output, int exitStatus, QStringView standardError, bool anyCandidate);
// Classifies the lines of `git diff` output; runs of empty lines shrink to one, none at the end.
QList<DiffHunkLine> parse(QStringView text);

} // namespace GitDiffService

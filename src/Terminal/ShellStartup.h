#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>
#include <optional>

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

class SSHConnection;

// What a new login shell is given before the user's first key: the profile's environment exports
// and the hook that makes bash and zsh report their working directory (OSC 7). Both go into a
// private file on the server through a command's standard input, never through the terminal; the
// shell's first line sources that file, and the file's first command removes its folder, so that
// nothing stays behind whatever fails after it.
//
// The server is asked first (a probe without input) whether the account's login shell is one of
// the POSIX family. A login whose shell reads another language (fish, tcsh), that runs a forced
// command (ForceCommand, "command=" in authorized_keys) or that prints anything else than the
// probe's answer gets nothing: no file, no typed line, no input to the forced command.
//
// The typed line is hidden from the user: OutputFilter takes its echo (the terminal's and the
// line editor's) out of the output, and the file clears the prompt line it was typed on, before
// the shell draws its prompt again.
namespace ShellStartup {

// Random letters and digits that name one staging (the folder's suffix).
inline constexpr int suffixLength = 10;
QString newSuffix();

// The probe: prints one line "quorvane-probe:<suffix>:<login shell>:<TMPDIR>:end". Any shell runs
// it; one that cannot expand it prints something else.
QString probeCommand(const QString &suffix);

struct Probe {
    QString shell;      // the login shell's path
    QString tempFolder; // where the staging folder goes
};
// The probe's answer from its output, when a line of it is exactly the answer for this suffix.
// A temporary folder that is not a plain absolute path (only letters, digits, ".", "_", "-" and
// "/", no ".." step) reads as "/tmp".
std::optional<Probe> parseProbe(QByteArrayView output, const QString &suffix);
// Whether a login shell (path) parses POSIX sh: sh, bash, dash, zsh, the ksh family, ash, busybox,
// yash, posh. Not a restricted one (rbash) and no other language.
bool isPosixShell(const QString &shellPath);

// `<tempFolder>/quorvane-env.<suffix>`.
QString folder(const QString &tempFolder, const QString &suffix);
// Makes the folder (0700; it must not exist yet) and writes standard input into its file "env"
// (0600); a failed write removes the folder. Prints "quorvane-staged:<suffix>" on success.
QString stageCommand(const QString &folder, const QString &suffix);
QByteArray stagedAnswer(const QString &suffix);
// Removes the folder (when staging was not followed by the shell's line).
QString removeCommand(const QString &folder);

// The file's contents: removes its folder, marks the end of the hidden start (the marker, then a
// cleared prompt line), installs the bash/zsh hook behind `eval` (so that every POSIX shell parses
// the file), then the export lines.
QByteArray script(const QString &folder, const QString &suffix, const QByteArray &exports);
// The line typed into the shell, with its line feed. It starts with a blank, which keeps it out
// of a history that ignores such lines; bash otherwise deletes exactly this entry.
QByteArray typedLine(const QString &folder);
// The private OSC sequence the file prints first: "ESC ] 6973 ; <suffix> BEL".
QByteArray marker(const QString &suffix);

#ifndef Q_MOC_RUN
struct Staged {
    QString folder;
    QString suffix;
};
struct StageOutcome {
    std::optional<Staged> staged;
    // The login does not run a POSIX shell for commands (another language, a forced command, no
    // answer in time): the next connection to it need not ask again.
    bool notAShell = false;
};
// Probes the login and stages the file on the connection. A failure of the connection itself
// (refused login, changed host key) passes on; anything else stages nothing.
QCoro::Task<StageOutcome> stage(std::shared_ptr<SSHConnection> connection, QByteArray exports);
// Removes a staged folder whose line was never typed (best effort; never fails).
QCoro::Task<> removeStaged(std::shared_ptr<SSHConnection> connection, QString folder);
#endif

// Takes the typed line's echoes out of the shell's output until the file's marker arrives, and
// the marker itself. An echo counts also where a line editor drew it across rows (a narrow
// terminal, a long prompt): the bytes it wrote for the row breaks go with it, but for the mode
// switches among them, which pass. Everything else passes unchanged and in order; only a piece
// that may be the start of an echo is held back until the next chunk decides (a few times the
// line's length at most).
class OutputFilter {
public:
    OutputFilter() = default;
    OutputFilter(QByteArray line, QByteArray marker);

    // Whether it still looks at the output (the marker has not come, `finish` was not called).
    bool active() const { return m_active; }
    // The part of the chunk to show now.
    QByteArray feed(QByteArrayView chunk);
    // Stops filtering: the bytes held back.
    QByteArray finish();

private:
    QByteArray m_line;   // the typed line without its line feed
    QByteArray m_marker;
    QByteArray m_held;
    bool m_active = false;
};

} // namespace ShellStartup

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
// the POSIX family, and then, while staging, whether the shell an interactive login ends up in is
// one too. A login whose shell reads another language (fish, tcsh, also when a start-up file
// starts it), that runs a forced command (ForceCommand, "command=" in authorized_keys) or that
// prints anything else than the probe's answer gets nothing: no file, no typed line, no input to
// the forced command.
//
// The typed line is hidden from the user: OutputFilter takes its echo (the terminal's and the
// line editor's) out of the output, and the file clears the prompt line it was typed on, before
// the shell draws its prompt again.
namespace ShellStartup {

// Random letters and digits that name one staging (the folder's suffix).
inline constexpr int suffixLength = 10;
QString newSuffix();

// The probe: prints one line "quorvane-probe:<suffix>:<login shell>:<TMPDIR>:end", the TMPDIR
// empty when it is no folder the user may write to. A login that runs no commands prints something
// else, or nothing.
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
// (0600); a failed write removes the folder. Then asks the shell that an interactive login ends up
// in: prints "quorvane-staged:<suffix>" when it is a POSIX shell, else removes the folder again and
// prints "quorvane-other-shell:<suffix>".
QString stageCommand(const QString &folder, const QString &suffix);
QByteArray stagedAnswer(const QString &suffix);
QByteArray otherShellAnswer(const QString &suffix);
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
// the marker itself; then clears what the first prompt left above the row the file cleared, once
// the shell has drawn the same prompt again. An echo counts also where a line editor drew it across rows (a narrow
// terminal, a long prompt): the bytes it wrote for the row breaks go with it, but for the mode
// switches among them, which pass. Everything else passes unchanged and in order; only a piece
// that may be the start of an echo is held back until the next chunk decides (a few times the
// line's length at most).
class OutputFilter {
public:
    OutputFilter() = default;
    OutputFilter(QByteArray line, QByteArray marker);

    // Whether it still looks at the output (the new prompt has not come, `finish` was not called).
    bool active() const { return m_active; }
    // Whether the marker came and the output after it is held until the shell's new prompt is
    // complete (a moment; the owner calls `finish` when it takes longer).
    bool waitsForPrompt() const { return m_waitsForPrompt; }
    // The terminal's width, for the rows a prompt takes (0: one per line).
    void setColumns(int columns) { m_columns = columns; }
    // The part of the chunk to show now.
    QByteArray feed(QByteArrayView chunk);
    // Stops filtering: the bytes held back.
    QByteArray finish();

private:
    // Notes what is shown before the marker, where the first prompt is looked for.
    QByteArray shown(QByteArray bytes);
    QByteArray prompt(QByteArrayView chunk);

    QByteArray m_line;   // the typed line without its line feed
    QByteArray m_marker;
    QByteArray m_held;
    QByteArray m_shown;       // the end of what was shown before the marker
    QByteArray m_afterMarker; // held after the marker, until the new prompt is complete
    int m_columns = 0;
    bool m_active = false;
    bool m_waitsForPrompt = false;
};

} // namespace ShellStartup

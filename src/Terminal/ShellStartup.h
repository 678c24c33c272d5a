#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

class SSHConnection;

// What a new login shell is given before the user's first key: the profile's environment exports
// and the hook that makes bash and zsh report their working directory (OSC 7). Both go into a
// private folder on the server through a command's standard input, never through the terminal;
// once the shell shows its first prompt, a line typed there sources the folder's file, and the
// file's first command removes its folder, so that nothing stays behind whatever fails after it.
//
// The server is asked first (a probe without input) whether the account runs commands at all and
// which login shell it has. A forced command (ForceCommand, "command=" in authorized_keys), a
// login that takes no commands and a shell of no known language get nothing: no folder, no typed
// line, no input to the forced command. The shell an interactive login ends up in is not always the
// one named for the account (`exec fish` at the end of .bashrc): the file that the typed line
// sources says which shell read it, by the marker it prints first, and the exports and the tmux
// line are written in that shell's language.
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

// The language a shell reads its lines in.
enum class Language {
    posix, // sh, bash, dash, zsh, the ksh family, ash, busybox, yash, posh
    fish,
    csh, // tcsh, csh
    other,
};
// By the shell's path. A restricted shell (rbash) reads no start-up line: `other`.
Language languageOf(const QString &shellPath);
// What the file's marker names the shell that read it ("sh", "fish", "csh"), and back.
QByteArray languageName(Language language);
std::optional<Language> languageNamed(QByteArrayView name);

// `<tempFolder>/quorvane-env.<suffix>`.
QString folder(const QString &tempFolder, const QString &suffix);
// Makes the folder (0700; it must not exist yet) and writes the files of `files` (its standard
// input) into it, each 0600; a failed write removes the folder. Prints "quorvane-staged:<suffix>"
// when all went in.
QString stageCommand(const QString &folder, const QString &suffix);
QByteArray stagedAnswer(const QString &suffix);
// Removes the folder (when its line was never run).
QString removeCommand(const QString &folder);

// The export lines as `export NAME='value'` text (the workspace's form), taken apart; a line of
// another form is left out.
struct Export {
    QString name;
    QString value;
};
QList<Export> parseExports(const QByteArray &exports);

// The standard input of `stageCommand`: the files "start" (which a POSIX shell and fish both read,
// and which sources the one of them in the reader's language), "sh", "fish" and "csh". Each
// removes the folder first, prints the marker naming its language, clears the prompt line it was
// typed on and sets the exports; "sh" also installs the bash/zsh hook behind `eval`, so that every
// POSIX shell parses it.
QByteArray files(const QString &folder, const QString &suffix, const QByteArray &exports);
// One of those files by itself.
QByteArray file(const QString &folder, const QString &suffix, const QByteArray &exports, Language language);
// The line typed into a shell whose login shell reads `language`, with its line feed; empty for a
// language that gets none. It starts with a blank, which keeps it out of a history that ignores
// such lines; bash otherwise deletes exactly this entry.
QByteArray typedLine(const QString &folder, Language language);
// The start of the private OSC sequence the file prints first: "ESC ] 6973 ; <suffix> ;". The
// language's name and a BEL follow.
QByteArray markerPrefix(const QString &suffix);
QByteArray marker(const QString &suffix, Language language);

// The line that attaches to the tmux session `session` (or starts it), in the language of the
// shell it is typed into; where tmux is missing, it says so and the shell stays. Empty for a
// language it cannot be written in.
QString tmuxLine(const QString &session, Language language);

#ifndef Q_MOC_RUN
struct Staged {
    QString folder;
    QString suffix;
    Language login = Language::posix; // the login shell's language: which line is typed
};
struct StageOutcome {
    std::optional<Staged> staged;
    // The account runs a program of its own instead of commands: nothing is typed into it.
    bool noCommands = false;
    // The login shell, when the probe told it.
    std::optional<Language> login;
    // Why nothing was staged, for the tab (when the login runs commands).
    QString reason;
};
// Probes the login and stages the files on the connection. The probe has no time limit: a login
// slower than the shell's own is not yet known, and its late answer decides. A failure of the
// connection itself (refused login, changed host key) passes on; anything else stages nothing.
QCoro::Task<StageOutcome> stage(std::shared_ptr<SSHConnection> connection, QByteArray exports);
// Removes a staged folder whose line was never typed or never ran (best effort; never fails).
QCoro::Task<> removeStaged(std::shared_ptr<SSHConnection> connection, QString folder);
#endif

// Whether the text left of the cursor reads as a shell's prompt: it ends in "$", "#", "%", ">" or
// "❯", maybe with a blank after it. A question ("Projekt waehlen [a/b]: ") does not.
bool looksLikePrompt(QStringView textBeforeCursor);

// Watches a new shell's output for the sign that a line editor is about to wait for input: it
// switches on bracketed paste (bash's readline, zsh's zle, fish) or marks a prompt (OSC 133). The
// prompt may be drawn after the sign (fish). A program that reads a plain line (`read` in a
// start-up file) shows neither.
class PromptWatch {
public:
    void feed(QByteArrayView bytes);
    bool signalled() const { return m_signalled; }

private:
    QByteArray m_tail; // the end of the last chunk, where a sign may have been cut
    bool m_signalled = false;
};

// Takes the typed line's echoes out of the shell's output until the file's marker arrives, and
// the marker itself (which names the language of the shell that read the file); then clears what the first prompt left
// above the row the file cleared, once the shell has drawn the same prompt again. An echo counts also where a line
// editor drew it across rows (a narrow terminal, a long prompt): the bytes it wrote for the row breaks go with it, but
// for the mode switches among them, which pass. Everything else passes unchanged and in order; only a piece that may be
// the start of an echo is held back until the next chunk decides (a few times the line's length at most).
class OutputFilter {
public:
    OutputFilter() = default;
    OutputFilter(QByteArray line, QByteArray markerPrefix);

    // Whether it still looks at the output (the new prompt has not come, `finish` was not called).
    bool active() const { return m_active; }
    // Whether the marker came and the output after it is held until the shell's new prompt is
    // complete (a moment; the owner calls `finish` when it takes longer).
    bool waitsForPrompt() const { return m_waitsForPrompt; }
    // The language the marker named, once it came.
    const std::optional<Language> &reader() const { return m_reader; }
    // The terminal's width, for the rows a prompt takes (0: one per line).
    void setColumns(int columns) { m_columns = columns; }
    // What the terminal showed before the line was typed (its end: the first prompt).
    void precededBy(QByteArrayView output) { shown(output.toByteArray()); }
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
    std::optional<Language> m_reader;
};

} // namespace ShellStartup

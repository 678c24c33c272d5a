#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// How a POSIX script reaches /bin/sh on the server whatever the account's login shell is, and how
// it proves where its output starts and that it ran to its end.
//
// The exec request's text is read by the login shell first: bash, dash, zsh, fish, tcsh or a
// forced command. They agree on little: fish reads `\\` and `\'` inside single quotes as escapes,
// tcsh refuses a line feed inside them and expands `!` even there. So the request is one line that
// every one of them reads alike: `exec /bin/sh -c '…'`, whose quoted part holds only letters,
// digits, blanks and punctuation that none of them treats specially inside single quotes. The
// script itself travels as the format of a `printf` in that part, every other byte written as an
// octal escape, and the inner sh decodes and runs it.
//
// Before that shell runs anything, its start-up files may print (a greeting in `.bashrc` above
// Debian's interactive guard, fish's `config.fish`, `.zshenv`, `.tcshrc`). So sh first prints a
// start line with the command's mark on standard output and on standard error; only what follows
// it is the script's. sh runs the script in a subshell (an `exec` or `exit` in it ends only that)
// and then prints an end line with the script's status on standard error. Only a result that
// carries both lines ran under sh to its end: a login that swallowed the command (fish rejecting sh
// syntax and leaving with status 0, a forced command, a start-up file that leaves) prints neither.
namespace RemoteScript {

// Linux takes at most 32 pages (MAX_ARG_STRLEN, 128 KiB with its closing NUL) for one argument,
// and the login shell gets the whole request as one.
inline constexpr qsizetype commandLimit = 128 * 1024 - 1;
// The most a login may print before the start line: far more than any greeting, and a login that
// prints without end fails instead of holding the command forever.
inline constexpr qint64 greetingLimit = 1 << 20;

// A fresh random token for one command's start and end lines.
QByteArray newMark();
// The exec request that runs `script` under /bin/sh between the start and end lines of `mark`.
QByteArray command(const QByteArray &script, const QByteArray &mark);
// The line that sh prints before the script's first byte, on standard output and standard error.
QByteArray startLine(const QByteArray &mark);
// Takes the end line of `mark` off the end of standard error and, when it is still there (standard
// error is kept from its end), everything up to and with the start line off its front. Returns the
// status the end line names; none when standard error does not end with it, and then nothing is
// taken.
std::optional<int> takeEnd(QByteArray &standardError, const QByteArray &mark);

// Standard output as it arrives in pieces, cut anywhere: drops everything up to and with the start
// line as it comes, and lets through what follows. Only the last bytes of what it dropped (less
// than one start line) are held, to find a line cut between two pieces.
class OutputStart {
public:
    explicit OutputStart(QByteArray line);
    // The part of `bytes` after the start line: a piece of `bytes` itself, empty while the line has
    // not come, all of it once it came.
    QByteArrayView take(QByteArrayView bytes);
    bool found() const { return m_found; }
    // How many bytes were dropped, the start line included.
    qint64 dropped() const { return m_dropped; }

private:
    QByteArray m_line;
    QByteArray m_held;
    bool m_found = false;
    qint64 m_dropped = 0;
};

} // namespace RemoteScript

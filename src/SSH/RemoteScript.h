#pragma once

#include <QByteArray>

#include <optional>

// How a POSIX script reaches /bin/sh on the server whatever the account's login shell is, and how
// it proves that it ran to its end.
//
// The exec request's text is read by the login shell first: bash, dash, zsh, fish, tcsh or a
// forced command. They agree on little: fish reads `\\` and `\'` inside single quotes as escapes,
// tcsh refuses a line feed inside them and expands `!` even there. So the request is one line that
// every one of them reads alike: `exec /bin/sh -c '…'`, whose quoted part holds only letters,
// digits, blanks and punctuation that none of them treats specially inside single quotes. The
// script itself travels as the format of a `printf` in that part, every other byte written as an
// octal escape, and the inner sh decodes and runs it.
//
// sh runs the script in a subshell (an `exec` or `exit` in it ends only that) and then prints an
// end line with the script's status on standard error. Only a result that carries this line ran
// under sh to its end: a login that swallowed the command (fish rejecting sh syntax and leaving
// with status 0, a forced command, a start-up file that leaves) never prints it.
namespace RemoteScript {

// Linux takes at most 32 pages (MAX_ARG_STRLEN, 128 KiB with its closing NUL) for one argument,
// and the login shell gets the whole request as one.
inline constexpr qsizetype commandLimit = 128 * 1024 - 1;

// A fresh random token for one command's end line.
QByteArray newMark();
// The exec request that runs `script` under /bin/sh and ends with the end line of `mark`.
QByteArray command(const QByteArray &script, const QByteArray &mark);
// Takes the end line of `mark` off the end of standard error and returns the status it names; none
// when standard error does not end with it.
std::optional<int> takeEnd(QByteArray &standardError, const QByteArray &mark);

} // namespace RemoteScript

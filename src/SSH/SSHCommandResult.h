#pragma once

#include <QByteArray>

#include <cstdint>

// What a remote command left behind: its exit status (-1 when the server reported none, for
// example because the connection broke), everything it wrote to standard output, and the end of
// what it wrote to standard error.
struct SSHCommandResult {
    // Standard error only explains a failure, and its last lines say why: a command that floods it
    // (a verbose tar, a loop of warnings) keeps no more than this.
    static constexpr qsizetype standardErrorLimit = 64 * 1024;

    int32_t exitStatus = -1;
    QByteArray standardOutput;
    QByteArray standardError;
    // Whether standard output reached the start line the command asked for (see RemoteScript); a
    // command that asked for none counts as started.
    bool outputStarted = true;
};

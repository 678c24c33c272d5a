#pragma once

#include <QByteArray>

#include <cstdint>

// What a remote command left behind: its exit status (-1 when the server reported none, for
// example because the connection broke) and everything it wrote to standard output and error.
struct SSHCommandResult {
    int32_t exitStatus = -1;
    QByteArray standardOutput;
    QByteArray standardError;
};

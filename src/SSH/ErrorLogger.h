#pragma once

#include "SSH/SSHError.h"

// The last word on a connection that failed inside the SSH layer (a refused host key, a protocol
// violation, a broken transport): one log line "quorvane SSH pipeline error: " with the error's
// kind and values, never its German message. Called on the connection's I/O thread, once per
// connection, before the connection is torn down.
class ErrorLogger {
public:
    static void report(const SSHError &error);
};

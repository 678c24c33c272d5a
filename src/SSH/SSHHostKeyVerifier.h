#pragma once

#include "SSH/SSHError.h"

#include <QString>

#include <optional>

// Decides whether a server's host key is trusted. Connections hold their verifier weakly (a
// std::weak_ptr), so the verifier's owner decides how long it lives; a connection whose verifier
// is gone rejects every key.
class SSHHostKeyVerifier {
public:
    virtual ~SSHHostKeyVerifier() = default;

    // Called on the connection's I/O thread after the key exchange and before any login; may block
    // that thread briefly. `presentedKey` is the OpenSSH public-key text ("ssh-ed25519 AAAA…",
    // no comment). Returns none to accept, or the error that refuses the key.
    virtual std::optional<SSHError> verify(const QString &host, int port, const QString &presentedKey) = 0;

    // Whether the key that `verify` accepted for host and port is kept for later runs; false while
    // it is trusted in this run only (its pin could not be saved).
    virtual bool isPinSaved(const QString & /*host*/, int /*port*/) { return true; }
};

#pragma once

#include "SSH/SSHHostKeyVerifier.h"

#include <QString>

#include <memory>
#include <optional>

// Hands the server's key to the verifier under the host and port the profile names (for a
// connection through a jump host, the target's own, never the tunnel's local end). A verifier that
// is gone rejects the key: an unverified key is never accepted.
class HostKeyDelegate {
public:
    HostKeyDelegate(QString host, int port, std::weak_ptr<SSHHostKeyVerifier> verifier);

    std::optional<SSHError> check(const QString &presentedKey) const;

private:
    QString m_host;
    int m_port;
    std::weak_ptr<SSHHostKeyVerifier> m_verifier;
};

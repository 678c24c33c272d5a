/*
 * Holds the verifier weakly and turns that into a shared pointer per check, so it cannot be
 * destroyed while it judges the key.
 */
#include "SSH/HostKeyDelegate.h"

HostKeyDelegate::HostKeyDelegate(QString host, int port, std::weak_ptr<SSHHostKeyVerifier> verifier)
    : m_host(std::move(host))
    , m_port(port)
    , m_verifier(std::move(verifier))
{
}

std::optional<SSHError> HostKeyDelegate::check(const QString &presentedKey) const
{
    const std::shared_ptr<SSHHostKeyVerifier> verifier = m_verifier.lock();
    if (!verifier)
        return SSHError::hostKeyRejected();
    return verifier->verify(m_host, m_port, presentedKey);
}

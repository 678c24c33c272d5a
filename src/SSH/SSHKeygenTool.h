#pragma once

#include <QByteArray>

// The system's ssh-keygen, for key files whose cipher libssh cannot decrypt (AES-GCM and
// ChaCha20-Poly1305 make libssh 0.10 crash).
namespace SSHKeygenTool {

inline constexpr auto path = "/usr/bin/ssh-keygen";

// Re-encrypts an OpenSSH private-key file under `newPassphrase` with aes256-ctr, so that the key
// never lies unencrypted on disk. Works on a copy in a private 0700 folder that is removed before
// returning; both passphrases reach the tool only over its own pseudo-terminal, never through its
// command line or environment. Returns the new file text.
// Throws ImportError(wrongPassphrase) when the tool refuses the old passphrase, ImportError(malformed)
// when it cannot read the file at all, KeyFileError when the copy or the tool fails.
QByteArray changePassphrase(const QByteArray &keyText, const QByteArray &oldPassphrase,
                            const QByteArray &newPassphrase);

} // namespace SSHKeygenTool

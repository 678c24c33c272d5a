#pragma once

#include "SSH/SSHCredentials.h"

#include <QByteArray>
#include <QString>

// The wire and file forms of the SSH layer's private keys, computed in memory with OpenSSL.
// Every function returns an empty value when the key is not a valid key of its kind (a seed that
// is not 32 bytes, an ECDSA scalar of the wrong size, zero, or not below the curve order).
namespace SSHKeyEncoding {

// "ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384" or "ecdsa-sha2-nistp521".
QString keyTypeName(SSHPrivateKey::Kind kind);
// 32 for Ed25519 seeds and P-256, 48 for P-384, 66 for P-521 scalars.
int secretSize(SSHPrivateKey::Kind kind);

bool isValid(const SSHPrivateKey &key);

// The raw public half: the 32-byte Ed25519 key, or the uncompressed ECDSA point (0x04 ‖ X ‖ Y).
QByteArray publicKey(const SSHPrivateKey &key);
// The SSH public-key blob (RFC 8709 / RFC 5656 encoding).
QByteArray publicKeyBlob(const SSHPrivateKey &key);
// The same blob for a raw public half as publicKey() returns it; the bytes are taken as they are.
QByteArray publicKeyBlob(SSHPrivateKey::Kind kind, const QByteArray &publicKey);
// "<key type> <base64 blob> <comment>"; an empty comment leaves the trailing space.
QString authorizedKeysLine(const SSHPrivateKey &key, const QString &comment);
// "SHA256:" and the unpadded Base64 of the blob's SHA-256, as ssh-keygen -l prints it.
QString fingerprint(const QByteArray &publicKeyBlob);
QString fingerprint(const SSHPrivateKey &key);

// The unencrypted "-----BEGIN OPENSSH PRIVATE KEY-----" file text of the key, as OpenSSH itself
// writes it (which libssh's ssh_pki_import_privkey_base64 takes without a passphrase).
QByteArray opensshPrivateKeyText(const SSHPrivateKey &key, const QString &comment = {});

// A new Ed25519 key from the system's secure random generator.
SSHPrivateKey generateEd25519();

} // namespace SSHKeyEncoding

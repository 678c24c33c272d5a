#pragma once

#include "SSH/SSHCredentials.h"
#include "Services/QuorvaneError.h"

#include <QByteArray>
#include <QString>

#include <optional>

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

// What can go wrong when importing an OpenSSH private-key file.
class ImportError : public QuorvaneError {
public:
    enum class Kind { unsupportedKeyType, notOpenSSH, encryptedUnsupported, wrongPassphrase, malformed };

    explicit ImportError(Kind kind, QString keyType = {})
        : m_kind(kind)
        , m_keyType(std::move(keyType))
    {}

    Kind kind() const { return m_kind; }
    const QString &keyType() const { return m_keyType; }
    QString description() const override;

private:
    Kind m_kind;
    QString m_keyType;
};

// A failure of the file system or of a helper process around a key (reading a key file, the
// temporary copy, running ssh-keygen), with a German message.
class KeyFileError : public QuorvaneError {
public:
    explicit KeyFileError(QString message)
        : m_message(std::move(message))
    {}
    QString description() const override { return m_message; }

private:
    QString m_message;
};

// Everything around keys for the SSH layer: importing OpenSSH private keys, the application's
// managed Ed25519 key, the phone-link secret, and the SSH layer's items in the user's keyring
// (service "app.quorvane.ssh", told apart by account: managed-ed25519-raw, pw-<UUID>,
// pw-keypass-<UUID>, env-<UUID>, paired-<UUID>, vesk-secret).
namespace SSHKeyManager {

inline constexpr auto service = "app.quorvane.ssh";
inline constexpr auto managedKeyAccount = "managed-ed25519-raw";
inline constexpr auto veskSecretAccount = "vesk-secret";

// Parses an OpenSSH private-key file (Ed25519, ECDSA P-256/384/521), decrypting it with the
// passphrase when it is protected: in memory with libssh, or for ciphers libssh cannot read
// (AES-GCM, ChaCha20-Poly1305) by re-encrypting a private copy with ssh-keygen first.
// Throws ImportError or KeyFileError.
SSHPrivateKey importPrivateKey(const QString &keyFileText, const std::optional<QString> &passphrase = std::nullopt);

// "ssh-ed25519 <base64 blob> <comment>" for a 32-byte Ed25519 public key.
QString authorizedKeysLine(const QByteArray &ed25519PublicKey, const QString &comment);

#ifndef Q_MOC_RUN
// The keyring is asked off the main thread and within its time limit (KeyringAccess): a keyring
// that does not answer fails with KeychainError (timedOut).

// The managed key's 32-byte seed, generated and stored first when none is stored.
// Throws ImportError(malformed) when the stored item is not a valid 32-byte seed, and
// KeychainError when the keyring cannot be read or a new key cannot be stored (it is then not
// handed out).
QCoro::Task<QByteArray> managedKeySeedAsync();
// The authorized_keys line of the managed key (creating it first when none is stored).
// Throws like managedKeySeedAsync(); never shows the line of a throw-away key.
QCoro::Task<QString> managedAuthorizedKeysLineAsync(QString comment);

// A new phone-link secret, 32 random bytes, stored in place of the one before: each pairing draws
// one, so that a phone paired earlier (or a picture of its code) loses the link. Throws
// KeychainError when it cannot be stored (it is then not handed out).
QCoro::Task<QByteArray> renewVeskSecret();
// Deletes the phone-link secret (unpairing). Throws KeychainError when the keyring does not answer
// in time.
QCoro::Task<> removeVeskSecret();

// The bytes stored under the account (possibly empty); none when there is no item. Throws
// KeychainError when the keyring refuses or does not answer.
QCoro::Task<std::optional<QByteArray>> loadSecret(QString account);
#endif

// The 32-byte Ed25519 public key of a seed, or empty when the seed is invalid.
QByteArray ed25519PublicKey(const QByteArray &seed);

} // namespace SSHKeyManager

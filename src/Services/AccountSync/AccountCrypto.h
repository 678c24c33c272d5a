#pragma once

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

// The keys of the account and the sealing of the synced blob. The password never leaves this
// computer: PBKDF2 turns it and the account's salt into a master key, and HKDF splits that into an
// authentication key (sent to the service in place of the password) and an encryption key (which
// seals the payload and never leaves the keyring). All functions are pure and thread-safe.
namespace AccountCrypto {

// HKDF info labels of the account protocol. Every client of an account must use exactly these,
// or it derives other keys from the same password and cannot log in or open the blob.
inline constexpr char authLabel[] = "quorvane-auth"; // 13 bytes
inline constexpr char encLabel[] = "quorvane-enc";   // 12 bytes
static_assert(sizeof(authLabel) - 1 == 13 && sizeof(encLabel) - 1 == 12);

// Costly on purpose, so that a stolen authentication key or blob resists guessing the password.
inline constexpr int pbkdf2Iterations = 600'000;
inline constexpr int keyLength = 32;
inline constexpr int saltLength = 16;
inline constexpr int nonceLength = 12;
inline constexpr int tagLength = 16;

struct DerivedKeys {
    QString authKeyHex; // 64 lowercase hex characters
    QByteArray encKey;  // 32 bytes, the AES-256-GCM key
};

// Bytes from OpenSSL's CSPRNG; throws AccountError (crypto) when the generator fails, so that no
// caller ever works with an unfilled buffer.
QByteArray randomBytes(int count);
// A fresh 16-byte salt as 32 lowercase hex characters. Throws like randomBytes.
QString randomSaltHex();

// Lowercase hex, two digits per byte.
QString hexString(const QByteArray &bytes);
// Either case; none for an odd length or any non-hex character. The empty text gives zero bytes.
std::optional<QByteArray> fromHex(const QString &text);

// PBKDF2-HMAC-SHA256 over the password bytes as given. Throws AccountError (crypto) when OpenSSL
// refuses.
QByteArray pbkdf2(const QByteArray &password, const QByteArray &salt, int iterations = pbkdf2Iterations,
                  int length = keyLength);
// HKDF-SHA256 (RFC 5869) with an empty salt, which the RFC turns into HashLen zero bytes.
QByteArray hkdf(const QByteArray &inputKey, const QByteArray &info, int length = keyLength);

// The password is taken byte for byte as UTF-8: no trimming, no normalisation. Throws
// AccountError: "ungültiges Salt" for a salt text that is not hex, or the PBKDF2 failure.
DerivedKeys deriveKeys(const QString &password, const QString &kdfSaltHex);
// deriveKeys on a thread of its own, so that the 600,000 rounds never hold up the event loop.
QCoro::Task<DerivedKeys> deriveKeysInBackground(QString password, QString kdfSaltHex);

// AES-256-GCM without associated data: nonce | ciphertext | tag. `seal` draws a fresh nonce.
// Throws AccountError (crypto) "Verschlüsselung fehlgeschlagen".
QByteArray seal(const QByteArray &key, const QByteArray &plaintext);
QByteArray sealWithNonce(const QByteArray &key, const QByteArray &nonce, const QByteArray &plaintext);
// Throws AccountError (crypto) for a box shorter than nonce and tag, a wrong key or any damage.
QByteArray open(const QByteArray &key, const QByteArray &box);

} // namespace AccountCrypto

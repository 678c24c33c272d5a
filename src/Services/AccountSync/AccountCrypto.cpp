/*
 * Derives an account's two keys from its password and encrypts and decrypts the synced blob, all
 * through OpenSSL. deriveKeys runs pbkdf2 once and hkdf twice on its result;
 * deriveKeysInBackground moves that work to a thread and carries its result or exception back.
 * sealWithNonce lays out the box that open takes apart again, so the two must change together. An
 * OpenSSL failure becomes a thrown AccountError, so a returned array is completely filled.
 */
#include "Services/AccountSync/AccountCrypto.h"

#include "Services/AccountSync/AccountError.h"

#include <QPointer>
#include <QThread>

#include <QCoro/QCoroThread>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <exception>
#include <memory>

namespace AccountCrypto {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// data() detaches a shared QByteArray, so OpenSSL writes into a buffer of its own; the const
// overload below never copies.
auto *bytes(QByteArray &data) { return reinterpret_cast<unsigned char *>(data.data()); }
auto *bytes(const QByteArray &data) { return reinterpret_cast<const unsigned char *>(data.constData()); }

AccountError sealFailed() { return AccountError::crypto(QStringLiteral("Verschlüsselung fehlgeschlagen")); }
// One text for every failure of open, because a failed GCM tag check cannot tell a wrong key from
// damaged data.
AccountError openFailed()
{
    return AccountError::crypto(
        QStringLiteral("Die Sync-Daten ließen sich nicht entschlüsseln (falscher Schlüssel oder beschädigt)."));
}

} // namespace

QByteArray randomBytes(int count)
{
    QByteArray out(count, '\0');
    // A count of zero skips the generator and gives an empty array.
    if (count > 0 && RAND_bytes(bytes(out), count) != 1)
        throw AccountError::crypto(QStringLiteral("Zufallsgenerator nicht verfügbar"));
    return out;
}

QString randomSaltHex() { return hexString(randomBytes(saltLength)); }

QString hexString(const QByteArray &data) { return QString::fromLatin1(data.toHex()); }

std::optional<QByteArray> fromHex(const QString &text)
{
    if (text.size() % 2 != 0)
        return std::nullopt;
    // QByteArray::fromHex skips characters it does not know instead of failing: "zz1f" would
    // quietly become the single byte 1f. Hence each character is checked first.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool hex = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
        if (!hex)
            return std::nullopt;
    }
    return QByteArray::fromHex(text.toLatin1());
}

QByteArray pbkdf2(const QByteArray &password, const QByteArray &salt, int iterations, int length)
{
    QByteArray out(length, '\0');
    if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()), bytes(salt), int(salt.size()), iterations,
                          EVP_sha256(), length, bytes(out))
        != 1) {
        // Takes the oldest entry of this thread's OpenSSL error queue and drops the rest, so that
        // they do not surface in a later, unrelated failure. An empty queue gives 0, which is
        // shown as -1.
        const long code = long(ERR_get_error());
        ERR_clear_error();
        throw AccountError::crypto(QStringLiteral("PBKDF2 fehlgeschlagen (%1)").arg(code == 0 ? -1 : code));
    }
    return out;
}

QByteArray hkdf(const QByteArray &inputKey, const QByteArray &info, int length)
{
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr),
                                                                       &EVP_PKEY_CTX_free);
    QByteArray out(length, '\0');
    // Goes in as the room in `out` and comes back as the bytes written; the last comparison below
    // refuses any other length.
    size_t outLength = size_t(length);
    // Only an exhausted allocator makes these fail; there is nothing sensible to hand back then.
    if (!context || EVP_PKEY_derive_init(context.get()) != 1
        || EVP_PKEY_CTX_set_hkdf_md(context.get(), EVP_sha256()) != 1
        || EVP_PKEY_CTX_set1_hkdf_key(context.get(), bytes(inputKey), int(inputKey.size())) != 1
        || EVP_PKEY_CTX_add1_hkdf_info(context.get(), bytes(info), int(info.size())) != 1
        || EVP_PKEY_derive(context.get(), bytes(out), &outLength) != 1 || outLength != size_t(length))
        throw AccountError::crypto(QStringLiteral("HKDF fehlgeschlagen"));
    return out;
}

DerivedKeys deriveKeys(const QString &password, const QString &kdfSaltHex)
{
    const std::optional<QByteArray> salt = fromHex(kdfSaltHex);
    if (!salt)
        throw AccountError::crypto(QStringLiteral("ungültiges Salt"));
    QByteArray master = pbkdf2(password.toUtf8(), *salt);
    DerivedKeys keys;
    // QByteArray stops at the label's terminating zero, so the info is its 13 characters alone.
    // The label is all that separates the two keys, which come from the same master key.
    keys.authKeyHex = hexString(hkdf(master, QByteArray(authLabel)));
    keys.encKey = hkdf(master, QByteArray(encLabel));
    // Both keys exist now, so the master key is wiped. OPENSSL_cleanse is not optimised away, as a
    // plain memset before the release could be.
    OPENSSL_cleanse(master.data(), size_t(master.size()));
    return keys;
}

QCoro::Task<DerivedKeys> deriveKeysInBackground(QString password, QString kdfSaltHex)
{
    // Held by the coroutine and by the worker's closure alike, so neither side can be left with a
    // dangling slot.
    auto result = std::make_shared<std::optional<DerivedKeys>>();
    auto error = std::make_shared<std::exception_ptr>();
    std::unique_ptr<QThread> thread(QThread::create([password, kdfSaltHex, result, error] {
        // An exception that left the thread's function would end the process, so it is stored and
        // thrown again in the coroutine.
        try {
            result->emplace(deriveKeys(password, kdfSaltHex));
        } catch (...) {
            *error = std::current_exception();
        }
    }));
    thread->start();
    co_await qCoro(thread.get()).waitForFinished();
    // The thread has finished, so these reads need no lock. The error comes first, because after a
    // failure `result` is still empty and must not be dereferenced.
    if (*error)
        std::rethrow_exception(*error);
    co_return std::move(**result);
}

// The caller answers for the nonce: used twice with one key, it breaks both the secrecy and the
// integrity of GCM.
QByteArray sealWithNonce(const QByteArray &key, const QByteArray &nonce, const QByteArray &plaintext)
{
    // OpenSSL gets bare pointers and reads 32 key bytes and 12 nonce bytes from them whatever the
    // arrays hold, so the sizes are checked first.
    if (key.size() != keyLength || nonce.size() != nonceLength)
        throw sealFailed();
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    QByteArray box = nonce;
    // For 100 bytes of plaintext the box has 12 + 100 + 16 = 128: ciphertext from offset 12, tag
    // from offset 112.
    box.resize(nonceLength + plaintext.size() + tagLength);
    int written = 0;
    int final = 0;
    // GCM does not pad, so the ciphertext is as long as the plaintext and the final call adds no
    // bytes. It must still run before the tag is fetched, since it completes the tag.
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1
        || EVP_EncryptUpdate(context.get(), bytes(box) + nonceLength, &written, bytes(plaintext),
                             int(plaintext.size()))
               != 1
        || EVP_EncryptFinal_ex(context.get(), bytes(box) + nonceLength + written, &final) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, tagLength,
                               bytes(box) + nonceLength + plaintext.size())
               != 1)
        throw sealFailed();
    return box;
}

QByteArray seal(const QByteArray &key, const QByteArray &plaintext)
{
    return sealWithNonce(key, randomBytes(nonceLength), plaintext);
}

QByteArray open(const QByteArray &key, const QByteArray &box)
{
    // The minimum of 28 bytes keeps cipherLength from going negative; a box of exactly 28 stands
    // for an empty plaintext.
    if (key.size() != keyLength || box.size() < nonceLength + tagLength)
        throw openFailed();
    const qsizetype cipherLength = box.size() - nonceLength - tagLength;
    QByteArray tag = box.right(tagLength);
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    QByteArray plain(cipherLength, '\0');
    int written = 0;
    int final = 0;
    // The box begins with its nonce, so its start serves as the IV. The tag has to be set before
    // the final call, which compares it; until that succeeds `plain` is unverified and must not be
    // handed out.
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(box)) != 1
        || EVP_DecryptUpdate(context.get(), bytes(plain), &written, bytes(box) + nonceLength, int(cipherLength)) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tagLength, bytes(tag)) != 1
        || EVP_DecryptFinal_ex(context.get(), bytes(plain) + written, &final) != 1)
        throw openFailed();
    return plain;
}

} // namespace AccountCrypto

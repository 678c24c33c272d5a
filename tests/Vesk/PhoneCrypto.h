/*
 * Encrypts, decrypts and derives keys by calling OpenSSL directly, keeping no state between calls.
 * The 32 bytes hkdf returns fit as the key of seal and open. seal puts everything but the key into
 * one array, and open takes that array apart again by fixed offsets, so the two must agree on a
 * 12-byte nonce in front and a 16-byte tag at the end.
 */
#pragma once

#include <QByteArray>

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <optional>

// The phone's side of a box, written apart from the server's code: AES-256-GCM straight from EVP,
// nonce | ciphertext | tag.
namespace PhoneCrypto {

// The key must hold 32 bytes and the nonce 12, because EVP reads both through bare pointers and is
// told no sizes. A nonce must not be used twice under one key, or GCM loses its protection. A
// 5-byte packet gives 12 + 5 + 16 = 33 bytes.
inline QByteArray seal(const QByteArray &key, const QByteArray &nonce, const QByteArray &packet)
{
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    QByteArray out(packet.size() + 16, '\0');
    int length = 0;
    EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const uchar *>(key.constData()),
                       reinterpret_cast<const uchar *>(nonce.constData()));
    EVP_EncryptUpdate(context, reinterpret_cast<uchar *>(out.data()), &length,
                      reinterpret_cast<const uchar *>(packet.constData()), int(packet.size()));
    // GCM pads nothing, so this call adds no bytes, but it completes the tag, which can be fetched
    // only afterwards.
    EVP_EncryptFinal_ex(context, reinterpret_cast<uchar *>(out.data()) + length, &length);
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, out.data() + packet.size());
    EVP_CIPHER_CTX_free(context);
    return nonce + out;
}

inline std::optional<QByteArray> open(const QByteArray &key, const QByteArray &box)
{
    // 12 bytes of nonce and 16 of tag make 28. A box of exactly 28 bytes is an empty packet and
    // still has its tag checked.
    if (box.size() < 28)
        return std::nullopt;
    QByteArray plain(box.size() - 28, '\0');
    QByteArray tag = box.right(16);
    int written = 0;
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const uchar *>(key.constData()),
                       reinterpret_cast<const uchar *>(box.constData()));
    EVP_DecryptUpdate(context, reinterpret_cast<uchar *>(plain.data()), &written,
                      reinterpret_cast<const uchar *>(box.constData()) + 12, int(plain.size()));
    // The expected tag has to be set before the final call, which compares it. Until then plain
    // holds unverified bytes, so it is returned only when that call reports 1.
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
    const bool ok = EVP_DecryptFinal_ex(context, reinterpret_cast<uchar *>(plain.data()) + written, &written) == 1;
    EVP_CIPHER_CTX_free(context);
    if (!ok)
        return std::nullopt;
    return plain;
}

// HKDF-SHA256 with a salt, 32 bytes: a session key of the second protocol version.
inline QByteArray hkdf(const QByteArray &secret, const QByteArray &salt, const QByteArray &info)
{
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    QByteArray out(32, '\0');
    // Goes in as the number of bytes wanted and comes back as the number written.
    size_t length = 32;
    EVP_PKEY_derive_init(context);
    EVP_PKEY_CTX_set_hkdf_md(context, EVP_sha256());
    EVP_PKEY_CTX_set1_hkdf_salt(context, reinterpret_cast<const uchar *>(salt.constData()), int(salt.size()));
    EVP_PKEY_CTX_set1_hkdf_key(context, reinterpret_cast<const uchar *>(secret.constData()), int(secret.size()));
    EVP_PKEY_CTX_add1_hkdf_info(context, reinterpret_cast<const uchar *>(info.constData()), int(info.size()));
    EVP_PKEY_derive(context, reinterpret_cast<uchar *>(out.data()), &length);
    EVP_PKEY_CTX_free(context);
    return out;
}

} // namespace PhoneCrypto

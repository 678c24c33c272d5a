#include "SSH/SSHKeyEncoding.h"

#include <QCryptographicHash>
#include <QtEndian>

#include <memory>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>

namespace {

using BignumPtr = std::unique_ptr<BIGNUM, decltype(&BN_clear_free)>;
using GroupPtr = std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)>;
using PointPtr = std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)>;
using BnCtxPtr = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The curve names inside ECDSA blobs and private sections (RFC 5656 section 6.1).
const char *curveIdentifier(SSHPrivateKey::Kind kind)
{
    switch (kind) {
    case SSHPrivateKey::Kind::EcdsaP256:
        return "nistp256";
    case SSHPrivateKey::Kind::EcdsaP384:
        return "nistp384";
    case SSHPrivateKey::Kind::EcdsaP521:
        return "nistp521";
    case SSHPrivateKey::Kind::Ed25519:
        break;
    }
    return "";
}

int curveNid(SSHPrivateKey::Kind kind)
{
    switch (kind) {
    case SSHPrivateKey::Kind::EcdsaP256:
        return NID_X9_62_prime256v1;
    case SSHPrivateKey::Kind::EcdsaP384:
        return NID_secp384r1;
    case SSHPrivateKey::Kind::EcdsaP521:
        return NID_secp521r1;
    case SSHPrivateKey::Kind::Ed25519:
        break;
    }
    return NID_undef;
}

void appendUInt32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

void appendString(QByteArray &out, const QByteArray &value)
{
    appendUInt32(out, quint32(value.size()));
    out.append(value);
}

// An SSH mpint of a non-negative big-endian number: no leading zeros, and one zero byte in front
// when the top bit is set, so that it does not read as negative (RFC 4251 section 5).
void appendPositiveMpint(QByteArray &out, const QByteArray &bigEndian)
{
    qsizetype start = 0;
    while (start < bigEndian.size() && bigEndian[start] == '\0')
        ++start;
    QByteArray value = bigEndian.mid(start);
    if (!value.isEmpty() && (quint8(value[0]) & 0x80))
        value.prepend('\0');
    appendString(out, value);
}

QByteArray ed25519Public(const QByteArray &seed)
{
    if (seed.size() != 32)
        return {};
    PkeyPtr pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                              reinterpret_cast<const unsigned char *>(seed.constData()), 32),
                 &EVP_PKEY_free);
    if (!pkey)
        return {};
    QByteArray publicKey(32, '\0');
    size_t length = 32;
    if (EVP_PKEY_get_raw_public_key(pkey.get(), reinterpret_cast<unsigned char *>(publicKey.data()), &length) != 1 ||
        length != 32)
        return {};
    return publicKey;
}

QByteArray ecdsaPublicPoint(SSHPrivateKey::Kind kind, const QByteArray &scalar)
{
    if (scalar.size() != SSHKeyEncoding::secretSize(kind))
        return {};
    GroupPtr group(EC_GROUP_new_by_curve_name(curveNid(kind)), &EC_GROUP_free);
    BnCtxPtr ctx(BN_CTX_new(), &BN_CTX_free);
    BignumPtr d(BN_bin2bn(reinterpret_cast<const unsigned char *>(scalar.constData()), int(scalar.size()), nullptr),
                &BN_clear_free);
    if (!group || !ctx || !d)
        return {};
    // A private scalar must lie in [1, n-1]; anything else is no key at all.
    if (BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group.get())) >= 0)
        return {};
    PointPtr point(EC_POINT_new(group.get()), &EC_POINT_free);
    if (!point || EC_POINT_mul(group.get(), point.get(), d.get(), nullptr, nullptr, ctx.get()) != 1)
        return {};
    const size_t length =
        EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, ctx.get());
    if (length == 0)
        return {};
    QByteArray out(qsizetype(length), '\0');
    if (EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED,
                           reinterpret_cast<unsigned char *>(out.data()), length, ctx.get()) != length)
        return {};
    return out;
}

} // namespace

namespace SSHKeyEncoding {

QString keyTypeName(SSHPrivateKey::Kind kind)
{
    switch (kind) {
    case SSHPrivateKey::Kind::Ed25519:
        return QStringLiteral("ssh-ed25519");
    case SSHPrivateKey::Kind::EcdsaP256:
        return QStringLiteral("ecdsa-sha2-nistp256");
    case SSHPrivateKey::Kind::EcdsaP384:
        return QStringLiteral("ecdsa-sha2-nistp384");
    case SSHPrivateKey::Kind::EcdsaP521:
        return QStringLiteral("ecdsa-sha2-nistp521");
    }
    return {};
}

int secretSize(SSHPrivateKey::Kind kind)
{
    switch (kind) {
    case SSHPrivateKey::Kind::Ed25519:
        return 32;
    case SSHPrivateKey::Kind::EcdsaP256:
        return 32;
    case SSHPrivateKey::Kind::EcdsaP384:
        return 48;
    case SSHPrivateKey::Kind::EcdsaP521:
        return 66;
    }
    return 0;
}

bool isValid(const SSHPrivateKey &key)
{
    return !publicKey(key).isEmpty();
}

QByteArray publicKey(const SSHPrivateKey &key)
{
    if (key.kind == SSHPrivateKey::Kind::Ed25519)
        return ed25519Public(key.secret);
    return ecdsaPublicPoint(key.kind, key.secret);
}

QByteArray publicKeyBlob(const SSHPrivateKey &key)
{
    const QByteArray pub = publicKey(key);
    return pub.isEmpty() ? QByteArray() : publicKeyBlob(key.kind, pub);
}

QByteArray publicKeyBlob(SSHPrivateKey::Kind kind, const QByteArray &publicKey)
{
    QByteArray blob;
    appendString(blob, keyTypeName(kind).toLatin1());
    if (kind != SSHPrivateKey::Kind::Ed25519)
        appendString(blob, curveIdentifier(kind));
    appendString(blob, publicKey);
    return blob;
}

QString authorizedKeysLine(const SSHPrivateKey &key, const QString &comment)
{
    const QByteArray blob = publicKeyBlob(key);
    if (blob.isEmpty())
        return {};
    return keyTypeName(key.kind) + u' ' + QString::fromLatin1(blob.toBase64()) + u' ' + comment;
}

QString fingerprint(const QByteArray &publicKeyBlob)
{
    if (publicKeyBlob.isEmpty())
        return {};
    const QByteArray digest = QCryptographicHash::hash(publicKeyBlob, QCryptographicHash::Sha256);
    return QStringLiteral("SHA256:") + QString::fromLatin1(digest.toBase64(QByteArray::OmitTrailingEquals));
}

QString fingerprint(const SSHPrivateKey &key)
{
    return fingerprint(publicKeyBlob(key));
}

QByteArray opensshPrivateKeyText(const SSHPrivateKey &key, const QString &comment)
{
    const QByteArray pub = publicKey(key);
    if (pub.isEmpty())
        return {};

    // libssh compares the two check integers to detect a wrong decryption key; random like OpenSSH.
    quint32 check = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char *>(&check), sizeof check) != 1)
        return {};

    QByteArray privateSection;
    appendUInt32(privateSection, check);
    appendUInt32(privateSection, check);
    appendString(privateSection, keyTypeName(key.kind).toLatin1());
    if (key.kind == SSHPrivateKey::Kind::Ed25519) {
        appendString(privateSection, pub);
        // OpenSSH stores the 64-byte "secret key" of the Ed25519 paper: seed followed by public key.
        appendString(privateSection, key.secret + pub);
    } else {
        appendString(privateSection, curveIdentifier(key.kind));
        appendString(privateSection, pub);
        appendPositiveMpint(privateSection, key.secret);
    }
    appendString(privateSection, comment.toUtf8());
    // Cipher "none" has a block size of 8; the padding bytes count 1, 2, 3… and are checked.
    for (char pad = 1; privateSection.size() % 8 != 0; ++pad)
        privateSection.append(pad);

    QByteArray container("openssh-key-v1", 15); // the magic includes its terminating zero byte
    appendString(container, "none");
    appendString(container, "none");
    appendString(container, {});
    appendUInt32(container, 1);
    appendString(container, publicKeyBlob(key.kind, pub));
    appendString(container, privateSection);
    privateSection.fill('\0');

    const QByteArray base64 = container.toBase64();
    container.fill('\0');
    QByteArray text("-----BEGIN OPENSSH PRIVATE KEY-----\n");
    // 70 columns, as ssh-keygen wraps the body.
    for (qsizetype at = 0; at < base64.size(); at += 70) {
        text.append(base64.mid(at, 70));
        text.append('\n');
    }
    text.append("-----END OPENSSH PRIVATE KEY-----\n");
    return text;
}

SSHPrivateKey generateEd25519()
{
    QByteArray seed(32, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(seed.data()), int(seed.size())) != 1)
        return {SSHPrivateKey::Kind::Ed25519, {}};
    return {SSHPrivateKey::Kind::Ed25519, seed};
}

} // namespace SSHKeyEncoding

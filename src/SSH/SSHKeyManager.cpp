#include "SSH/SSHKeyManager.h"

#include "SSH/SSHKeyEncoding.h"
#include "SSH/SSHKeygenTool.h"
#include "Services/KeychainService.h"
#include "Services/KeyringAccess.h"

#include <QStringList>
#include <QtEndian>

#include <cstring>
#include <memory>

#include <libssh/libssh.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

QString ImportError::description() const
{
    switch (m_kind) {
    case Kind::unsupportedKeyType:
        return QStringLiteral("Schlüsseltyp ") + m_keyType +
               QStringLiteral(" wird nicht unterstützt (ed25519 und ECDSA p256/p384/p521).");
    case Kind::notOpenSSH:
        return QStringLiteral("Keine OpenSSH-Privatschlüsseldatei.");
    case Kind::encryptedUnsupported:
        return QStringLiteral("Dieser Schlüssel ist passphrasen-geschützt — bitte Passphrase eingeben.");
    case Kind::wrongPassphrase:
        return QStringLiteral("Falsche Passphrase.");
    case Kind::malformed:
        return QStringLiteral("Schlüsseldatei konnte nicht gelesen werden.");
    }
    return {};
}

namespace {

using Kind = SSHPrivateKey::Kind;

[[noreturn]] void fail(ImportError::Kind kind, const QString &keyType = {})
{
    throw ImportError(kind, keyType);
}

// Reads the big-endian fields of an OpenSSH key container. A read past the end yields nothing and
// leaves the position alone; a cut-off length field therefore reads as 0 (an empty string).
class ByteReader {
public:
    explicit ByteReader(const QByteArray &data)
        : m_data(data)
    {}

    quint32 readUInt32()
    {
        if (m_data.size() - m_pos < 4)
            return 0;
        const quint32 value = qFromBigEndian<quint32>(m_data.constData() + m_pos);
        m_pos += 4;
        return value;
    }

    std::optional<QByteArray> readBytes(qint64 count)
    {
        if (count > m_data.size() - m_pos)
            return std::nullopt;
        const QByteArray bytes = m_data.mid(m_pos, count);
        m_pos += count;
        return bytes;
    }

    std::optional<QByteArray> readString() { return readBytes(readUInt32()); }

private:
    const QByteArray &m_data;
    qsizetype m_pos = 0;
};

QByteArray stripLeadingZero(const QByteArray &scalar)
{
    qsizetype start = 0;
    while (scalar.size() - start > 1 && scalar[start] == '\0')
        ++start;
    return scalar.mid(start);
}

QByteArray leftPad(const QByteArray &scalar, int size)
{
    if (scalar.size() >= size)
        return scalar.right(size);
    return QByteArray(size - scalar.size(), '\0') + scalar;
}

std::optional<Kind> kindOfKeyType(const QString &keyType)
{
    for (const Kind kind : {Kind::Ed25519, Kind::EcdsaP256, Kind::EcdsaP384, Kind::EcdsaP521}) {
        if (keyType == SSHKeyEncoding::keyTypeName(kind))
            return kind;
    }
    return std::nullopt;
}

// The unencrypted private section: check integers, key type, then the key's own fields.
SSHPrivateKey readPrivateSection(const QByteArray &section)
{
    ByteReader reader(section);
    reader.readUInt32();
    reader.readUInt32();
    const auto keyType = reader.readString();
    if (!keyType)
        fail(ImportError::Kind::malformed);
    const QString typeText = QString::fromUtf8(*keyType);
    const auto kind = kindOfKeyType(typeText);
    if (!kind)
        fail(ImportError::Kind::unsupportedKeyType, typeText);

    if (*kind == Kind::Ed25519) {
        reader.readString();
        // OpenSSH writes seed ‖ public key here; the seed alone determines the key.
        const auto secret = reader.readString();
        if (!secret || secret->size() < 32)
            fail(ImportError::Kind::malformed);
        return {Kind::Ed25519, secret->left(32)};
    }

    reader.readString();
    reader.readString();
    const auto scalar = reader.readString();
    if (!scalar)
        fail(ImportError::Kind::malformed);
    SSHPrivateKey key{*kind, leftPad(stripLeadingZero(*scalar), SSHKeyEncoding::secretSize(*kind))};
    if (!SSHKeyEncoding::isValid(key))
        fail(ImportError::Kind::malformed);
    return key;
}

// The OpenSSH ciphers whose key files libssh 0.10 decrypts; with the others (the AES-GCM and
// ChaCha20-Poly1305 modes) its import crashes, so those go through ssh-keygen first.
bool libsshDecrypts(const QString &cipher, const QString &kdf)
{
    static const QStringList ciphers{
        QStringLiteral("aes128-ctr"), QStringLiteral("aes192-ctr"), QStringLiteral("aes256-ctr"),
        QStringLiteral("aes128-cbc"), QStringLiteral("aes192-cbc"), QStringLiteral("aes256-cbc"),
        QStringLiteral("3des-cbc"),
    };
    return kdf == QStringLiteral("bcrypt") && ciphers.contains(cipher);
}

struct ExportedKey {
    char *text = nullptr;
    ~ExportedKey()
    {
        if (text) {
            explicit_bzero(text, std::strlen(text));
            ssh_string_free_char(text);
        }
    }
};

// The scalar of an unencrypted PKCS#8 or SEC1 PEM text, which is how libssh exports ECDSA keys.
SSHPrivateKey ecdsaFromPem(const QByteArray &pem, Kind kind)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())), &BIO_free);
    if (!bio)
        fail(ImportError::Kind::malformed);
    // A refusing callback: OpenSSL's default one would ask on the controlling terminal.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        PEM_read_bio_PrivateKey(
            bio.get(), nullptr, [](char *, int, int, void *) { return 0; }, nullptr),
        &EVP_PKEY_free);
    BIGNUM *raw = nullptr;
    if (!pkey || EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1)
        fail(ImportError::Kind::malformed);
    std::unique_ptr<BIGNUM, decltype(&BN_clear_free)> scalar(raw, &BN_clear_free);
    QByteArray bytes(SSHKeyEncoding::secretSize(kind), '\0');
    if (BN_bn2binpad(scalar.get(), reinterpret_cast<unsigned char *>(bytes.data()), int(bytes.size())) < 0)
        fail(ImportError::Kind::malformed);
    const SSHPrivateKey key{kind, bytes};
    bytes.fill('\0');
    if (!SSHKeyEncoding::isValid(key))
        fail(ImportError::Kind::malformed);
    return key;
}

// Decrypts in memory with libssh's own OpenSSH container reader, then takes the key material out
// of its unencrypted export.
SSHPrivateKey decryptWithLibssh(const QByteArray &keyText, const QByteArray &passphrase, ImportError::Kind whenRefused)
{
    ssh_key raw = nullptr;
    if (ssh_pki_import_privkey_base64(keyText.constData(), passphrase.constData(), nullptr, nullptr, &raw) != SSH_OK)
        fail(whenRefused);
    std::unique_ptr<ssh_key_struct, decltype(&ssh_key_free)> key(raw, &ssh_key_free);

    const enum ssh_keytypes_e type = ssh_key_type(key.get());
    std::optional<Kind> kind;
    switch (type) {
    case SSH_KEYTYPE_ED25519:
        kind = Kind::Ed25519;
        break;
    case SSH_KEYTYPE_ECDSA_P256:
        kind = Kind::EcdsaP256;
        break;
    case SSH_KEYTYPE_ECDSA_P384:
        kind = Kind::EcdsaP384;
        break;
    case SSH_KEYTYPE_ECDSA_P521:
        kind = Kind::EcdsaP521;
        break;
    default: {
        const char *name = ssh_key_type_to_char(type);
        fail(ImportError::Kind::unsupportedKeyType, QString::fromUtf8(name ? name : "unknown"));
    }
    }

    ExportedKey exported;
    if (ssh_pki_export_privkey_base64(key.get(), nullptr, nullptr, nullptr, &exported.text) != SSH_OK || !exported.text)
        fail(ImportError::Kind::malformed);
    QByteArray plain = QByteArray::fromRawData(exported.text, qsizetype(std::strlen(exported.text)));
    // libssh 0.10 exports Ed25519 keys as OpenSSH containers and ECDSA keys as PEM.
    if (*kind == Kind::Ed25519)
        return SSHKeyManager::importPrivateKey(QString::fromLatin1(plain));
    return ecdsaFromPem(plain, *kind);
}

// The container in the layout libssh and ssh-keygen expect, whatever blank lines or text around the
// markers the user's file had.
QByteArray canonicalText(const QByteArray &container)
{
    const QByteArray base64 = container.toBase64();
    QByteArray text("-----BEGIN OPENSSH PRIVATE KEY-----\n");
    for (qsizetype at = 0; at < base64.size(); at += 70)
        text += base64.mid(at, 70) + '\n';
    return text + "-----END OPENSSH PRIVATE KEY-----\n";
}

SSHPrivateKey decryptContainer(const QByteArray &keyText, const QString &cipher, const QString &kdf,
                               const QByteArray &passphrase)
{
    if (libsshDecrypts(cipher, kdf))
        return decryptWithLibssh(keyText, passphrase, ImportError::Kind::wrongPassphrase);

    // Re-encrypted for libssh under a one-time passphrase, so the key never lies on disk in the clear.
    QByteArray random(32, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(random.data()), int(random.size())) != 1)
        fail(ImportError::Kind::malformed);
    QByteArray oneTime = random.toBase64();
    random.fill('\0');
    try {
        const QByteArray reencrypted = SSHKeygenTool::changePassphrase(keyText, passphrase, oneTime);
        // The tool accepted the passphrase; a refusal now means the file is not what it seemed.
        SSHPrivateKey key = decryptWithLibssh(reencrypted, oneTime, ImportError::Kind::malformed);
        oneTime.fill('\0');
        return key;
    } catch (...) {
        oneTime.fill('\0');
        throw;
    }
}

} // namespace

namespace SSHKeyManager {

SSHPrivateKey importPrivateKey(const QString &keyFileText, const std::optional<QString> &passphrase)
{
    static const QString beginWords = QStringLiteral("BEGIN OPENSSH PRIVATE KEY");
    static const QString endWords = QStringLiteral("END OPENSSH PRIVATE KEY");

    const QStringList lines = keyFileText.split(u'\n', Qt::SkipEmptyParts);
    if (lines.isEmpty() || !lines.first().contains(beginWords))
        fail(ImportError::Kind::notOpenSSH);
    QString body;
    for (qsizetype i = 1; i < lines.size() && !lines[i].contains(endWords); ++i)
        body += lines[i];

    // Strict standard Base64: a carriage return or blank in the body is an error, not skipped.
    const QByteArray encoded = body.toUtf8();
    auto decoding =
        QByteArray::fromBase64Encoding(encoded, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoding || encoded.size() % 4 != 0)
        fail(ImportError::Kind::malformed);
    const QByteArray container = *decoding;

    ByteReader reader(container);
    const auto magic = reader.readBytes(15);
    if (!magic || *magic != QByteArray("openssh-key-v1", 15))
        fail(ImportError::Kind::malformed);
    const auto cipherName = reader.readString();
    if (!cipherName)
        fail(ImportError::Kind::malformed);
    const QString cipher = QString::fromUtf8(*cipherName);
    const bool encrypted = cipher != QStringLiteral("none");
    if (encrypted && (!passphrase || passphrase->isEmpty()))
        fail(ImportError::Kind::encryptedUnsupported);

    const auto kdfName = reader.readString();
    const auto kdfOptions = reader.readString();
    if (!kdfName || !kdfOptions || reader.readUInt32() != 1 || !reader.readString())
        fail(ImportError::Kind::malformed);
    const auto privateSection = reader.readString();
    if (!privateSection)
        fail(ImportError::Kind::malformed);

    if (encrypted) {
        QByteArray secret = passphrase->toUtf8();
        try {
            SSHPrivateKey key = decryptContainer(canonicalText(container), cipher, QString::fromUtf8(*kdfName), secret);
            secret.fill('\0');
            return key;
        } catch (...) {
            secret.fill('\0');
            throw;
        }
    }
    return readPrivateSection(*privateSection);
}

QString authorizedKeysLine(const QByteArray &ed25519PublicKey, const QString &comment)
{
    const QByteArray blob = SSHKeyEncoding::publicKeyBlob(SSHPrivateKey::Kind::Ed25519, ed25519PublicKey);
    return QStringLiteral("ssh-ed25519 ") + QString::fromLatin1(blob.toBase64()) + u' ' + comment;
}

namespace {

// A stored managed key as it is handed out. Never replaced by a fresh key when it is damaged: the
// user may have installed this key's public line.
QByteArray checkedManagedKeySeed(const QByteArray &stored)
{
    if (ed25519PublicKey(stored).isEmpty())
        throw ImportError(ImportError::Kind::malformed);
    return stored;
}

// The seed of a new managed key, not stored yet.
QByteArray newManagedKeySeed()
{
    const QByteArray seed = SSHKeyEncoding::generateEd25519().secret;
    if (seed.size() != 32)
        throw KeyFileError(QStringLiteral("Es konnte kein neuer Schlüssel erzeugt werden."));
    return seed;
}

} // namespace

QCoro::Task<QByteArray> managedKeySeedAsync()
{
    const QString serviceName = QString::fromLatin1(service);
    const QString account = QString::fromLatin1(managedKeyAccount);
    const QStringList accounts = {account};
    const QHash<QString, std::optional<QByteArray>> stored = co_await KeyringAccess::read(serviceName, accounts);
    if (const std::optional<QByteArray> seed = stored.value(account))
        co_return checkedManagedKeySeed(*seed);
    const QByteArray seed = newManagedKeySeed();
    // Throws when the keyring does not keep it: a key not stored is not handed out.
    co_await KeyringAccess::write(serviceName, account, seed);
    co_return seed;
}

QCoro::Task<QString> managedAuthorizedKeysLineAsync(QString comment)
{
    const QByteArray seed = co_await managedKeySeedAsync();
    co_return authorizedKeysLine(ed25519PublicKey(seed), comment);
}

QCoro::Task<QByteArray> renewVeskSecret()
{
    QByteArray secret(32, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(secret.data()), int(secret.size())) != 1)
        throw KeyFileError(QStringLiteral("Es konnte kein Kopplungsgeheimnis erzeugt werden."));
    // A secret the keyring did not keep would pair the phone with a link key this computer has
    // forgotten by its next start; the caller must not hand it out.
    co_await KeyringAccess::write(QString::fromLatin1(service), QString::fromLatin1(veskSecretAccount), secret);
    co_return secret;
}

QCoro::Task<> removeVeskSecret()
{
    return KeyringAccess::remove(QString::fromLatin1(service), QString::fromLatin1(veskSecretAccount));
}

QCoro::Task<std::optional<QByteArray>> loadSecret(QString account)
{
    return KeyringAccess::readOne(QString::fromLatin1(service), std::move(account));
}

QByteArray ed25519PublicKey(const QByteArray &seed)
{
    return SSHKeyEncoding::publicKey({SSHPrivateKey::Kind::Ed25519, seed});
}

} // namespace SSHKeyManager

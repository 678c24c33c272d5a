#include "SSH/SSHKeyEncoding.h"

#include "SSH/KeyTool.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <libssh/libssh.h>
#include <openssl/rand.h>

namespace {

using Kind = SSHPrivateKey::Kind;

struct KeyShape {
    const char *name;
    Kind kind;
    int firstByte; // -1: random; else forced, to reach the mpint's sign byte and leading-zero cases
    enum ssh_keytypes_e libsshType;
};

SSHPrivateKey makeKey(const KeyShape &shape)
{
    QByteArray secret(SSHKeyEncoding::secretSize(shape.kind), '\0');
    RAND_bytes(reinterpret_cast<unsigned char *>(secret.data()), int(secret.size()));
    if (shape.firstByte >= 0)
        secret[0] = char(shape.firstByte);
    if (shape.kind == Kind::EcdsaP521)
        secret[0] = char(quint8(secret[0]) & 0x01); // P-521 scalars have 521 significant bits
    return {shape.kind, secret};
}

void PrintTo(const KeyShape &shape, std::ostream *os)
{
    *os << shape.name;
}

class SSHKeyEncodingTest : public testing::TestWithParam<KeyShape> {};

TEST_P(SSHKeyEncodingTest, PrivateKeyTextImportsInLibsshAndMatchesSshKeygen)
{
    const SSHPrivateKey key = makeKey(GetParam());
    ASSERT_TRUE(SSHKeyEncoding::isValid(key));
    const QByteArray text = SSHKeyEncoding::opensshPrivateKeyText(key);
    ASSERT_TRUE(text.startsWith("-----BEGIN OPENSSH PRIVATE KEY-----\n"));

    ssh_key imported = nullptr;
    ASSERT_EQ(ssh_pki_import_privkey_base64(text.constData(), nullptr, nullptr, nullptr, &imported), SSH_OK);
    EXPECT_EQ(ssh_key_type(imported), GetParam().libsshType);
    EXPECT_TRUE(ssh_key_is_private(imported));
    char *libsshPublic = nullptr;
    ASSERT_EQ(ssh_pki_export_pubkey_base64(imported, &libsshPublic), SSH_OK);
    EXPECT_EQ(QByteArray(libsshPublic), SSHKeyEncoding::publicKeyBlob(key).toBase64());
    ssh_string_free_char(libsshPublic);
    ssh_key_free(imported);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("id"));
    ASSERT_TRUE(KeyTool::writePrivate(path, text));
    const QString line = SSHKeyEncoding::authorizedKeysLine(key, QStringLiteral("ich@rechner"));
    EXPECT_EQ(KeyTool::publicLine(path) + QStringLiteral(" ich@rechner"), line);
    EXPECT_EQ(KeyTool::fingerprint(path), SSHKeyEncoding::fingerprint(key));
    EXPECT_TRUE(SSHKeyEncoding::fingerprint(key).startsWith(QStringLiteral("SHA256:")));
    EXPECT_FALSE(SSHKeyEncoding::fingerprint(key).endsWith(u'='));
}

INSTANTIATE_TEST_SUITE_P(Kinds, SSHKeyEncodingTest,
                         testing::Values(KeyShape{"Ed25519", Kind::Ed25519, -1, SSH_KEYTYPE_ED25519},
                                         KeyShape{"P256_leadingZero", Kind::EcdsaP256, 0x00, SSH_KEYTYPE_ECDSA_P256},
                                         KeyShape{"P256_topBitSet", Kind::EcdsaP256, 0x80, SSH_KEYTYPE_ECDSA_P256},
                                         KeyShape{"P384", Kind::EcdsaP384, 0x7f, SSH_KEYTYPE_ECDSA_P384},
                                         KeyShape{"P521_leadingZero", Kind::EcdsaP521, 0x00, SSH_KEYTYPE_ECDSA_P521},
                                         KeyShape{"P521_full", Kind::EcdsaP521, 0x01, SSH_KEYTYPE_ECDSA_P521}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SSHKeyEncodingInvalidTest, KeysOutsideTheirRangeEncodeToNothing)
{
    const SSHPrivateKey invalid[] = {
        {Kind::Ed25519, QByteArray(31, '\1')},
        {Kind::Ed25519, {}},
        {Kind::EcdsaP256, QByteArray(32, '\0')},                       // zero is no scalar
        {Kind::EcdsaP256, QByteArray(32, '\xff')},                     // above the group order
        {Kind::EcdsaP384, QByteArray(32, '\1')},                       // wrong size for the curve
        {Kind::EcdsaP521, QByteArray(1, '\2') + QByteArray(65, '\0')}, // 522 bits
    };
    for (const auto &key : invalid) {
        SCOPED_TRACE(SSHKeyEncoding::keyTypeName(key.kind).toStdString() + " " + key.secret.toHex().toStdString());
        EXPECT_FALSE(SSHKeyEncoding::isValid(key));
        EXPECT_TRUE(SSHKeyEncoding::publicKeyBlob(key).isEmpty());
        EXPECT_TRUE(SSHKeyEncoding::opensshPrivateKeyText(key).isEmpty());
        EXPECT_TRUE(SSHKeyEncoding::authorizedKeysLine(key, QStringLiteral("x")).isEmpty());
        EXPECT_TRUE(SSHKeyEncoding::fingerprint(key).isEmpty());
    }
}

TEST(SSHKeyEncodingInvalidTest, GeneratedEd25519KeysAreValidAndDistinct)
{
    const SSHPrivateKey a = SSHKeyEncoding::generateEd25519();
    const SSHPrivateKey b = SSHKeyEncoding::generateEd25519();
    EXPECT_EQ(a.secret.size(), 32);
    EXPECT_TRUE(SSHKeyEncoding::isValid(a));
    EXPECT_NE(a.secret, b.secret);
}

} // namespace

#include "SSH/SSHKeyEncoding.h"
#include "SSH/SSHKeyManager.h"

#include "SSH/KeyTool.h"
#include "fixtures/TestEnvironment.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

namespace {

using Kind = SSHPrivateKey::Kind;
using ErrorKind = ImportError::Kind;

// Keys made once by the real ssh-keygen, shared by all tests of this file.
class KeyFiles {
public:
    static KeyFiles &get()
    {
        static KeyFiles files;
        return files;
    }

    // Makes (once) a key with ssh-keygen arguments such as {"-t", "ecdsa", "-b", "384"}.
    QString path(const QString &name, const QStringList &args)
    {
        const QString file = m_dir.filePath(name);
        if (!QFile::exists(file)) {
            const auto r = KeyTool::run(QStringList{QStringLiteral("-q"), QStringLiteral("-C"),
                                                    QStringLiteral("test@quorvane"), QStringLiteral("-f"), file} +
                                        args);
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        }
        return file;
    }

    QString text(const QString &name, const QStringList &args)
    {
        return QString::fromUtf8(KeyTool::readAll(path(name, args)));
    }

    // "<type> <base64>" of the .pub file ssh-keygen wrote beside the key.
    QString publicLine(const QString &name)
    {
        const QStringList fields =
            QString::fromUtf8(KeyTool::readAll(m_dir.filePath(name + QStringLiteral(".pub")))).split(u' ');
        return fields.size() >= 2 ? fields[0] + u' ' + fields[1] : QString();
    }

    QString fingerprint(const QString &name)
    {
        return KeyTool::fingerprint(m_dir.filePath(name + QStringLiteral(".pub")));
    }

private:
    // Beside the tests' home, never under TMPDIR, which some tests point elsewhere.
    QTemporaryDir m_dir{TestEnvironment::home() + QStringLiteral("/keys-XXXXXX")};
};

QString withoutComment(const QString &line)
{
    return line.section(u' ', 0, 1);
}

void expectImportError(const std::function<void()> &run, ErrorKind expected, const QString &keyType = {})
{
    try {
        run();
        ADD_FAILURE() << "no ImportError";
    } catch (const ImportError &error) {
        EXPECT_EQ(error.kind(), expected) << error.description().toStdString();
        EXPECT_EQ(error.keyType(), keyType);
    }
}

// The decoded container of an OpenSSH key text, and back.
QByteArray containerOf(const QString &text)
{
    QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    return QByteArray::fromBase64(lines.mid(1, lines.size() - 2).join(QString()).toLatin1());
}

QString textOf(const QByteArray &container)
{
    return QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\n") + QString::fromLatin1(container.toBase64()) +
           QStringLiteral("\n-----END OPENSSH PRIVATE KEY-----\n");
}

struct GeneratedKey {
    const char *name;
    QStringList args;
    Kind kind;
};

void PrintTo(const GeneratedKey &key, std::ostream *os)
{
    *os << key.name;
}

class KeyImportTest : public testing::TestWithParam<GeneratedKey> {};

TEST_P(KeyImportTest, ImportsAndDerivesWhatSshKeygenDerives)
{
    auto &files = KeyFiles::get();
    const QString name = QString::fromLatin1(GetParam().name);
    const SSHPrivateKey key = SSHKeyManager::importPrivateKey(files.text(name, GetParam().args));
    EXPECT_EQ(key.kind, GetParam().kind);
    EXPECT_EQ(key.secret.size(), SSHKeyEncoding::secretSize(GetParam().kind));
    EXPECT_EQ(withoutComment(SSHKeyEncoding::authorizedKeysLine(key, QStringLiteral("c"))), files.publicLine(name));
    EXPECT_EQ(SSHKeyEncoding::fingerprint(key), files.fingerprint(name));
    // What the connection hands to libssh is the same key again.
    EXPECT_EQ(SSHKeyManager::importPrivateKey(QString::fromLatin1(SSHKeyEncoding::opensshPrivateKeyText(key))), key);
}

INSTANTIATE_TEST_SUITE_P(Kinds, KeyImportTest,
                         testing::Values(GeneratedKey{"ed25519", {"-t", "ed25519", "-N", ""}, Kind::Ed25519},
                                         GeneratedKey{"p256", {"-t", "ecdsa", "-b", "256", "-N", ""}, Kind::EcdsaP256},
                                         GeneratedKey{"p384", {"-t", "ecdsa", "-b", "384", "-N", ""}, Kind::EcdsaP384},
                                         GeneratedKey{"p521", {"-t", "ecdsa", "-b", "521", "-N", ""}, Kind::EcdsaP521}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(KeyImportErrorTest, RejectsWhatIsNotASupportedOpenSSHKey)
{
    auto &files = KeyFiles::get();
    const QString ed = files.text(QStringLiteral("ed25519"), {"-t", "ed25519", "-N", ""});
    const QString rsa = files.text(QStringLiteral("rsa"), {"-t", "rsa", "-b", "1024", "-N", ""});
    const QString rsaPem = files.text(QStringLiteral("rsa-pem"), {"-t", "rsa", "-b", "1024", "-m", "PEM", "-N", ""});

    QByteArray twoKeys = containerOf(ed);
    // magic (15), "none" (8), "none" (8), empty KDF options (4): the key count follows.
    ASSERT_EQ(qFromBigEndian<quint32>(twoKeys.constData() + 35), 1u);
    qToBigEndian<quint32>(2, twoKeys.data() + 35);

    QByteArray badMagic = containerOf(ed);
    badMagic[0] = 'O';

    const struct {
        const char *what;
        QString text;
        ErrorKind error;
        QString keyType;
    } cases[] = {
        {"empty", QString(), ErrorKind::notOpenSSH, {}},
        {"only blank lines", QStringLiteral("\n\n"), ErrorKind::notOpenSSH, {}},
        {"comment first", QStringLiteral("# mein Schlüssel\n") + ed, ErrorKind::notOpenSSH, {}},
        {"PEM RSA key", rsaPem, ErrorKind::notOpenSSH, {}},
        {"OpenSSH RSA key", rsa, ErrorKind::unsupportedKeyType, QStringLiteral("ssh-rsa")},
        {"CRLF line ends", QString(ed).replace(QStringLiteral("\n"), QStringLiteral("\r\n")), ErrorKind::malformed, {}},
        {"blank in body", QString(ed).replace(ed.indexOf(u'\n') + 10, 1, u' '), ErrorKind::malformed, {}},
        {"body cut short", ed.left(ed.size() / 2), ErrorKind::malformed, {}},
        {"bad magic", textOf(badMagic), ErrorKind::malformed, {}},
        {"two keys", textOf(twoKeys), ErrorKind::malformed, {}},
        {"magic only", textOf(QByteArray("openssh-key-v1", 15)), ErrorKind::encryptedUnsupported, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        expectImportError([&] { SSHKeyManager::importPrivateKey(c.text); }, c.error, c.keyType);
    }
}

TEST(KeyImportErrorTest, ReadsAFileWithoutEndLine)
{
    auto &files = KeyFiles::get();
    const QString ed = files.text(QStringLiteral("ed25519"), {"-t", "ed25519", "-N", ""});
    const QString cut = ed.left(ed.indexOf(QStringLiteral("-----END")));
    EXPECT_EQ(SSHKeyManager::importPrivateKey(cut), SSHKeyManager::importPrivateKey(ed));
}

TEST(KeyImportErrorTest, ScalarsAreNormalisedToTheCurveSize)
{
    // A 33-byte P-256 scalar with its sign byte, a P-521 scalar written with 65 bytes, and extra zeros.
    QByteArray p256(32, '\x11');
    p256[0] = char(0x80);
    QByteArray p521(66, '\x22');
    p521[0] = 0;
    for (const SSHPrivateKey &key : {SSHPrivateKey{Kind::EcdsaP256, p256}, SSHPrivateKey{Kind::EcdsaP521, p521},
                                     SSHPrivateKey{Kind::EcdsaP384, QByteArray(47, '\0') + '\x05'}}) {
        SCOPED_TRACE(key.secret.toHex().toStdString());
        EXPECT_EQ(SSHKeyManager::importPrivateKey(QString::fromLatin1(SSHKeyEncoding::opensshPrivateKeyText(key))),
                  key);
    }

    // A zero scalar (no key at all) is malformed rather than a key that cannot sign.
    const QByteArray valid = containerOf(
        QString::fromLatin1(SSHKeyEncoding::opensshPrivateKeyText({Kind::EcdsaP256, QByteArray(31, '\0') + '\x07'})));
    // The private scalar is the mpint 0x07 (length 1): turn it into a zero.
    const qsizetype at = valid.indexOf(QByteArray("\0\0\0\x01\x07", 5));
    ASSERT_GT(at, 0);
    QByteArray zero = valid;
    zero[at + 4] = 0;
    expectImportError([&] { SSHKeyManager::importPrivateKey(textOf(zero)); }, ErrorKind::malformed);
}

// Passphrase-protected keys, with the cipher OpenSSH uses by default (decrypted by libssh in
// memory) and with ciphers that go through ssh-keygen (AES-GCM, ChaCha20-Poly1305).
struct ProtectedKey {
    const char *name;
    QStringList args;
    Kind kind;
};

void PrintTo(const ProtectedKey &key, std::ostream *os)
{
    *os << key.name;
}

class PrivateTmpTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The helper's temporary folder lands here, so a leftover is seen and nothing else interferes.
        ASSERT_TRUE(m_tmp.isValid());
        m_oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
    }
    void TearDown() override
    {
        qputenv("TMPDIR", m_oldTmp);
        EXPECT_TRUE(QDir(m_tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
            << "temporary key copy left behind";
    }

    QTemporaryDir m_tmp;
    QByteArray m_oldTmp;
};

class ProtectedKeyTest : public PrivateTmpTest, public testing::WithParamInterface<ProtectedKey> {};

// Bytes a terminal would otherwise take as erase, kill line, interrupt and end of file.
const QString passphrase = QStringLiteral("Grüße \x7f\x15\x03\x04 aus Köln");

TEST_P(ProtectedKeyTest, RightWrongAndEmptyPassphrase)
{
    auto &files = KeyFiles::get();
    const QString name = QString::fromLatin1(GetParam().name);
    const QString text = files.text(name, QStringList{QStringLiteral("-N"), passphrase} + GetParam().args);

    const SSHPrivateKey key = SSHKeyManager::importPrivateKey(text, passphrase);
    EXPECT_EQ(key.kind, GetParam().kind);
    EXPECT_EQ(withoutComment(SSHKeyEncoding::authorizedKeysLine(key, QString())), files.publicLine(name));
    // Blank lines and text around the markers are ours to accept, not the decrypter's to refuse.
    const QString loose =
        QStringLiteral("\n\nSchlüssel: ") + QString(text).replace(QStringLiteral("\n"), QStringLiteral("\n\n"));
    EXPECT_EQ(SSHKeyManager::importPrivateKey(loose, passphrase), key);

    expectImportError([&] { SSHKeyManager::importPrivateKey(text, QStringLiteral("falsch")); },
                      ErrorKind::wrongPassphrase);
    expectImportError([&] { SSHKeyManager::importPrivateKey(text, QString()); }, ErrorKind::encryptedUnsupported);
    expectImportError([&] { SSHKeyManager::importPrivateKey(text); }, ErrorKind::encryptedUnsupported);
}

INSTANTIATE_TEST_SUITE_P(
    Ciphers, ProtectedKeyTest,
    testing::Values(
        ProtectedKey{"ed25519_aes256ctr", {"-t", "ed25519"}, Kind::Ed25519},
        ProtectedKey{"p256_aes256ctr", {"-t", "ecdsa", "-b", "256"}, Kind::EcdsaP256},
        ProtectedKey{"p521_aes128cbc", {"-t", "ecdsa", "-b", "521", "-Z", "aes128-cbc"}, Kind::EcdsaP521},
        ProtectedKey{"ed25519_chacha20", {"-t", "ed25519", "-Z", "chacha20-poly1305@openssh.com"}, Kind::Ed25519},
        ProtectedKey{"p384_aes256gcm", {"-t", "ecdsa", "-b", "384", "-Z", "aes256-gcm@openssh.com"}, Kind::EcdsaP384}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PrivateTmpTest, ProtectedRsaKeyIsUnsupportedOnceDecrypted)
{
    const QString text =
        KeyFiles::get().text(QStringLiteral("rsa_protected"), {"-t", "rsa", "-b", "1024", "-N", "geheim"});
    expectImportError([&] { SSHKeyManager::importPrivateKey(text, QStringLiteral("geheim")); },
                      ErrorKind::unsupportedKeyType, QStringLiteral("ssh-rsa"));
}

TEST_F(PrivateTmpTest, BrokenProtectedContainerIsMalformedNotAWrongPassphrase)
{
    expectImportError(
        [&] { SSHKeyManager::importPrivateKey(textOf(QByteArray("openssh-key-v1", 15)), QStringLiteral("x")); },
        ErrorKind::malformed);
}

TEST(ImportErrorTest, GermanMessages)
{
    EXPECT_EQ(ImportError(ErrorKind::unsupportedKeyType, QStringLiteral("ssh-rsa")).description(),
              QStringLiteral("Schlüsseltyp ssh-rsa wird nicht unterstützt (ed25519 und ECDSA p256/p384/p521)."));
    EXPECT_EQ(ImportError(ErrorKind::notOpenSSH).description(), QStringLiteral("Keine OpenSSH-Privatschlüsseldatei."));
    EXPECT_EQ(ImportError(ErrorKind::encryptedUnsupported).description(),
              QStringLiteral("Dieser Schlüssel ist passphrasen-geschützt — bitte Passphrase eingeben."));
    EXPECT_EQ(ImportError(ErrorKind::wrongPassphrase).description(), QStringLiteral("Falsche Passphrase."));
    EXPECT_EQ(ImportError(ErrorKind::malformed).description(),
              QStringLiteral("Schlüsseldatei konnte nicht gelesen werden."));
}

} // namespace

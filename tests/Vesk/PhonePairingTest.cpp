/*
 * Runs the pairing steps against temporary home folders and compares the resulting authorized_keys
 * byte for byte, along with file modes and the secret in the keyring. The first tests need only
 * the file system. The fixture's test uses a session bus to pair twice, checks the payload against
 * both the keyring and ssh-keygen, then unpairs. The last test expects pairing to fail when the
 * keyring cannot take the secret.
 */
#include "SSH/SSHKeyEncoding.h"
#include "SSH/SSHKeyManager.h"
#include "Services/KeychainService.h"
#include "Vesk/PhonePairing.h"

#include "fixtures/SessionBus.h"
#include "fixtures/Spin.h"
#include "fixtures/StartPeer.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A file that cannot be opened yields a marker text, so a comparison with empty content fails
// instead of passing by accident.
QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// ASSERT_TRUE returns from the function it stands in, which therefore has to be void. A failure
// here is recorded, but the calling test runs on.
void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// As octal modes these are 0700 for the folder and 0600 for the file.
constexpr auto dirMode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
constexpr auto fileMode = QFile::ReadOwner | QFile::WriteOwner;

// Each case starts from a fresh home and states the exact bytes expected afterwards. Blank lines
// at the start and end are dropped when a line is added, while a file that already has the line
// and no earlier one stays as it is, even without a final newline.
TEST(PhonePairingTest, AuthorizedKeysGetsTheLineOnceWithItsNewlinesAndModes)
{
    const QString line = QStringLiteral("ssh-ed25519 AAAAneu quorvane-iphone");
    struct Case {
        const char *name;
        std::optional<QByteArray> before; // none: no .ssh folder at all
        QByteArray after;
    };
    const QList<Case> cases{
        {"no folder", std::nullopt, "ssh-ed25519 AAAAneu quorvane-iphone\n"},
        {"empty file", QByteArray(), "ssh-ed25519 AAAAneu quorvane-iphone\n"},
        {"no final newline", "ssh-rsa alt", "ssh-rsa alt\nssh-ed25519 AAAAneu quorvane-iphone\n"},
        {"blank lines around", "\n\nssh-rsa alt\n\n\n", "ssh-rsa alt\nssh-ed25519 AAAAneu quorvane-iphone\n"},
        {"line already there", "a\nssh-ed25519 AAAAneu quorvane-iphone\nb", "a\nssh-ed25519 AAAAneu quorvane-iphone\nb"},
        // An earlier run's line, with or without options, gives way; other keys stay.
        {"earlier lines replaced",
         "ssh-ed25519 AAAAalt quorvane-iphone\nssh-rsa alt\nfrom=\"10.0.0.0/8\" ssh-ed25519 AAAAalt2  quorvane-iphone\r\n"
         "ssh-ed25519 AAAAfremd quorvane-iphone-x\n",
         "ssh-rsa alt\nssh-ed25519 AAAAfremd quorvane-iphone-x\nssh-ed25519 AAAAneu quorvane-iphone\n"},
        {"line there beside an earlier one", "ssh-ed25519 AAAAneu quorvane-iphone\nssh-ed25519 AAAAalt quorvane-iphone\n",
         "ssh-ed25519 AAAAneu quorvane-iphone\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        const QString folder = home.path() + QStringLiteral("/.ssh");
        const QString path = folder + QStringLiteral("/authorized_keys");
        if (c.before) {
            ASSERT_TRUE(QDir().mkpath(folder));
            // Group access is added so that a reset to the owner-only mode would show: 0x7050 in
            // Qt's flags against 0x7000.
            QFile::setPermissions(folder, dirMode | QFile::ReadGroup | QFile::ExeGroup);
            write(path, *c.before);
        }
        PhonePairing::authorizeKey(home.path(), line);
        // The second call must change nothing, which shows that repeating the step neither doubles
        // the line nor adds newlines.
        PhonePairing::authorizeKey(home.path(), line);
        EXPECT_EQ(read(path), c.after);
        if (!c.before) {
            // Qt reports the current user's rights in a nibble of their own, 0x0700. The mask
            // drops it and keeps owner, group and others, so a 0700 folder compares as 0x7000.
            EXPECT_EQ(QFileInfo(folder).permissions() & 0x7077, dirMode);
            EXPECT_EQ(QFileInfo(path).permissions() & 0x7077, fileMode);
        } else {
            // An existing folder keeps its modes.
            EXPECT_EQ(QFileInfo(folder).permissions() & 0x7077, dirMode | QFile::ReadGroup | QFile::ExeGroup);
        }
    }
}

TEST(PhonePairingTest, UnreadableOrUnwritableFileStopsTheStep)
{
    QTemporaryDir home;
    const QString folder = home.path() + QStringLiteral("/.ssh");
    ASSERT_TRUE(QDir().mkpath(folder));
    // In UTF-8 the byte E4 opens a three-byte sequence, but the plain letter s follows, so the
    // text cannot be decoded.
    const QByteArray latin1 = "ssh-rsa K\xe4se\n";
    write(folder + QStringLiteral("/authorized_keys"), latin1);
    // Caught by hand because the message is checked too. Only its fixed beginning is compared, as
    // the reason after it may vary.
    try {
        PhonePairing::authorizeKey(home.path(), QStringLiteral("ssh-ed25519 X quorvane-iphone"));
        ADD_FAILURE() << "a file that is not UTF-8 was accepted";
    } catch (const PhonePairing::InstallError &error) {
        EXPECT_TRUE(error.description().startsWith(QStringLiteral("authorized_keys konnte nicht geschrieben werden: ")));
    }
    // The refused file must keep its bytes, or the user's other keys would be lost.
    EXPECT_EQ(read(folder + QStringLiteral("/authorized_keys")), latin1);

    // A file where the folder should be.
    QTemporaryDir other;
    write(other.path() + QStringLiteral("/.ssh"), "kein Ordner");
    EXPECT_THROW(PhonePairing::authorizeKey(other.path(), QStringLiteral("l")), PhonePairing::InstallError);
}

class PhonePairingKeyringTest : public testing::Test {
protected:
    void SetUp() override { QV_START_PEER_OR_SKIP(m_bus); }
    // A member, so the bus lives as long as the test body. GoogleTest builds a new fixture object
    // for each test.
    SessionBus m_bus;
};

TEST_F(PhonePairingKeyringTest, PayloadCarriesTheAuthorizedKeyAndTheStoredSecret)
{
    QTemporaryDir home;
    // Two pairings in the same home, so that the checks below also cover the replacement of the
    // first one.
    const MacPairingPayload earlier = Spin::await(PhonePairing::installKey(home.path()));
    const MacPairingPayload payload = Spin::await(PhonePairing::installKey(home.path()));
    // Each pairing: a key and a secret of its own, the earlier ones gone.
    EXPECT_NE(payload.key, earlier.key);
    EXPECT_NE(payload.vesk, earlier.vesk);
    // 32 bytes make 11 base64 groups of 4 characters, 44 with the padding. The text's length is
    // checked as well, since fromBase64 skips characters outside the alphabet by default.
    const QByteArray seed = QByteArray::fromBase64(payload.key.toLatin1());
    ASSERT_EQ(seed.size(), 32);
    EXPECT_EQ(payload.key.size(), 44);
    ASSERT_TRUE(payload.vesk);
    // The payload carries the secret as base64 and the keyring holds the raw bytes, hence the
    // decoding before the comparison.
    EXPECT_EQ(QByteArray::fromBase64(payload.vesk->toLatin1()),
              Spin::await(SSHKeyManager::loadSecret(QString::fromLatin1(SSHKeyManager::veskSecretAccount))));
    EXPECT_EQ(payload.port, 22);
    EXPECT_FALSE(payload.user.isEmpty());
    EXPECT_FALSE(payload.host.isEmpty());

    // The line in the file is the one ssh-keygen derives from the private half.
    const QString keyFile = home.path() + QStringLiteral("/pair_key");
    write(keyFile, SSHKeyEncoding::opensshPrivateKeyText({SSHPrivateKey::Kind::Ed25519, seed}));
    // ssh-keygen refuses a private key file that others can read, so the mode is narrowed before
    // it runs.
    QFile::setPermissions(keyFile, fileMode);
    QProcess keygen;
    keygen.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-y"), QStringLiteral("-f"), keyFile});
    ASSERT_TRUE(keygen.waitForFinished(10000));
    const QByteArray derived = keygen.readAllStandardOutput().trimmed();
    const QByteArray file = read(home.path() + QStringLiteral("/.ssh/authorized_keys"));
    // Only the key type and the key itself are taken from the output, leaving out any comment
    // ssh-keygen adds. Comparing the whole file also proves that the first pairing's line is gone.
    EXPECT_EQ(file, QByteArray(PhonePairing::keyOptions) + ' ' + derived.split(' ').mid(0, 2).join(' ')
                        + " quorvane-iphone\n");
    EXPECT_TRUE(file.startsWith(R"(from="127.0.0.0/8,::1,10.0.0.0/8,172.16.0.0/12,192.168.0.0/16,)"));
    EXPECT_TRUE(Spin::await(PhonePairing::paired()));

    // Unpairing takes the secret and the line, and leaves the user's own lines as they were.
    const QByteArray own = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOwn anna@laptop\n";
    // Opening for writing empties the existing file but leaves its mode, so the mode checked after
    // unpairing still goes back to the pairing.
    write(home.path() + QStringLiteral("/.ssh/authorized_keys"), own + file);
    Spin::await(PhonePairing::unpair(home.path()));
    EXPECT_FALSE(Spin::await(PhonePairing::paired()));
    EXPECT_FALSE(Spin::await(SSHKeyManager::loadSecret(QString::fromLatin1(SSHKeyManager::veskSecretAccount))));
    EXPECT_EQ(read(home.path() + QStringLiteral("/.ssh/authorized_keys")), own);
    EXPECT_EQ(QFileInfo(home.path() + QStringLiteral("/.ssh/authorized_keys")).permissions() & 0x7077,
              QFile::ReadOwner | QFile::WriteOwner);
    // Again, and without any file: nothing to do.
    Spin::await(PhonePairing::unpair(home.path()));
    QTemporaryDir empty;
    Spin::await(PhonePairing::unpair(empty.path()));
    EXPECT_FALSE(QFile::exists(empty.path() + QStringLiteral("/.ssh/authorized_keys")));
}

// A plain TEST needs a suite name other than the fixture's, because GoogleTest does not allow both
// kinds in one suite. The keyring's exception has to come out of the await unchanged, as its own
// type and not as an InstallError.
TEST(PhonePairingNoKeyringTest, SecretThatCannotBeKeptStopsThePairing)
{
    // No session bus in this process: the keyring refuses the new secret.
    QTemporaryDir home;
    EXPECT_THROW(Spin::await(PhonePairing::installKey(home.path())), KeychainError);
}

} // namespace

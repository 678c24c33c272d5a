#include "SSH/SSHKeyManager.h"
#include "SSH/SSHKeyEncoding.h"
#include "Services/KeychainService.h"
#include "Services/KeyringAccess.h"

#include "fixtures/KeyringItems.h"
#include "fixtures/SessionBus.h"
#include "fixtures/Spin.h"
#include "fixtures/StartPeer.h"

#include <gtest/gtest.h>

namespace {

const QString service = QString::fromLatin1(SSHKeyManager::service);
const QString managedAccount = QString::fromLatin1(SSHKeyManager::managedKeyAccount);

class SSHKeyManagerTest : public testing::Test {
protected:
    void SetUp() override { QV_START_PEER_OR_SKIP(m_bus); }

    SessionBus m_bus;
};

TEST_F(SSHKeyManagerTest, ManagedKeyIsCreatedOnceAndStaysTheSame)
{
    EXPECT_FALSE(Spin::await(SSHKeyManager::loadSecret(managedAccount)).has_value());
    const QString line = Spin::await(SSHKeyManager::managedAuthorizedKeysLineAsync(QStringLiteral("quorvane@rechner")));
    const auto stored = Spin::await(SSHKeyManager::loadSecret(managedAccount));
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->size(), 32);

    EXPECT_EQ(Spin::await(SSHKeyManager::managedKeySeedAsync()), *stored);
    EXPECT_EQ(Spin::await(SSHKeyManager::managedAuthorizedKeysLineAsync(QStringLiteral("quorvane@rechner"))), line);
    EXPECT_EQ(line, SSHKeyEncoding::authorizedKeysLine({SSHPrivateKey::Kind::Ed25519, *stored},
                                                       QStringLiteral("quorvane@rechner")));
    EXPECT_TRUE(line.startsWith(QStringLiteral("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI")));
}

// Made first by the keyring's worker thread: the key stored is the one handed out.
TEST_F(SSHKeyManagerTest, ManagedKeyMadeOffTheMainThreadIsStoredBeforeItIsHandedOut)
{
    ASSERT_FALSE(Spin::await(SSHKeyManager::loadSecret(managedAccount)).has_value());
    const QByteArray seed = Spin::await(SSHKeyManager::managedKeySeedAsync());
    EXPECT_EQ(seed.size(), 32);
    EXPECT_EQ(Spin::await(SSHKeyManager::loadSecret(managedAccount)), seed);
    EXPECT_EQ(Spin::await(SSHKeyManager::managedKeySeedAsync()), seed);
}

TEST_F(SSHKeyManagerTest, InvalidStoredManagedKeyIsReportedAndKept)
{
    for (const QByteArray &bad : {QByteArray(31, '\1'), QByteArray(33, '\1'), QByteArray()}) {
        SCOPED_TRACE(bad.size());
        ASSERT_TRUE(KeyringItems::storeSSH(bad, managedAccount));
        try {
            Spin::await(SSHKeyManager::managedAuthorizedKeysLineAsync(QStringLiteral("c")));
            ADD_FAILURE() << "a line for an invalid stored key";
        } catch (const ImportError &error) {
            EXPECT_EQ(error.kind(), ImportError::Kind::malformed);
        }
        EXPECT_THROW(Spin::await(SSHKeyManager::managedKeySeedAsync()), ImportError);
        EXPECT_EQ(Spin::await(SSHKeyManager::loadSecret(managedAccount)), bad);
    }
}

TEST_F(SSHKeyManagerTest, VeskSecretIsNewAtEachRenewalAndGoneWhenRemoved)
{
    const QString account = QString::fromLatin1(SSHKeyManager::veskSecretAccount);
    const QByteArray first = Spin::await(SSHKeyManager::renewVeskSecret());
    EXPECT_EQ(first.size(), 32);
    EXPECT_EQ(Spin::await(SSHKeyManager::loadSecret(account)), first);
    const QByteArray second = Spin::await(SSHKeyManager::renewVeskSecret());
    EXPECT_EQ(second.size(), 32);
    EXPECT_NE(second, first);
    EXPECT_EQ(Spin::await(SSHKeyManager::loadSecret(account)), second);
    Spin::await(SSHKeyManager::removeVeskSecret());
    EXPECT_FALSE(Spin::await(SSHKeyManager::loadSecret(account)).has_value());
}

TEST_F(SSHKeyManagerTest, BlankedItemReadsAsEmptyNotMissing)
{
    const QString account = QStringLiteral("pw-6F9619FF-8B86-D011-B42D-00C04FC964FF");
    EXPECT_FALSE(Spin::await(SSHKeyManager::loadSecret(account)).has_value());
    ASSERT_TRUE(KeyringItems::storeSSH("geheim", account));
    ASSERT_TRUE(KeyringItems::storeSSH("anders", account));
    EXPECT_EQ(Spin::await(SSHKeyManager::loadSecret(account)), QByteArray("anders"));
    ASSERT_TRUE(KeyringItems::storeSSH({}, account));
    const auto blanked = Spin::await(SSHKeyManager::loadSecret(account));
    ASSERT_TRUE(blanked.has_value());
    EXPECT_TRUE(blanked->isEmpty());
    // Items of the SSH layer are not those of the application's own service.
    const QString appService = QString::fromLatin1(KeychainService::service);
    EXPECT_FALSE(Spin::await(KeyringAccess::read(appService, {account})).value(account).has_value());
}

TEST(SSHKeyManagerNoKeyringTest, ManagedKeyThatCannotBeStoredIsNotHandedOut)
{
    // No session bus in this process: every keyring write fails.
    EXPECT_THROW(Spin::await(SSHKeyManager::managedAuthorizedKeysLineAsync(QStringLiteral("c"))), KeychainError);
    EXPECT_THROW(Spin::await(SSHKeyManager::renewVeskSecret()), KeychainError);
    EXPECT_FALSE(KeyringItems::storeSSH("x", QStringLiteral("env-X")));
}

TEST(SSHKeyManagerLineTest, AuthorizedKeysLineOfAPublicKey)
{
    const QByteArray publicKey = SSHKeyManager::ed25519PublicKey(QByteArray(32, '\x42'));
    ASSERT_EQ(publicKey.size(), 32);
    const QString line = SSHKeyManager::authorizedKeysLine(publicKey, QString());
    EXPECT_TRUE(line.endsWith(u' '));
    const QByteArray blob = QByteArray::fromBase64(line.section(u' ', 1, 1).toLatin1());
    EXPECT_EQ(blob.size(), 51);
    EXPECT_EQ(blob, QByteArray("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19) + publicKey);
    EXPECT_TRUE(SSHKeyManager::ed25519PublicKey(QByteArray(31, '\x42')).isEmpty());
}

} // namespace

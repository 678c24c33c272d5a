#include "Services/KeychainService.h"
#include "Platform/SecretStore.h"

#include "fixtures/SessionBus.h"
#include "fixtures/StartPeer.h"

#include <gtest/gtest.h>

namespace {

class KeychainServiceTest : public testing::Test {
protected:
    void SetUp() override { QV_START_PEER_OR_SKIP(m_bus); }

    SessionBus m_bus;
};

TEST_F(KeychainServiceTest, SlotsRoundTripOverwriteAndDelete)
{
    const KeychainKey keys[] = {KeychainKey::openAIAPIKey, KeychainKey::accountToken, KeychainKey::accountEncKey,
                                KeychainKey::pushRelaySecret};
    for (const KeychainKey key : keys) {
        SCOPED_TRACE(KeychainService::account(key).toStdString());
        EXPECT_FALSE(KeychainService::load(key).has_value());
        KeychainService::save(key, QStringLiteral("erster Wert ü"));
        KeychainService::save(key, QStringLiteral("zweiter Wert €"));
        EXPECT_EQ(KeychainService::load(key), QStringLiteral("zweiter Wert €"));
    }
    // Slots are independent items.
    KeychainService::remove(KeychainKey::accountToken);
    EXPECT_FALSE(KeychainService::load(KeychainKey::accountToken).has_value());
    EXPECT_EQ(KeychainService::load(KeychainKey::openAIAPIKey), QStringLiteral("zweiter Wert €"));
    // Deleting what is not there is no error.
    KeychainService::remove(KeychainKey::accountToken);
}

TEST_F(KeychainServiceTest, EmptyTextIsStoredButLoadsAsNothing)
{
    KeychainService::save(KeychainKey::openAIAPIKey, QString());
    EXPECT_FALSE(KeychainService::load(KeychainKey::openAIAPIKey).has_value());
    // The item itself exists, with empty data.
    const auto raw =
        SecretStore::shared().read(QString::fromLatin1(KeychainService::service), QStringLiteral("openAIAPIKey"));
    ASSERT_TRUE(raw.has_value());
    EXPECT_TRUE(raw->isEmpty());
}

TEST_F(KeychainServiceTest, InvalidUtf8LoadsAsNothing)
{
    SecretStore::shared().write(QString::fromLatin1(KeychainService::service), QStringLiteral("openAIAPIKey"),
                                QByteArray("\xff\xfe\x80", 3));
    EXPECT_FALSE(KeychainService::load(KeychainKey::openAIAPIKey).has_value());
}

TEST(KeychainServiceWithoutKeyring, SaveFailsInGermanAndNothingIsStoredElsewhere)
{
    // The test environment has no session bus at all.
    try {
        KeychainService::save(KeychainKey::openAIAPIKey, QStringLiteral("sk-geheim"));
        FAIL() << "save must fail without a Secret Service";
    } catch (const KeychainError &error) {
        EXPECT_TRUE(error.description().startsWith(
            QStringLiteral("Zugangsdaten konnten nicht im Schlüsselbund gespeichert werden. Status: ")))
            << error.description().toStdString();
        EXPECT_TRUE(error.description().contains(QStringLiteral("kein Schlüsselbund-Dienst erreichbar")))
            << error.description().toStdString();
    }
    EXPECT_FALSE(KeychainService::load(KeychainKey::openAIAPIKey).has_value());
}

} // namespace

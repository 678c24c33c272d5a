#include "Services/KeychainService.h"
#include "Platform/SecretStore.h"
#include "Services/KeyringAccess.h"

#include "fixtures/SessionBus.h"
#include "fixtures/Spin.h"
#include "fixtures/StartPeer.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QTimer>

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
        EXPECT_FALSE(Spin::await(KeychainService::load(key)).has_value());
        Spin::await(KeychainService::save(key, QStringLiteral("erster Wert ü")));
        Spin::await(KeychainService::save(key, QStringLiteral("zweiter Wert €")));
        EXPECT_EQ(Spin::await(KeychainService::load(key)), QStringLiteral("zweiter Wert €"));
    }
    // Slots are independent items.
    Spin::await(KeychainService::remove(KeychainKey::accountToken));
    EXPECT_FALSE(Spin::await(KeychainService::load(KeychainKey::accountToken)).has_value());
    EXPECT_EQ(Spin::await(KeychainService::load(KeychainKey::openAIAPIKey)), QStringLiteral("zweiter Wert €"));
    // Deleting what is not there is no error.
    Spin::await(KeychainService::remove(KeychainKey::accountToken));
}

TEST_F(KeychainServiceTest, EmptyTextIsStoredButLoadsAsNothing)
{
    Spin::await(KeychainService::save(KeychainKey::openAIAPIKey, QString()));
    EXPECT_FALSE(Spin::await(KeychainService::load(KeychainKey::openAIAPIKey)).has_value());
    // The item itself exists, with empty data.
    const QString account = QStringLiteral("openAIAPIKey");
    const auto raw =
        Spin::await(KeyringAccess::read(QString::fromLatin1(KeychainService::service), {account})).value(account);
    ASSERT_TRUE(raw.has_value());
    EXPECT_TRUE(raw->isEmpty());
}

TEST_F(KeychainServiceTest, InvalidUtf8LoadsAsNothing)
{
    Spin::await(KeyringAccess::write(QString::fromLatin1(KeychainService::service), QStringLiteral("openAIAPIKey"),
                                     QByteArray("\xff\xfe\x80", 3)));
    EXPECT_FALSE(Spin::await(KeychainService::load(KeychainKey::openAIAPIKey)).has_value());
}

TEST(KeychainServiceWithoutKeyring, SaveFailsInGermanAndNothingIsStoredElsewhere)
{
    // The test environment has no session bus at all.
    try {
        Spin::await(KeychainService::save(KeychainKey::openAIAPIKey, QStringLiteral("sk-geheim")));
        FAIL() << "save must fail without a Secret Service";
    } catch (const KeychainError &error) {
        EXPECT_EQ(error.description(),
                  QStringLiteral("Zugangsdaten konnten nicht im Schlüsselbund gespeichert werden. Es läuft kein "
                                 "Schlüsselbund-Dienst: Starte den Schlüsselbund deiner Arbeitsumgebung (etwa "
                                 "GNOME-Schlüsselbund oder KWallet) und versuche es erneut."));
    }
    EXPECT_FALSE(Spin::await(KeychainService::load(KeychainKey::openAIAPIKey)).has_value());
}

// Off the main thread, the keyring's answers are the same as on it.
TEST_F(KeychainServiceTest, AsyncReadsAndWritesMeetTheSameItems)
{
    const QString service = QString::fromLatin1(KeychainService::service);
    Spin::await(KeyringAccess::write(service, QStringLiteral("openAIAPIKey"), "sk-eins"));
    const QHash<QString, std::optional<QByteArray>> read =
        Spin::await(KeyringAccess::read(service, {QStringLiteral("openAIAPIKey"), QStringLiteral("nie-gespeichert")}));
    EXPECT_EQ(read.value(QStringLiteral("openAIAPIKey")), QByteArray("sk-eins"));
    ASSERT_TRUE(read.contains(QStringLiteral("nie-gespeichert")));
    EXPECT_FALSE(read.value(QStringLiteral("nie-gespeichert")).has_value());
    EXPECT_EQ(Spin::await(KeychainService::load(KeychainKey::openAIAPIKey)), QStringLiteral("sk-eins"));
}

// The real store, held before its first write as by a keyring that waits for its password, and
// counting the reads that reach it.
class HeldStore final : public SecretStore {
public:
    std::optional<QByteArray> read(const QString &service, const QString &account) override
    {
        return readChecked(service, account).data;
    }
    ReadResult readChecked(const QString &service, const QString &account) override
    {
        ++reads;
        return m_keyring.readChecked(service, account);
    }
    WriteResult write(const QString &service, const QString &account, const QByteArray &data) override
    {
        if (m_held.exchange(false))
            m_gate.acquire();
        return m_keyring.write(service, account, data);
    }
    void remove(const QString &service, const QString &account) override { m_keyring.remove(service, account); }
    void open() { m_gate.release(); }

    std::atomic<int> reads{0};

private:
    LibsecretStore m_keyring;
    std::atomic<bool> m_held{true};
    QSemaphore m_gate;
};

// While the keyring holds a call, reads of the same items share one call, until a write comes
// between them: a read asked for after it reads what it wrote.
TEST_F(KeychainServiceTest, ReadsOfTheSameItemsShareACallUntilAWriteComesBetween)
{
    HeldStore store;
    SecretStore::setShared(&store);
    const QString service = QString::fromLatin1(KeychainService::service);
    const QString account = QStringLiteral("pushRelaySecret");
    const QStringList accounts{account};
    QCoro::Task<> held = KeyringAccess::write(service, account, "alt");
    std::vector<QCoro::Task<QHash<QString, std::optional<QByteArray>>>> reads;
    reads.push_back(KeyringAccess::read(service, accounts));
    reads.push_back(KeyringAccess::read(service, accounts));
    QCoro::Task<> write = KeyringAccess::write(service, account, "neu");
    reads.push_back(KeyringAccess::read(service, accounts));
    reads.push_back(KeyringAccess::read(service, accounts));
    store.open();
    Spin::await(std::move(held));
    const QByteArray expected[] = {"alt", "alt", "neu", "neu"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Spin::await(std::move(reads[i])).value(account), expected[i]) << i;
    Spin::await(std::move(write));
    EXPECT_EQ(store.reads.load(), 2);
    SecretStore::setShared(nullptr);
}

// A Secret Service that takes every call and answers none (as one that waits for its password):
// reads and writes end at the time limit with what to do, and the main thread runs on meanwhile.
TEST(KeychainServiceSilent, ReadsAndWritesEndInTimeInGermanWhileTheMainThreadRuns)
{
    SessionBus bus(SessionBus::Keyring::silent);
    QV_START_PEER_OR_SKIP(bus);
    KeyringAccess::setTimeLimitMs(800);
    const QString service = QString::fromLatin1(KeychainService::service);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    const QString advice = QStringLiteral("Der Schlüsselbund antwortet nicht: Entsperre ihn, falls er nach seinem "
                                          "Passwort fragt, und versuche es erneut.");
    QElapsedTimer clock;
    clock.start();
    try {
        Spin::await(KeyringAccess::read(service, {QStringLiteral("openAIAPIKey")}), 10000);
        FAIL() << "a keyring that does not answer cannot give a secret";
    } catch (const KeychainError &error) {
        EXPECT_EQ(error.reason(), KeychainError::Reason::timedOut);
        EXPECT_EQ(error.description(),
                  QStringLiteral("Zugangsdaten konnten nicht aus dem Schlüsselbund gelesen werden. ") + advice);
    }
    EXPECT_GE(clock.elapsed(), 700);
    EXPECT_LT(clock.elapsed(), 5000);
    // The main thread kept turning: most of the 20-ms ticks came.
    EXPECT_GT(ticks, 20);
    try {
        Spin::await(KeyringAccess::write(service, QStringLiteral("openAIAPIKey"), "sk"), 10000);
        FAIL() << "a keyring that does not answer cannot keep a secret";
    } catch (const KeychainError &error) {
        EXPECT_EQ(error.description(),
                  QStringLiteral("Zugangsdaten konnten nicht im Schlüsselbund gespeichert werden. ") + advice);
        EXPECT_FALSE(error.description().contains(QStringLiteral("Status")));
    }
    // A removal gives up at the limit too, and reports nothing.
    clock.restart();
    Spin::await(KeychainService::remove(KeychainKey::openAIAPIKey), 10000);
    EXPECT_LT(clock.elapsed(), 5000);
}

// A keyring daemon that hangs in a read while another one takes its place: the read ends at its
// limit without holding the keyring thread, and the next attempt reaches the new keyring.
TEST(KeychainServiceSilent, AKeyringReplacedDuringAHangingReadIsUsedOnTheNextAttempt)
{
    SessionBus bus(SessionBus::Keyring::silent);
    QV_START_PEER_OR_SKIP(bus);
    KeyringAccess::setTimeLimitMs(800);
    const QString service = QString::fromLatin1(KeychainService::service);
    const QString account = QStringLiteral("openAIAPIKey");
    EXPECT_THROW(Spin::await(KeyringAccess::readOne(service, account), 10000), KeychainError);
    QString error;
    ASSERT_TRUE(bus.replaceKeyring(&error)) << error.toStdString();
    // The hanging daemon still holds its call: only a thread that let go of it reaches the new one.
    QElapsedTimer clock;
    clock.start();
    Spin::await(KeyringAccess::write(service, account, "sk-neu"), 10000);
    EXPECT_EQ(Spin::await(KeyringAccess::readOne(service, account), 10000), QByteArray("sk-neu"));
    EXPECT_LT(clock.elapsed(), 1600);
    KeyringAccess::setTimeLimitMs(10000);
}

// A keyring that refuses and one whose call ran out of time on the bus are told apart, for reads
// and writes alike: only a refusal says that the keyring refused.
struct FailureCase {
    const char *name;
    SessionBus::Answer answer;
    KeychainError::Reason reason;
    QString advice;
};

class KeychainServiceFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(KeychainServiceFailureTest, IsToldAsWhatHappened)
{
    SessionBus bus(SessionBus::Keyring::silent);
    QV_START_PEER_OR_SKIP(bus);
    bus.wakeKeyring(GetParam().answer);
    try {
        Spin::await(KeychainService::load(KeychainKey::accountToken));
        FAIL() << "a keyring that failed gives no answer";
    } catch (const KeychainError &error) {
        EXPECT_EQ(error.reason(), GetParam().reason);
        EXPECT_EQ(error.description(),
                  QStringLiteral("Zugangsdaten konnten nicht aus dem Schlüsselbund gelesen werden. ") +
                      GetParam().advice);
    }
    try {
        Spin::await(KeychainService::save(KeychainKey::accountToken, QStringLiteral("t")));
        FAIL() << "a keyring that failed keeps nothing";
    } catch (const KeychainError &error) {
        EXPECT_EQ(error.reason(), GetParam().reason);
        EXPECT_EQ(error.description(),
                  QStringLiteral("Zugangsdaten konnten nicht im Schlüsselbund gespeichert werden. ") +
                      GetParam().advice);
    }
    EXPECT_GE(bus.keyringCalls(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, KeychainServiceFailureTest,
    testing::Values(
        FailureCase{
            "refusal", SessionBus::Answer::refusal, KeychainError::Reason::refused,
            QStringLiteral("Der Schlüsselbund hat den Zugriff abgelehnt: Entsperre ihn und versuche es erneut.")},
        FailureCase{"noReply", SessionBus::Answer::noReply, KeychainError::Reason::timedOut,
                    QStringLiteral("Der Schlüsselbund antwortet nicht: Entsperre ihn, falls er nach seinem Passwort "
                                   "fragt, und versuche es erneut.")}),
    [](const testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

} // namespace

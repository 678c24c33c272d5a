// What the program knows of the OpenAI key: read from the keyring off the main thread, following
// every save and removal, and nothing assumed while the keyring has not answered.
#include "App/StoredAPIKey.h"
#include "App/AppState.h"
#include "Services/KeychainService.h"
#include "Services/KeyringAccess.h"

#include "fixtures/SessionBus.h"
#include "fixtures/Spin.h"
#include "fixtures/StartPeer.h"

#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

TEST(StoredAPIKeyTest, MasksByTheCharactersTheUserSees)
{
    const QString bullets = QStringLiteral("••••••••");
    struct Case {
        QString key;
        QString shown;
    };
    const Case cases[] = {
        {"sk-12345", bullets}, // 8 characters
        {"sk-123456", "sk-1 " + bullets},
        // A flag and a letter with its accent are one character each.
        {"🇩🇪e\u0301🇩🇪e\u03011234", bullets},
        {"🇩🇪e\u0301🇩🇪e\u030112345", "🇩🇪e\u0301🇩🇪e\u0301 " + bullets},
    };
    for (const Case &c : cases)
        EXPECT_EQ(StoredAPIKey::masked(c.key), c.shown) << c.key.toStdString();
}

// Against a real Secret Service: the start's read, each save and removal, and what the next start
// reads; an empty item is no key.
TEST(StoredAPIKeyKeyringTest, FollowsEverySaveAndRemoval)
{
    SessionBus bus;
    QV_START_PEER_OR_SKIP(bus);
    StoredAPIKey key;
    QSignalSpy changed(&key, &StoredAPIKey::changed);
    EXPECT_EQ(key.known(), StoredAPIKey::Known::unknown);
    key.load();
    ASSERT_TRUE(Spin::until([&] { return !key.isReading(); }));
    EXPECT_TRUE(key.isAbsent());
    EXPECT_EQ(key.displayValue(), QString());

    Spin::await(key.save(QStringLiteral("sk-erster-schluessel")));
    EXPECT_TRUE(key.isStored());
    EXPECT_EQ(key.displayValue(), QStringLiteral("sk-e ••••••••"));
    Spin::await(key.save(QStringLiteral("kurz")));
    EXPECT_EQ(key.displayValue(), QStringLiteral("••••••••"));
    EXPECT_EQ(changed.count(), 3);

    StoredAPIKey nextStart;
    nextStart.load();
    ASSERT_TRUE(Spin::until([&] { return !nextStart.isReading(); }));
    EXPECT_TRUE(nextStart.isStored());

    Spin::await(KeychainService::save(KeychainKey::openAIAPIKey, QString()));
    nextStart.load();
    ASSERT_TRUE(Spin::until([&] { return !nextStart.isReading(); }));
    EXPECT_TRUE(nextStart.isAbsent());

    Spin::await(key.remove());
    EXPECT_TRUE(key.isAbsent());
    EXPECT_FALSE(Spin::await(KeychainService::load(KeychainKey::openAIAPIKey)).has_value());
}

// A keyring that takes the calls and answers none: nothing is known after the time limit, nothing is
// asked of the user for a key that may well be stored (no onboarding, dictation may start and says
// then what is missing), and a save fails saying that the keyring does not answer.
TEST(StoredAPIKeySilentTest, NothingIsAssumedWhileTheKeyringIsSilent)
{
    SessionBus bus(SessionBus::Keyring::silent);
    QV_START_PEER_OR_SKIP(bus);
    KeyringAccess::setTimeLimitMs(300);
    QFile::remove(AppState::settingsPath());
    AppState state;
    StoredAPIKey *key = state.apiKey();
    EXPECT_TRUE(key->isReading());
    ASSERT_TRUE(Spin::until([&] { return !key->isReading(); }, 5000));
    EXPECT_EQ(key->known(), StoredAPIKey::Known::unknown);

    EXPECT_TRUE(state.isDictationAvailable());
    EXPECT_TRUE(state.dictation()->isWorkflowAvailable(WorkflowType::transcription));
    state.prepareForPopoverPresentation();
    EXPECT_EQ(state.page(), PopoverPage::main);
    EXPECT_FALSE(state.appSettings().hasSeenOnboarding);

    try {
        Spin::await(key->save(QStringLiteral("sk-neu")));
        FAIL() << "a keyring that does not answer keeps nothing";
    } catch (const KeychainError &error) {
        EXPECT_EQ(error.reason(), KeychainError::Reason::timedOut);
    }
    EXPECT_EQ(key->known(), StoredAPIKey::Known::unknown);
}

} // namespace

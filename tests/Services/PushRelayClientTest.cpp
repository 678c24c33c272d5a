/*
 * Runs the push relay client against a local HTTP server and checks what it sends, which answers
 * it accepts and where its secret is kept. The client is used through static functions that take
 * their state from QSettings and the keyring, so each test arranges those first and then calls it.
 * The server answers with whatever m_answer holds when a request arrives, which lets one test go
 * through several answers. fetchActions() can be awaited, while notify() gives nothing to wait
 * for, so its effect is seen in the server's request list.
 */
#include "Services/HttpClient.h"
#include "Services/KeychainService.h"
#include "Services/PushRelayClient.h"
#include "Services/ServiceEndpoints.h"

#include "fixtures/HttpServer.h"
#include "fixtures/SessionBus.h"
#include "fixtures/Spin.h"
#include "fixtures/StartPeer.h"

#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

class PushRelayClientTest : public testing::Test {
protected:
    void SetUp() override
    {
        QV_START_PEER_OR_SKIP(m_bus);
        ASSERT_TRUE(m_relay.start());
        // The handler reads m_answer through this at each request, so a later assignment takes
        // effect without setting a new handler.
        m_relay.setHandler([this](const HttpServer::Request &) { return m_answer; });
        // The extra slashes must be dropped by the client: the paths expected below are "/notify"
        // and "/actions".
        QSettings().setValue(QStringLiteral("push.url"), m_relay.baseURL() + QStringLiteral("///"));
        QSettings().setValue(QStringLiteral("push.enabled"), true);
        // Needs the bus started above, since the secret goes into the keyring.
        Spin::await(PushRelayClient::setSecret(QStringLiteral("geheim-42")));
    }

    SessionBus m_bus;
    HttpServer m_relay;
    // The unknown member "x" in the second entry must be ignored and not spoil the answer.
    HttpServer::Response m_answer{200, R"({"actions":[{"sessionID":"a","action":"approve"},{"sessionID":"b","action":"deny","x":1}]})"};
};

TEST_F(PushRelayClientTest, NotifyAndFetchCarryTheSecretInTheBody)
{
    PushRelayClient::notify(QStringLiteral("Claude wartet auf dich"), QStringLiteral("web: Erlaubnis nötig"),
                            QStringLiteral("web"), QStringLiteral("approval"), QStringLiteral("ABC"),
                            QStringLiteral("p-1"));
    // notify() hands back no result, so the test waits until the server has recorded the request.
    ASSERT_TRUE(Spin::until([&] { return m_relay.requests().size() == 1; }));
    const HttpServer::Request &alert = m_relay.requests().first();
    EXPECT_EQ(alert.method, "POST");
    EXPECT_EQ(alert.path, "/notify");
    EXPECT_EQ(alert.headers.value("content-type"), "application/json");
    const auto body = nlohmann::json::parse(alert.body.toStdString());
    // Comparing the whole object also catches a member too many; the order of members does not
    // matter here.
    EXPECT_EQ(body, (nlohmann::json{{"secret", "geheim-42"}, {"title", "Claude wartet auf dich"},
                                    {"body", "web: Erlaubnis nötig"}, {"host", "web"}, {"kind", "approval"},
                                    {"sessionID", "ABC"}, {"promptID", "p-1"}}));

    const auto actions = Spin::await(PushRelayClient::fetchActions());
    EXPECT_EQ(m_relay.requests().last().path, "/actions");
    EXPECT_EQ(nlohmann::json::parse(m_relay.requests().last().body.toStdString()),
              (nlohmann::json{{"secret", "geheim-42"}}));
    ASSERT_EQ(actions.size(), 2);
    // Without a promptID in the answer, the action's own stays at its default.
    EXPECT_EQ(actions[1], (PushRelayClient::RemoteAction{QStringLiteral("b"), QStringLiteral("deny")}));

    // The status is not looked at; one bad entry discards the whole answer.
    m_answer = {500, R"({"actions":[{"sessionID":"a","action":"approve"}]})"};
    EXPECT_EQ(Spin::await(PushRelayClient::fetchActions()).size(), 1);
    m_answer = {200, R"({"actions":[{"sessionID":"a","action":"approve"},{"sessionID":"b"}]})"};
    EXPECT_TRUE(Spin::await(PushRelayClient::fetchActions()).isEmpty());
    m_answer = {200, "<html>ok</html>"};
    EXPECT_TRUE(Spin::await(PushRelayClient::fetchActions()).isEmpty());
    // The announcement an answer names comes along; a wrong type spoils the answer.
    m_answer = {200, R"({"actions":[{"sessionID":"a","action":"deny","promptID":"p-1"}]})"};
    EXPECT_EQ(Spin::await(PushRelayClient::fetchActions()),
              (QList<PushRelayClient::RemoteAction>{{QStringLiteral("a"), QStringLiteral("deny"), QStringLiteral("p-1")}}));
    m_answer = {200, R"({"actions":[{"sessionID":"a","action":"deny","promptID":7}]})"};
    // A promptID may be absent, but the number 7 in place of a string discards the list.
    EXPECT_TRUE(Spin::await(PushRelayClient::fetchActions()).isEmpty());
}

// Both halves end in an exception, unlike a malformed answer, which gives an empty list.
TEST_F(PushRelayClientTest, TheSecretFollowsNoRedirectAndAnswersAreCapped)
{
    HttpServer elsewhere;
    ASSERT_TRUE(elsewhere.start());
    // Status 307 asks the client to repeat the same method and body at the new address, so
    // following it would hand the secret to the other server.
    m_answer = {307, {}};
    m_answer.extraHeaders = {{"Location", elsewhere.baseURL().toUtf8() + "/actions"}};
    // A failure reaches the caller, which logs it.
    EXPECT_THROW(Spin::await(PushRelayClient::fetchActions()), HttpTransportError);
    PushRelayClient::notify(QStringLiteral("t"), QStringLiteral("b"), QString(), QString(), QStringLiteral("X"));
    // The fetch above was the first request and the notification is the second.
    ASSERT_TRUE(Spin::until([&] { return m_relay.requests().size() == 2; }));
    Spin::wait(200); // for a request elsewhere
    EXPECT_TRUE(elsewhere.requests().isEmpty());

    // Past 64 KiB the answer is dropped, however well formed.
    QByteArray many = R"({"actions":[)";
    // The loop ends once the limit is reached, and the closing entry adds 38 bytes more, so the
    // body is past the limit yet still valid JSON.
    while (many.size() < HttpClient::smallAnswerBytes)
        many += R"({"sessionID":"a","action":"approve"},)";
    many += R"({"sessionID":"a","action":"approve"}]})";
    m_answer = {200, many};
    EXPECT_THROW(Spin::await(PushRelayClient::fetchActions()), HttpTransportError);
}

TEST_F(PushRelayClientTest, NothingLeavesWhenOffWithoutSecretOrOverPlainHttp)
{
    QSettings().setValue(QStringLiteral("push.enabled"), false);
    EXPECT_TRUE(Spin::await(PushRelayClient::fetchActions()).isEmpty());
    // Switched on again, so that the next empty result is due to the missing secret alone.
    QSettings().setValue(QStringLiteral("push.enabled"), true);
    Spin::await(PushRelayClient::setSecret(QString()));
    EXPECT_TRUE(Spin::await(PushRelayClient::fetchActions()).isEmpty());
    // The secret is put back for the same reason: from here on the address is what must stop the
    // request.
    Spin::await(PushRelayClient::setSecret(QStringLiteral("geheim-42")));
    // The secret would travel in the clear to another host: refused.
    QSettings().setValue(QStringLiteral("push.url"), QStringLiteral("http://relay.example.org/quorvane-push"));
    PushRelayClient::notify(QStringLiteral("t"), QStringLiteral("b"), QString(), QString(), QStringLiteral("X"));
    EXPECT_TRUE(Spin::await(PushRelayClient::fetchActions()).isEmpty());
    QSettings().setValue(QStringLiteral("push.url"), QString());
    EXPECT_TRUE(Spin::await(PushRelayClient::fetchActions()).isEmpty());
    // That nothing arrives cannot be awaited, so a fixed time has to pass before the list is
    // checked.
    Spin::wait(200); // for a request
    EXPECT_TRUE(m_relay.requests().isEmpty());
}

TEST_F(PushRelayClientTest, SecretMovesFromTheSettingsIntoTheKeyringAndUrlRepair)
{
    // The setup has stored a secret, and one in the keyring wins over the old setting, so it must
    // go first.
    Spin::await(KeychainService::remove(KeychainKey::pushRelaySecret));
    QSettings().setValue(QStringLiteral("push.secret"), QStringLiteral("alt-geheim"));
    // Reading the secret is enough to trigger the move; nothing else is called for it.
    EXPECT_EQ(Spin::await(PushRelayClient::secret()), QStringLiteral("alt-geheim"));
    EXPECT_FALSE(QSettings().contains(QStringLiteral("push.secret")));
    EXPECT_EQ(Spin::await(KeychainService::load(KeychainKey::pushRelaySecret)), QStringLiteral("alt-geheim"));

    QSettings().remove(QStringLiteral("push.url"));
    EXPECT_EQ(PushRelayClient::baseURL(), PushRelayClient::defaultBaseURL());
    // Falling back to the default address must not write it into the settings.
    EXPECT_FALSE(QSettings().contains(QStringLiteral("push.url")));
    QSettings().setValue(QStringLiteral("push.url"), QStringLiteral("https://") + ServiceEndpoints::retiredDomain());
    EXPECT_EQ(PushRelayClient::baseURL(), PushRelayClient::defaultBaseURL());
    // An address on the retired domain, by contrast, is replaced in the settings themselves and
    // not just in the returned value.
    EXPECT_EQ(QSettings().value(QStringLiteral("push.url")).toString(), PushRelayClient::defaultBaseURL());
}

// The settings file never keeps the secret: one already in the keyring is the newer and stays;
// without a keyring the secret leaves the file all the same and lasts for this run.
TEST_F(PushRelayClientTest, ALegacySecretNeverStaysInTheSettingsFile)
{
    // Looks at the bytes on disk after a sync, because asking QSettings would not show what the
    // file still contains. It is also false when the file cannot be opened, so each use first
    // asserts that the text is found.
    const auto fileHolds = [](const char *text) {
        QSettings().sync();
        QFile file(QSettings().fileName());
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(text);
    };
    QSettings().setValue(QStringLiteral("push.secret"), QStringLiteral("alt-geheim"));
    ASSERT_TRUE(fileHolds("alt-geheim"));
    Spin::await(PushRelayClient::moveLegacySecret());
    EXPECT_FALSE(fileHolds("alt-geheim"));
    // The value from the setup is still there: the old setting was dropped, not copied over it.
    EXPECT_EQ(Spin::await(PushRelayClient::secret()), QStringLiteral("geheim-42"));

    // With the bus gone the keyring cannot be reached, so the moved secret has to be held in
    // memory for the last check to pass.
    m_bus.stop();
    QSettings().setValue(QStringLiteral("push.secret"), QStringLiteral("ohne-keyring"));
    ASSERT_TRUE(fileHolds("ohne-keyring"));
    Spin::await(PushRelayClient::moveLegacySecret());
    EXPECT_FALSE(fileHolds("ohne-keyring"));
    EXPECT_EQ(Spin::await(PushRelayClient::secret()), QStringLiteral("ohne-keyring"));
}

} // namespace

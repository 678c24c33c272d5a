#include "Support/SupporterSignalClient.h"

#include "SignallingServer.h"
#include "fixtures/Spin.h"

#include <gtest/gtest.h>

using nlohmann::json;

class SupporterSignalClientTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }

    SignallingServer server;
};

TEST_F(SupporterSignalClientTest, AuthOnlyOnceOpenThenMessagesBothWays)
{
    SupporterSignalClient client(server.url(), "tok-1");
    QStringList events;
    client.onAuthed = [&] { events << "authed"; };
    client.onConnectError = [&](const QString &reason) { events << "connect-error:" + reason; };
    client.onSessionStart = [&](const QString &id, const json &ice) {
        events << "session-start:" + id + ":" + QString::fromStdString(ice.dump());
    };
    client.onSignal = [&](const json &data) { events << "signal:" + QString::fromStdString(data.dump()); };
    client.onSessionEnd = [&](const QString &reason) { events << "session-end:" + reason; };

    // Nothing goes out before the socket exists, and nothing breaks.
    client.requestConnect("1", "2");
    client.signal("s", json::object());
    EXPECT_EQ(server.connections(), 0);

    client.connect();
    ASSERT_TRUE(Spin::until([&] { return !server.received().isEmpty(); }));
    EXPECT_EQ(server.received().first(), json::parse(R"({"type":"auth","token":"tok-1"})"));

    // Unknown, mis-cased, non-object and binary messages are dropped; the next one still arrives.
    server.sendText(R"({"type":"Authed"})");
    server.sendText("[1,2]");
    server.sendText("kein json");
    server.sendBinary(R"({"type":"authed"})");
    server.sendText(R"({"type":"connect-error"})");
    server.sendText(R"({"type":"session-start","sessionId":"s9","iceServers":[{"urls":"stun:x"},5]})");
    server.sendText(R"({"type":"signal"})");
    server.sendText(R"({"type":"session-end","reason":4})");
    server.sendText(R"({"type":"authed"})");
    ASSERT_TRUE(Spin::until([&] { return events.size() == 5; }));
    EXPECT_EQ(events, (QStringList{"connect-error:", "session-start:s9:[]", "signal:{}", "session-end:", "authed"}));

    client.requestConnect("247-064-040", "123456");
    client.signal("s9", json::parse(R"({"sdp":{"type":"offer","sdp":"v=0"}})"));
    client.hangup("s9");
    ASSERT_TRUE(Spin::until([&] { return server.received().size() == 4; }));
    EXPECT_EQ(server.received()[1], json::parse(R"({"type":"connect","deviceId":"247-064-040","code":"123456"})"));
    // The payload travels as an object, not as a string.
    EXPECT_EQ(server.received()[2],
              json::parse(R"({"type":"signal","sessionId":"s9","data":{"sdp":{"type":"offer","sdp":"v=0"}}})"));
    EXPECT_EQ(server.received()[3], json::parse(R"({"type":"hangup","sessionId":"s9"})"));

    // After the owner closed the socket, sends are dropped silently.
    client.close();
    client.requestConnect("1", "2");
    ASSERT_TRUE(Spin::until([&] { return server.disconnects() == 1; }));
    Spin::wait(100); // for a dropped send to arrive
    EXPECT_EQ(server.received().size(), 4);
}

TEST_F(SupporterSignalClientTest, ReportsAClosedOrRefusedSocket)
{
    SupporterSignalClient client(server.url(), "tok");
    int closed = 0;
    client.onClosed = [&] { ++closed; };
    client.connect();
    ASSERT_TRUE(Spin::until([&] { return !server.received().isEmpty(); }));
    server.closeClient();
    ASSERT_TRUE(Spin::until([&] { return closed >= 1; }));

    // Nothing listens on port 1 of this computer.
    SupporterSignalClient refused(QUrl("ws://127.0.0.1:1/quorvane-support/ws"), "tok");
    int refusedClosed = 0;
    refused.onClosed = [&] { ++refusedClosed; };
    refused.connect();
    EXPECT_TRUE(Spin::until([&] { return refusedClosed >= 1; }));
}

// A message nested 100,000 deep (200 KB) is dropped and the next one still arrives; one past the
// size cap closes the socket instead of being taken in.
TEST_F(SupporterSignalClientTest, DeepMessagesAreDroppedAndHugeOnesCloseTheSocket)
{
    SupporterSignalClient client(server.url(), "tok");
    QStringList events;
    client.onSignal = [&](const json &data) { events << QString::fromStdString(data.dump()); };
    int closed = 0;
    client.onClosed = [&] { ++closed; };
    client.connect();
    ASSERT_TRUE(Spin::until([&] { return !server.received().isEmpty(); }));
    const QString deep = QString(100'000, QLatin1Char('[')) + QString(100'000, QLatin1Char(']'));
    server.sendText(QStringLiteral(R"({"type":"signal","data":{"sdp":%1}})").arg(deep));
    server.sendText(QStringLiteral(R"({"type":"session-start","sessionId":"s","iceServers":[{"urls":%1}]})").arg(deep));
    server.sendText(R"({"type":"signal","data":{"candidate":"c"}})");
    ASSERT_TRUE(Spin::until([&] { return !events.isEmpty(); }));
    EXPECT_EQ(events, QStringList{R"({"candidate":"c"})"});

    const QString huge(int(SupporterSignalClient::maxMessageBytes), QLatin1Char('x'));
    server.sendText(QStringLiteral(R"({"type":"signal","data":{"sdp":"%1"}})").arg(huge));
    ASSERT_TRUE(Spin::until([&] { return closed >= 1; }));
    EXPECT_EQ(events.size(), 1);
}

TEST_F(SupporterSignalClientTest, NeverSendsTheTokenInTheClearToAnotherComputer)
{
    for (const char *url : {"ws://192.0.2.1:80/quorvane-support/ws", "ftp://127.0.0.1/x", "wss:///nohost"}) {
        SupporterSignalClient client{QUrl(url), "tok"};
        int closed = 0;
        client.onClosed = [&] { ++closed; };
        client.connect();
        EXPECT_EQ(closed, 0) << "reported one turn later, as a socket would";
        EXPECT_TRUE(Spin::until([&] { return closed == 1; }, 2000)) << url;
        EXPECT_FALSE(client.isOpen());
    }
}

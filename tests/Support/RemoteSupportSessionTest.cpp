/*
 * Drives RemoteSupportSession against a signalling service and an HTTP server on this machine and
 * checks its phase, its status text and what reached the two servers. An attempt gets its token,
 * fetches the ICE list, opens the socket, sends auth and, once authed comes back, sends connect.
 * From there the tests play the service with signalling.send(). Where something must not happen,
 * they wait a fixed time before looking, since there is no event to wait for.
 */
#include "Support/RemoteSupportSession.h"
#include "Services/KeyringAccess.h"

#include "SignallingServer.h"
#include "fixtures/HttpServer.h"
#include "fixtures/SessionBus.h"
#include "fixtures/Spin.h"
#include "fixtures/StartPeer.h"

#include <gtest/gtest.h>

using nlohmann::json;
using Phase = RemoteSupportSession::Phase;

// Holds both servers and the knobs for the ICE answer; makeSession() builds the session under test
// so that each test decides when it starts.
class RemoteSupportSessionTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Both servers must be listening before makeSession(), because the endpoint addresses
        // contain their ports.
        ASSERT_TRUE(signalling.start());
        ASSERT_TRUE(ice.start());
        // The handler reads the fixture's fields at each request, so a test can change the answer,
        // delay or redirect after SetUp.
        ice.setHandler([this](const HttpServer::Request &) {
            HttpServer::Response response;
            response.body = iceAnswer;
            response.delayMs = iceDelayMs;
            if (!iceRedirect.isEmpty()) {
                response.status = 307;
                response.extraHeaders = {{"Location", iceRedirect}};
            }
            return response;
        });
        // The service of these tests accepts the token and asks the device at once.
        signalling.onMessage = [this](const json &message) {
            // Only auth is answered here, which brings a session as far as its connect request.
            // Everything after that is left to the single test.
            if (message["type"] == "auth")
                signalling.send({{"type", "authed"}});
        };
    }

    // Passing std::nullopt stands for nobody being signed in. The token task finishes without
    // suspending, so a missing token already shows when start() returns.
    std::unique_ptr<RemoteSupportSession> makeSession(std::optional<QString> token = QString("tok-7"))
    {
        const RemoteSupportSession::Endpoints endpoints{signalling.url(), QUrl(ice.baseURL() + "/quorvane-support/ice")};
        return std::make_unique<RemoteSupportSession>(
            endpoints, [token]() -> QCoro::Task<std::optional<QString>> { co_return token; });
    }

    bool reached(RemoteSupportSession &session, Phase phase) { return Spin::until([&] { return session.phase() == phase; }); }
    bool connectRequested() { return Spin::until([&] { return !signalling.receivedOfType("connect").isEmpty(); }); }

    SignallingServer signalling;
    HttpServer ice;
    // A well-formed but empty list, so by default the fetch succeeds without naming a server.
    QByteArray iceAnswer = R"({"iceServers":[]})";
    int iceDelayMs = 0;
    // When set, the server answers 307 with this as the Location.
    QByteArray iceRedirect;
};

TEST_F(RemoteSupportSessionTest, RunsThroughTheServiceUntilTheDeviceRefuses)
{
    auto session = makeSession();
    // Typed with stray blanks and a hyphen on purpose: the ID must go out as 247-064-040 and the
    // code as 123456.
    session->start(" 247 064 040 ", "12 34-56");
    EXPECT_EQ(session->phase(), Phase::connecting);
    EXPECT_EQ(session->status(), "Verbinde…");

    ASSERT_TRUE(connectRequested());
    // The ICE fetch comes before the socket, so it is complete, and has happened once, when
    // connect arrives.
    ASSERT_EQ(ice.requests().size(), 1);
    EXPECT_EQ(ice.requests()[0].method, "GET");
    EXPECT_EQ(ice.requests()[0].headers.value("authorization"), "Bearer tok-7");
    // The same token serves twice: as bearer header of the fetch and in the first message on the
    // socket.
    EXPECT_EQ(signalling.received()[0], json::parse(R"({"type":"auth","token":"tok-7"})"));
    EXPECT_EQ(signalling.receivedOfType("connect")[0],
              json::parse(R"({"type":"connect","deviceId":"247-064-040","code":"123456"})"));
    EXPECT_EQ(session->status(), "Anfrage an Gerät…");

    signalling.send({{"type", "connect-pending"}});
    ASSERT_TRUE(reached(*session, Phase::waiting));
    EXPECT_EQ(session->status(), "Warte auf Bestätigung des Kunden…");

    // The reason is a code of the service; the status has to show its readable text instead.
    signalling.send({{"type", "connect-error"}, {"reason", "code-ungueltig"}});
    ASSERT_TRUE(reached(*session, Phase::ended));
    EXPECT_EQ(session->status(), "Verbindung abgelehnt: Code ungültig oder abgelaufen");
    // The attempt's socket is gone with it.
    EXPECT_TRUE(Spin::until([&] { return signalling.disconnects() == 1; }));
}

TEST_F(RemoteSupportSessionTest, TheTokenFollowsNoRedirectOfTheIceFetch)
{
    // A second server has its own port and so records any request that follows the redirect.
    HttpServer elsewhere;
    ASSERT_TRUE(elsewhere.start());
    iceRedirect = elsewhere.baseURL().toUtf8() + "/ice";
    auto session = makeSession();
    session->start("247064040", "1");
    // The public fallback serves and the attempt goes on; the token went nowhere else.
    ASSERT_TRUE(connectRequested());
    Spin::wait(200); // for a request elsewhere
    // Still one request: the redirect was neither followed nor answered with another try.
    EXPECT_EQ(ice.requests().size(), 1);
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST_F(RemoteSupportSessionTest, WithoutTokenAsksToSignInAndSendsNothing)
{
    auto session = makeSession(std::nullopt);
    session->start("247064040", "1");
    // Checked without waiting, since the phase has to change within start().
    EXPECT_EQ(session->phase(), Phase::needsLogin);
    EXPECT_EQ(session->status(), "Bitte zuerst im Quorvane-Konto anmelden (Einstellungen → Konto).");
    Spin::wait(200); // for a request
    EXPECT_TRUE(ice.requests().isEmpty());
    EXPECT_EQ(signalling.connections(), 0);
}

// The token comes from a keyring that does not answer: the attempt ends in time and says so,
// without calling it a refusal, and nothing leaves.
TEST_F(RemoteSupportSessionTest, ASilentKeyringEndsTheAttemptSayingItDoesNotAnswer)
{
    SessionBus bus(SessionBus::Keyring::silent);
    QV_START_PEER_OR_SKIP(bus);
    // Kept short so that the attempt gives up well within the time reached() waits.
    KeyringAccess::setTimeLimitMs(300);
    // Built by hand instead of through makeSession(), because here the real keyringToken has to
    // supply the token.
    RemoteSupportSession session({signalling.url(), QUrl(ice.baseURL() + "/quorvane-support/ice")},
                                 &RemoteSupportSession::keyringToken);
    session.start("247064040", "1");
    EXPECT_EQ(session.phase(), Phase::connecting);
    ASSERT_TRUE(reached(session, Phase::ended));
    EXPECT_EQ(session.status(), "Zugangsdaten konnten nicht aus dem Schlüsselbund gelesen werden. Der Schlüsselbund "
                                "antwortet nicht: Entsperre ihn, falls er nach seinem Passwort fragt, und versuche es "
                                "erneut.");
    // No value, as opposed to false: a keyring that stays silent does not tell whether somebody is
    // signed in.
    EXPECT_FALSE(session.signedIn().has_value());
    EXPECT_TRUE(ice.requests().isEmpty());
    EXPECT_EQ(signalling.connections(), 0);
}

// One way for an attempt to end: act brings it about and status is the text it must leave. The
// name becomes part of the test name, so it may hold only letters, digits and underscores and must
// be unique.
struct EndCase {
    const char *name;
    std::function<void(SignallingServer &, RemoteSupportSession &)> act;
    QString status;
};

// The fixture already derives from testing::Test, so only the parameter interface is added.
class RemoteSupportEndTest : public RemoteSupportSessionTest, public testing::WithParamInterface<EndCase> {};

TEST_P(RemoteSupportEndTest, EndsWithItsText)
{
    auto session = makeSession();
    session->start("247064040", "1");
    ASSERT_TRUE(connectRequested());
    // Runs after connect has gone out, so even the auth-error case comes after an authed.
    GetParam().act(signalling, *session);
    ASSERT_TRUE(reached(*session, Phase::ended));
    EXPECT_EQ(session->status(), GetParam().status);
    // A loss reported after the end changes nothing.
    signalling.closeClient();
    Spin::wait(200); // for a change of status
    EXPECT_EQ(session->status(), GetParam().status);
    // A hangup message names a sessionId, and none has been given out before session-start.
    EXPECT_TRUE(signalling.receivedOfType("hangup").isEmpty()) << "no session had started";
}

// A missing reason leaves the text after the colon empty, and an unknown one such as xyz is shown
// as it came. Hanging up locally gives "Beendet", while a socket closed by the service gives
// "Verbindung getrennt".
INSTANTIATE_TEST_SUITE_P(Ends, RemoteSupportEndTest, testing::Values(
    EndCase{"authError", [](SignallingServer &s, RemoteSupportSession &) { s.send({{"type", "auth-error"}}); },
            "Nicht angemeldet — bitte neu im Konto anmelden."},
    EndCase{"connectErrorWithoutReason", [](SignallingServer &s, RemoteSupportSession &) { s.send({{"type", "connect-error"}}); },
            "Verbindung abgelehnt: "},
    EndCase{"connectErrorUnknown",
            [](SignallingServer &s, RemoteSupportSession &) { s.send({{"type", "connect-error"}, {"reason", "xyz"}}); },
            "Verbindung abgelehnt: xyz"},
    EndCase{"sessionEnd",
            [](SignallingServer &s, RemoteSupportSession &) { s.send({{"type", "session-end"}, {"reason", "kunde-getrennt"}}); },
            "Sitzung beendet: Kunde hat getrennt"},
    EndCase{"socketClosed", [](SignallingServer &s, RemoteSupportSession &) { s.closeClient(); }, "Verbindung getrennt"},
    EndCase{"hangupBeforeStart", [](SignallingServer &, RemoteSupportSession &session) { session.hangup(); }, "Beendet"}),
    [](const testing::TestParamInfo<EndCase> &info) { return info.param.name; });

TEST_F(RemoteSupportSessionTest, ClosingTheWindowAfterSessionStartHangsUp)
{
    auto session = makeSession();
    session->start("247064040", "1");
    ASSERT_TRUE(connectRequested());
    signalling.send({{"type", "connect-pending"}});
    signalling.send({{"type", "session-start"}, {"sessionId", "S-1"}, {"iceServers", json::array()}});
    // The peer's offer, with the application line of the input channel, goes out through the service.
    ASSERT_TRUE(Spin::until([&] { return !signalling.receivedOfType("signal").isEmpty(); }, 20000));
    // The first signal has to be the offer; a candidate sent ahead of it would fail the checks
    // below.
    const json offer = signalling.receivedOfType("signal")[0];
    EXPECT_EQ(offer["sessionId"], "S-1");
    EXPECT_EQ(offer["data"]["sdp"]["type"], "offer");
    const std::string sdp = offer["data"]["sdp"]["sdp"];
    EXPECT_NE(sdp.find("m=video"), std::string::npos);
    EXPECT_NE(sdp.find("a=recvonly"), std::string::npos);
    EXPECT_NE(sdp.find("m=application"), std::string::npos);
    EXPECT_EQ(session->status(), "Stelle Bildschirm her…");
    // Nobody answers the offer here, so the session stays in waiting although the status has moved
    // on.
    EXPECT_EQ(session->phase(), Phase::waiting);

    // The phase changes at once, but the hangup must still get through before the socket closes,
    // or the service would not learn which session ended.
    session->closeWindow();
    EXPECT_EQ(session->phase(), Phase::ended);
    EXPECT_EQ(session->status(), "Beendet");
    ASSERT_TRUE(Spin::until([&] { return !signalling.receivedOfType("hangup").isEmpty(); }));
    EXPECT_EQ(signalling.receivedOfType("hangup")[0], json::parse(R"({"type":"hangup","sessionId":"S-1"})"));
    EXPECT_TRUE(Spin::until([&] { return signalling.disconnects() == 1; }));
}

TEST_F(RemoteSupportSessionTest, ALateIceAnswerOfAnEndedAttemptStartsNothing)
{
    // Both fetches are held back by 600, which leaves room to hang up and start again while the
    // first is pending.
    iceDelayMs = 600;
    auto session = makeSession();
    session->start("247064040", "1");
    // Makes sure the first fetch is really under way, so that its answer arrives after the hangup.
    ASSERT_TRUE(Spin::until([&] { return ice.requests().size() == 1; }));
    session->hangup(); // while the first attempt still waits for its ICE list
    EXPECT_EQ(session->status(), "Beendet");
    session->start("247064040", "2");
    ASSERT_TRUE(connectRequested());
    // The first answer is due 600 after its request, so a wait of 800 outlasts it.
    Spin::wait(800); // for the first attempt's socket
    EXPECT_EQ(signalling.connections(), 1) << "only the second attempt opens a socket";
    EXPECT_EQ(signalling.receivedOfType("connect").size(), 1);
    // The codes 1 and 2 tell the attempts apart; a 1 would mean that the ended one had gone on.
    EXPECT_EQ(signalling.receivedOfType("connect")[0]["code"], "2");
    EXPECT_EQ(session->phase(), Phase::connecting);
}

TEST_F(RemoteSupportSessionTest, IceFailuresFallBackAndTheAttemptGoesOn)
{
    // The first answer is no JSON at all; the second parses, but its entry is a number instead of
    // an object.
    for (const QByteArray &answer : {QByteArray("nicht json"), QByteArray(R"({"iceServers":[1]})")}) {
        iceAnswer = answer;
        auto session = makeSession();
        session->start("247064040", "1");
        EXPECT_TRUE(connectRequested()) << answer.constData();
        session->hangup();
        // Without this the connect of the first round would satisfy connectRequested() in the
        // second.
        signalling.clearReceived();
    }
}

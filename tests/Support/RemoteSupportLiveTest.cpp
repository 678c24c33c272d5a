// The whole way from the connect button to the live picture, against a signalling service and a
// second WebRTC peer of the test's own. Runs inside a network namespace with only loopback up
// (in-network-namespace.sh), since the ICE agent gathers candidates on every interface.

#include "Support/RemoteSupportSession.h"
#include "Support/SupportInput.h"
#include "Support/View/RemoteScreenView.h"
#include "Support/View/RemoteSupportView.h"

#include "AnsweringPeer.h"
#include "SignallingServer.h"
#include "fixtures/HttpServer.h"
#include "fixtures/Spin.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using nlohmann::json;
using Phase = RemoteSupportSession::Phase;

class RemoteSupportLiveTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("QV_IN_NETWORK_NAMESPACE"))
            GTEST_SKIP() << "needs a network namespace of its own (run through in-network-namespace.sh)";
        ASSERT_TRUE(signalling.start());
        ASSERT_TRUE(ice.start());
        ice.setHandler([](const HttpServer::Request &) { return HttpServer::Response{200, R"({"iceServers":[]})"}; });
        ASSERT_TRUE(peer.start());
        peer.onLocalSignal = [this](const json &payload) {
            signalling.send({{"type", "signal"}, {"data", payload}});
        };
        // The service: accepts the token, has the device confirm at once, relays the signals.
        signalling.onMessage = [this](const json &message) {
            const std::string type = message.value("type", "");
            if (type == "auth") {
                signalling.send({{"type", "authed"}});
            } else if (type == "connect") {
                signalling.send({{"type", "connect-pending"}});
                signalling.send({{"type", "session-start"}, {"sessionId", "S-42"}, {"iceServers", json::array()}});
            } else if (type == "signal") {
                peer.handleRemoteSignal(message["data"]);
            }
        };
        session = new RemoteSupportSession({signalling.url(), QUrl(ice.baseURL() + "/quorvane-support/ice")},
                                           [] { return std::optional<QString>("tok-live"); });
        view = std::make_unique<RemoteSupportView>(session);
        view->resize(640, 460);
        view->show();
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    std::optional<SupportInput> received(const QString &kind)
    {
        for (const AnsweringPeer::Message &message : peer.messages()) {
            const auto input = SupportInput::fromJson(json::parse(message.text.toStdString(), nullptr, false));
            if (input && input->kind == kind)
                return input;
        }
        return std::nullopt;
    }

    SignallingServer signalling;
    HttpServer ice;
    AnsweringPeer peer{640, 360, 30};
    RemoteSupportSession *session = nullptr;
    std::unique_ptr<RemoteSupportView> view;
};

TEST_F(RemoteSupportLiveTest, GoesLiveShowsTheScreenCarriesInputAndHangsUpOnClose)
{
    view->deviceIdField()->setFocus();
    QTest::keyClicks(QApplication::focusWidget(), "247 064 040");
    view->codeField()->setFocus();
    QTest::keyClicks(QApplication::focusWidget(), "99 11");
    QTest::mouseClick(view->connectButton(), Qt::LeftButton);

    ASSERT_TRUE(Spin::until([&] { return session->phase() == Phase::live; }, 30000))
        << "phase stayed " << int(session->phase()) << ": " << session->status().toStdString();
    EXPECT_EQ(session->status(), "Verbunden — du siehst und steuerst den Mac");
    RemoteScreenView *screen = view->screen();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(Spin::until([&] { return screen->framesShown() >= 5; }, 20000));
    EXPECT_EQ(screen->frameSize(), QSize(640, 360));
    EXPECT_TRUE(Spin::until([&] { return QApplication::focusWidget() == screen; }, 3000));

    const QString shots = QStringLiteral(QV_SCREENSHOT_DIR);
    QDir().mkpath(shots);
    view->grab().save(shots + "/remote-support-live.png");

    // The picture fills the width; its middle is the middle of the remote screen.
    QTest::mouseClick(screen, Qt::LeftButton, {}, screen->rect().center());
    ASSERT_TRUE(Spin::until([&] { return received("click").has_value(); }, 10000));
    const SupportInput click = *received("click");
    EXPECT_NEAR(click.x, 0.5, 0.01);
    EXPECT_NEAR(click.y, 0.5, 0.01);
    EXPECT_TRUE(received("dragStart") && received("dragEnd"));
    const json record = json::parse(click.encoded().toStdString());
    EXPECT_FALSE(record.contains("text"));
    EXPECT_FALSE(record.contains("keyName"));

    QTest::keyClick(QApplication::focusWidget(), 'A', Qt::ShiftModifier);
    ASSERT_TRUE(Spin::until([&] { return received("text").has_value(); }, 10000));
    EXPECT_EQ(received("text")->text, "A");

    view->close();
    ASSERT_TRUE(Spin::until([&] { return !signalling.receivedOfType("hangup").isEmpty(); }, 5000));
    EXPECT_EQ(signalling.receivedOfType("hangup")[0], json::parse(R"({"type":"hangup","sessionId":"S-42"})"));
    EXPECT_EQ(session->phase(), Phase::ended);
    EXPECT_FALSE(view->screen());
}

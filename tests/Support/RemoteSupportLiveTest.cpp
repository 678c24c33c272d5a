// The whole way from the connect button to the live picture, against a signalling service and a
// second WebRTC peer of the test's own. Runs inside a network namespace (in-network-namespace.sh),
// since the ICE agent gathers candidates on every interface.

#include "Support/View/RemoteScreenView.h"

#include "SupportRig.h"
#include "fixtures/Spin.h"

#include <QDir>

#include <gtest/gtest.h>

using nlohmann::json;
using Phase = RemoteSupportSession::Phase;

// Each test gets a rig of its own, and the body only runs once the rig has started.
class RemoteSupportLiveTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Outside the namespace the test is skipped rather than failed.
        if (qEnvironmentVariableIsEmpty("QV_IN_NETWORK_NAMESPACE"))
            GTEST_SKIP() << "needs a network namespace of its own (run through in-network-namespace.sh)";
        QString why;
        ASSERT_TRUE(rig.start(&why)) << why.toStdString();
    }

    // Gives the first record listed for this kind, or nothing while none has arrived, so it can be
    // polled inside Spin::until.
    std::optional<RemoteInput> received(const QString &kind) const
    {
        const auto found = rig.received(kind);
        return found.isEmpty() ? std::nullopt : std::optional(found.first().first);
    }

    // The 640 by 360 given here is the size the test expects back from frameSize().
    SupportRig rig{640, 360, 30};
};

TEST_F(RemoteSupportLiveTest, GoesLiveShowsTheScreenCarriesInputAndHangsUpOnClose)
{
    rig.connect();
    RemoteSupportSession *session = rig.session;
    ASSERT_TRUE(Spin::until([&] { return session->phase() == Phase::live; }, 30000))
        << "phase stayed " << int(session->phase()) << ": " << session->status().toStdString();
    EXPECT_EQ(session->status(), "Verbunden — du siehst und steuerst den Mac");
    RemoteScreenView *screen = rig.view->screen();
    ASSERT_TRUE(screen);
    // Five frames rather than one, so a single picture that then stands still does not pass.
    ASSERT_TRUE(Spin::until([&] { return screen->framesShown() >= 5; }, 20000));
    EXPECT_EQ(screen->frameSize(), QSize(640, 360));
    EXPECT_TRUE(Spin::until([&] { return QApplication::focusWidget() == screen; }, 3000));

    const QString shots = QStringLiteral(QV_SCREENSHOT_DIR);
    QDir().mkpath(shots);
    rig.view->grab().save(shots + "/remote-support-live.png");

    // The picture fills the width; its middle is the middle of the remote screen.
    QTest::mouseClick(screen, Qt::LeftButton, {}, screen->rect().center());
    ASSERT_TRUE(Spin::until([&] { return received("click").has_value(); }, 10000));
    const RemoteInput click = *received("click");
    // Positions travel as fractions of the picture. The centre falls on a whole pixel, for example
    // 399 in a width of 800, which gives 0.499 and not 0.5, hence the tolerance.
    EXPECT_NEAR(click.x, 0.5, 0.01);
    EXPECT_NEAR(click.y, 0.5, 0.01);
    // Asked without waiting: one press and release must have produced both drag records by the
    // time the click is seen.
    EXPECT_TRUE(received("dragStart") && received("dragEnd"));
    const json record = json::parse(SupportInput::encoded(click).toStdString());
    // Encoding the received click again shows that its unset text fields are left out, not written
    // as null.
    EXPECT_FALSE(record.contains("text"));
    EXPECT_FALSE(record.contains("keyName"));

    // Sent to whatever has the focus, so it also relies on the screen having taken it above. Shift
    // with A has to arrive as the finished text "A".
    QTest::keyClick(QApplication::focusWidget(), 'A', Qt::ShiftModifier);
    ASSERT_TRUE(Spin::until([&] { return received("text").has_value(); }, 10000));
    EXPECT_EQ(received("text")->text, "A");

    rig.view->close();
    ASSERT_TRUE(Spin::until([&] { return !rig.signalling.receivedOfType("hangup").isEmpty(); }, 5000));
    EXPECT_EQ(rig.signalling.receivedOfType("hangup")[0], json::parse(R"({"type":"hangup","sessionId":"S-42"})"));
    EXPECT_EQ(session->phase(), Phase::ended);
    // Closing drops the screen from the view as well as ending the session.
    EXPECT_FALSE(rig.view->screen());
}

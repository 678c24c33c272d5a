#include "Support/View/RemoteSupportView.h"
#include "Support/RemoteSupportSession.h"
#include "Support/View/RemoteScreenView.h"

#include "Platform/WindowAppearance.h"
#include "fixtures/Spin.h"

#include <QDir>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

// ---- the fit of the picture ----

struct NormCase {
    QPointF at;
    QSizeF bounds;
    QSizeF frame;
    QPointF expected;
};

class NormTest : public testing::TestWithParam<NormCase> {};
TEST_P(NormTest, MapsIntoThePicture)
{
    const QPointF p = RemoteScreenView::normalized(GetParam().at, GetParam().bounds, GetParam().frame);
    EXPECT_NEAR(p.x(), GetParam().expected.x(), 1e-9);
    EXPECT_NEAR(p.y(), GetParam().expected.y(), 1e-9);
}
INSTANTIATE_TEST_SUITE_P(Fits, NormTest,
                         testing::Values(
                             // 1920 × 1080 in 1000 × 1000: the picture is 1000 × 562.5, centred.
                             NormCase{{500, 500}, {1000, 1000}, {1920, 1080}, {0.5, 0.5}},
                             NormCase{{500, 100}, {1000, 1000}, {1920, 1080}, {0.5, 0.0}}, // in the bar above: top edge
                             NormCase{{0, 218.75}, {1000, 1000}, {1920, 1080}, {0.0, 0.0}},
                             NormCase{{1000, 781.25}, {1000, 1000}, {1920, 1080}, {1.0, 1.0}},
                             NormCase{
                                 {50, 990}, {1000, 1000}, {1920, 1080}, {0.05, 1.0}}, // in the bar below: bottom edge
                             NormCase{{100, 50}, {400, 100}, {100, 100}, {0.0, 0.5}}, // bars at the sides
                             NormCase{{300, 100}, {600, 400}, {0, 0}, {0.5, 0.25}},   // before the first frame
                             NormCase{{0.5, 0.25}, {0, 0.5}, {0, 0}, {0.5, 0.25}}, // bounds under 1: the point itself
                             NormCase{{-5, 9000}, {600, 400}, {0, 0}, {0.0, 1.0}},
                             NormCase{{0, 0}, {0, 0}, {1920, 1080}, {0.0, 0.0}})); // no room at all: NaN becomes 0

// ---- the remote screen's records, through a shown window ----

class RemoteScreenInputTest : public testing::Test {
protected:
    void SetUp() override
    {
        view.resize(600, 400);
        view.onInput = [this](const RemoteInput &input) { sent.append(input); };
        view.show();
        view.activateWindow();
        view.setFocus();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        ASSERT_TRUE(Spin::until([&] { return QApplication::focusWidget() == &view; }, 3000));
    }

    RemoteScreenView view;
    QList<RemoteInput> sent;
};

TEST_F(RemoteScreenInputTest, MouseAndWheel)
{
    QTest::mouseMove(&view, {300, 100});
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_EQ(sent.last().kind, RemoteInput::Kind::move);
    EXPECT_DOUBLE_EQ(sent.last().x, 0.5);
    EXPECT_DOUBLE_EQ(sent.last().y, 0.25);

    sent.clear();
    QTest::mouseClick(&view, Qt::LeftButton, {}, {150, 200});
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent[0].kind, RemoteInput::Kind::dragStart);
    EXPECT_EQ(sent[1].kind, RemoteInput::Kind::dragEnd);
    EXPECT_EQ(sent[2].kind, RemoteInput::Kind::click);
    EXPECT_DOUBLE_EQ(sent[2].x, 0.25);
    EXPECT_DOUBLE_EQ(sent[2].y, 0.5);

    sent.clear();
    QTest::mousePress(&view, Qt::RightButton, {}, {600, 0});
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].kind, RemoteInput::Kind::rightClick);
    EXPECT_DOUBLE_EQ(sent[0].x, 1.0);

    sent.clear();
    QWheelEvent wheel({10, 10}, view.mapToGlobal(QPointF(10, 10)), {}, {0, -240}, Qt::NoButton, {}, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(&view, &wheel);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].kind, RemoteInput::Kind::scroll);
    EXPECT_DOUBLE_EQ(sent[0].dy, -2);
    EXPECT_DOUBLE_EQ(sent[0].x, 0);
}

struct KeyCase {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QString text; // what the keyboard layout makes of it
    std::optional<RemoteInput> expected;
};

RemoteInput keyRecord(const QString &name, bool command = false, bool option = false, bool control = false,
                      bool shift = false)
{
    RemoteInput input;
    input.kind = RemoteInput::Kind::key;
    input.keyName = name;
    input.command = command;
    input.option = option;
    input.controlKey = control;
    input.shift = shift;
    return input;
}

RemoteInput textRecord(const QString &text)
{
    RemoteInput input;
    input.kind = RemoteInput::Kind::text;
    input.text = text;
    return input;
}

class RemoteScreenKeyTest : public RemoteScreenInputTest, public testing::WithParamInterface<KeyCase> {};
TEST_P(RemoteScreenKeyTest, SendsTheRecord)
{
    // Made by hand, with the text that the keyboard layout gives a real key press.
    QKeyEvent press(QEvent::KeyPress, GetParam().key, GetParam().modifiers, GetParam().text);
    QApplication::sendEvent(QApplication::focusWidget(), &press);
    if (!GetParam().expected) {
        EXPECT_TRUE(sent.isEmpty());
        return;
    }
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0], *GetParam().expected);
    EXPECT_EQ(QApplication::focusWidget(), &view) << "no key leaves the remote screen";
}
INSTANTIATE_TEST_SUITE_P(
    Keys, RemoteScreenKeyTest,
    testing::Values(KeyCase{Qt::Key_A, Qt::ShiftModifier, "A", textRecord("A")},
                    KeyCase{Qt::Key_A, Qt::MetaModifier, "a", keyRecord("a", true)},
                    KeyCase{Qt::Key_C, Qt::ControlModifier, "\x03", keyRecord("c", false, false, true)},
                    KeyCase{Qt::Key_Left, Qt::ShiftModifier, "", keyRecord("left", false, false, false, true)},
                    KeyCase{Qt::Key_Return, Qt::NoModifier, "\r", keyRecord("return")},
                    KeyCase{Qt::Key_Backspace, Qt::NoModifier, "\x08", keyRecord("backspace")},
                    KeyCase{Qt::Key_Escape, Qt::NoModifier, "\x1b", keyRecord("esc")},
                    KeyCase{Qt::Key_Tab, Qt::NoModifier, "\t", keyRecord("tab")},
                    KeyCase{Qt::Key_Space, Qt::AltModifier, " ", keyRecord("space", false, true)},
                    KeyCase{Qt::Key_Udiaeresis, Qt::NoModifier, "ü", textRecord("ü")},
                    KeyCase{Qt::Key_Dead_Acute, Qt::NoModifier, "", std::nullopt},
                    KeyCase{Qt::Key_Shift, Qt::ShiftModifier, "", std::nullopt}));

// ---- the form ----

TEST(RemoteSupportFormTest, ConnectNeedsBothFieldsAndAToken)
{
    std::optional<QString> token;
    auto *session = new RemoteSupportSession({QUrl("wss://x.invalid/ws"), QUrl("https://x.invalid/ice")},
                                             [&token]() -> QCoro::Task<std::optional<QString>> { co_return token; });
    RemoteSupportView view(session);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    view.deviceIdField()->setFocus();
    QTest::keyClicks(QApplication::focusWidget(), "247064040");
    view.codeField()->setFocus();
    QTest::keyClicks(QApplication::focusWidget(), "1234");
    EXPECT_TRUE(view.loginNotice()->isVisible());
    EXPECT_FALSE(view.connectButton()->isEnabled()) << "no token, whatever is typed";

    // Signing in happens in another window: the form reads the token again when it comes back.
    token = "tok";
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    view.deviceIdField()->clear();
    view.deviceIdField()->setFocus();
    QTest::keyClicks(QApplication::focusWidget(), "  ");
    view.codeField()->setText("  ");
    EXPECT_FALSE(view.loginNotice()->isVisible());
    EXPECT_TRUE(view.connectButton()->isEnabled()) << "blanks count as typed";
    EXPECT_EQ(view.connectButton()->text(), "Verbinden");

    // Return in a field starts nothing.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(session->phase(), RemoteSupportSession::Phase::idle);

    // An ended attempt shows its text and the way back; the fields keep their text.
    session->setStatus("Verbindung getrennt");
    session->setPhase(RemoteSupportSession::Phase::ended);
    EXPECT_TRUE(view.statusLabel()->isVisible());
    EXPECT_EQ(view.statusLabel()->text(), "Verbindung getrennt");
    ASSERT_TRUE(view.newConnectionButton()->isVisible());
    QTest::mouseClick(view.newConnectionButton(), Qt::LeftButton);
    EXPECT_EQ(session->phase(), RemoteSupportSession::Phase::idle);
    EXPECT_EQ(session->status(), "");
    EXPECT_FALSE(view.statusLabel()->isVisible());
    EXPECT_FALSE(view.newConnectionButton()->isVisible());
    EXPECT_EQ(view.codeField()->text(), "  ");

    // The service's reason is its own text: shown as it stands, never as markup.
    session->setStatus("Verbindung abgelehnt: <a href=\"https://x.invalid\">Hier</a> <b>neu anmelden</b>");
    session->setPhase(RemoteSupportSession::Phase::ended);
    EXPECT_EQ(view.statusLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(view.statusLabel()->text(), session->status());
}

// The form in the light and the dark look fits the window's first size, with a short end and with
// the longest one (a keyring that does not answer); the pictures are kept for a look by eye.
TEST(RemoteSupportFormTest, FitsItsWindowInBothLooks)
{
    const std::pair<const char *, QString> ends[] = {
        {"", QStringLiteral("Verbindung abgelehnt: Gerät ist offline")},
        {"-keyring",
         QStringLiteral("Zugangsdaten konnten nicht aus dem Schlüsselbund gelesen werden. Der Schlüsselbund "
                        "antwortet nicht: Entsperre ihn, falls er nach seinem Passwort fragt, und versuche "
                        "es erneut.")},
    };
    for (const auto &[suffix, status] : ends) {
        for (const bool dark : {false, true}) {
            QApplication::setPalette(WindowAppearance::palette(dark));
            auto *session =
                new RemoteSupportSession({QUrl("wss://x.invalid/ws"), QUrl("https://x.invalid/ice")},
                                         []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
            RemoteSupportView view(session);
            view.resize(640, 460);
            view.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
            session->setStatus(status);
            session->setPhase(RemoteSupportSession::Phase::ended);
            EXPECT_LE(view.minimumSizeHint().height(), 460);
            EXPECT_LE(view.minimumSizeHint().width(), 640);
            const QString shots = QStringLiteral(QV_SCREENSHOT_DIR);
            QDir().mkpath(shots);
            const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
            view.grab().save(shots + QStringLiteral("/remote-support-form%1-%2-x%3.png")
                                         .arg(QString::fromLatin1(suffix), dark ? "dark" : "light", scale));
        }
    }
}

/*
 * Checks the tray icon's drawing, its tooltip and its animation. The static makeImage and tooltip
 * are tested as plain functions of a status, with pixels sampled at fixed points and compared with
 * colours blended by hand. The controller is then run against a real TrayIcon and a ManualClock,
 * so steps happen when a test advances the clock and nothing waits for real time. Setting a status
 * restarts the frames, the clock's steps move them on, and the tray's icon and tooltip show the
 * outcome. The sampled points hold for 36-pixel images.
 */
#include "Features/MenuBar/MenuBarStatusController.h"
#include "Views/BridgeColors.h"
#include "Platform/TrayIcon.h"
#include "Views/BrandMark.h"

#include "fixtures/ManualClock.h"

#include <QIcon>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// At twice the scale the 18-point icon is 36 pixels: the dot (7.5 points) spans 21…36 with its
// centre at 28.5, the white ring one point further.
constexpr int kScale = 2;
// Pixel 28 covers 28 to 29, so its middle is the dot's centre at 28.5.
const QPoint kDotCentre(28, 28);
const QPoint kRing(28, 20);       // between the dot's top edge and the ring's
// Column 35 is the last one. Its middle at 35.5 lies 7 pixels from the centre, just within the
// radius of 7.5.
const QPoint kRightEdge(35, 28);  // inside the dot at the image's edge: the ring is cut off there
const QPoint kIconBody(6, 12);    // the icon's opaque body, away from the dot

QColor over(const QColor &top, const QColor &bottom)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)),
                            float(top.greenF() * a + bottom.greenF() * (1 - a)),
                            float(top.blueF() * a + bottom.blueF() * (1 - a)));
}

::testing::AssertionResult near(const QColor &actual, const QColor &expected, int tolerance = 3)
{
    // The tolerance applies to each channel by itself and absorbs rounding in the drawing. Alpha
    // is not compared, so a caller that cares about it checks it separately.
    if (std::abs(actual.red() - expected.red()) <= tolerance && std::abs(actual.green() - expected.green()) <= tolerance &&
        std::abs(actual.blue() - expected.blue()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.name().toStdString() << " != " << expected.name().toStdString();
}

QColor pixel(const QImage &image, QPoint at) { return image.pixelColor(at); }

TEST(MenuBarStatusControllerTest, DotColourPositionAndIconOpacityPerStateAndFrame)
{
    const QColor blue = QColor::fromRgbF(0.055f, 0.647f, 0.914f);
    // One expected drawing. An empty `dot` means that no dot is drawn, and `dotAlpha` is then not
    // read.
    struct Case {
        MenuBarStatus status;
        int frame;
        std::optional<QColor> dot; // opaque colour of the dot
        double dotAlpha;
        double iconOpacity;
    };
    // Recording pulses the dot between full and 0.45 and leaves the icon opaque; processing
    // changes both the dot and the icon from frame to frame. The static states are checked at
    // frame 0.
    const QList<Case> cases{
        {MenuBarStatus::recording(WorkflowType::transcription), 0, BridgeColors::red(), 1.0, 1.0},
        {MenuBarStatus::recording(WorkflowType::transcription), 1, BridgeColors::red(), 0.45, 1.0},
        {MenuBarStatus::recording(WorkflowType::transcription), 2, BridgeColors::red(), 1.0, 1.0},
        {MenuBarStatus::recording(WorkflowType::transcription), 3, BridgeColors::red(), 0.45, 1.0},
        {MenuBarStatus::recording(WorkflowType::transcription), 4, BridgeColors::red(), 1.0, 1.0}, // 4 is 0
        {MenuBarStatus::processing(WorkflowType::textImprover), 0, blue, 0.55, 1.0},
        {MenuBarStatus::processing(WorkflowType::textImprover), 1, blue, 0.85, 0.82},
        {MenuBarStatus::processing(WorkflowType::textImprover), 2, blue, 1.0, 0.66},
        {MenuBarStatus::processing(WorkflowType::textImprover), 3, blue, 0.75, 0.82},
        {MenuBarStatus::success(WorkflowType::emojiText), 0, BridgeColors::green(), 1.0, 1.0},
        {MenuBarStatus::error(), 0, BridgeColors::orange(), 1.0, 1.0},
        {MenuBarStatus::idle(), 0, std::nullopt, 0, 1.0},
    };
    // The idle drawing is the reference for cases without a dot. The body pixel must be fully
    // opaque here, or the opacity check in the loop would measure the icon's own transparency too.
    const QImage bare = MenuBarStatusController::makeImage(MenuBarStatus::idle(), 0, kScale);
    ASSERT_EQ(bare.size(), QSize(36, 36));
    ASSERT_EQ(pixel(bare, kIconBody).alpha(), 255);
    for (const Case &c : cases) {
        const QImage image = MenuBarStatusController::makeImage(c.status, c.frame, kScale);
        const std::string label = MenuBarStatusController::tooltip(c.status).toStdString() + " frame " +
                                  std::to_string(c.frame);
        EXPECT_EQ(image.size(), QSize(36, 36)) << label;
        // An opacity of 0.82 gives an alpha near 209, and 0.66 one near 168.
        EXPECT_NEAR(pixel(image, kIconBody).alpha(), 255 * c.iconOpacity, 2) << label;
        if (!c.dot) {
            for (const QPoint at : {kDotCentre, kRing, kRightEdge})
                EXPECT_EQ(pixel(image, at), pixel(bare, at)) << label;
            // Leaves before the optional colour is read, which must not happen when it is empty.
            continue;
        }
        QColor dot = *c.dot;
        dot.setAlphaF(float(c.dotAlpha));
        // The dot's fading shows white through it, not the icon or the panel behind.
        EXPECT_TRUE(near(pixel(image, kDotCentre), over(dot, Qt::white))) << label;
        EXPECT_TRUE(near(pixel(image, kRing), Qt::white)) << label;
        EXPECT_TRUE(near(pixel(image, kRightEdge), over(dot, Qt::white))) << label;
        // The dot's place stays opaque even in the frames where the icon itself is dimmed.
        EXPECT_EQ(pixel(image, kDotCentre).alpha(), 255) << label;
    }
}

TEST(MenuBarStatusControllerTest, TooltipsNameTheBuiltInWorkflowNames)
{
    // The part before the colon depends on the workflow. A status without one falls back to the
    // plain name, and idle has a sentence of its own with no colon.
    const QList<QPair<MenuBarStatus, QString>> cases{
        {MenuBarStatus::recording(WorkflowType::transcription), "Quorvane: Aufnahme läuft"},
        {MenuBarStatus::processing(WorkflowType::localTranscription), "Quorvane Lokal: Verarbeitung läuft"},
        {MenuBarStatus::processing(WorkflowType::textImprover), "Quorvane+: Verarbeitung läuft"},
        {MenuBarStatus::success(WorkflowType::emojiText), "Quorvane :): Fertig"},
        {MenuBarStatus::success(), "Quorvane: Fertig"},
        {MenuBarStatus::error(WorkflowType::dampfAblassen), "Quorvane $%&!: Fehler"},
        {MenuBarStatus::error(), "Quorvane: Fehler"},
        {MenuBarStatus::idle(), "Quorvane ist bereit"},
    };
    for (const auto &[status, tooltip] : cases)
        EXPECT_EQ(MenuBarStatusController::tooltip(status), tooltip);
}

// The running states step 0, 1, 2, 3, 0 … at their interval and redraw the tray icon each time; a
// static state stops the steps; every setStatus starts again at frame 0.
TEST(MenuBarStatusControllerTest, FramesAdvanceAtTheirIntervalAndStopOnAStaticState)
{
    // Declared before the controller, the clock and the tray are destroyed after it, so the
    // pointers handed over stay valid for its whole life.
    ManualClock clock;
    TrayIcon tray(BrandMark::trayIcon());
    MenuBarStatusController controller;
    controller.setClock(&clock);
    controller.attach(&tray);
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Quorvane ist bereit"));
    EXPECT_FALSE(controller.isAnimating());

    // Reads the icon the tray holds now, at 36 pixels so that kDotCentre fits. This proves that a
    // step reached the tray and not just the frame counter.
    const auto shownDot = [&] {
        return tray.icon().pixmap(QSize(36, 36)).toImage().pixelColor(kDotCentre);
    };
    controller.setStatus(MenuBarStatus::recording(WorkflowType::transcription));
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Quorvane: Aufnahme läuft"));
    EXPECT_TRUE(near(shownDot(), BridgeColors::red()));
    QList<int> frames;
    // The recording interval is 0.5 s: after 0.49 s the old frame still stands, and the last 0.01
    // s brings the next. Five rounds go past the wrap from 3 to 0.
    for (int i = 0; i < 5; ++i) {
        clock.advance(0.49);
        EXPECT_EQ(controller.frame(), i % 4);
        clock.advance(0.01);
        frames.append(controller.frame());
        if (i == 0) {
            QColor faded = BridgeColors::red();
            faded.setAlphaF(0.45f);
            EXPECT_TRUE(near(shownDot(), over(faded, Qt::white)));
        }
    }
    EXPECT_EQ(frames, (QList<int>{1, 2, 3, 0, 1}));

    controller.setStatus(MenuBarStatus::processing(WorkflowType::textImprover));
    EXPECT_EQ(controller.frame(), 0);
    // Two steps fit into 0.44 s, while 0.21 s below brings none, so a processing step takes more
    // than 0.21 s and at most 0.22 s.
    clock.advance(0.44);
    EXPECT_EQ(controller.frame(), 2);
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Quorvane+: Verarbeitung läuft"));

    // The same state again restarts at frame 0 and at a full interval.
    controller.setStatus(MenuBarStatus::processing(WorkflowType::textImprover));
    EXPECT_EQ(controller.frame(), 0);
    clock.advance(0.21);
    EXPECT_EQ(controller.frame(), 0);
    // Now 0.44 s have passed since the restart, enough for two steps again.
    clock.advance(0.23);
    EXPECT_EQ(controller.frame(), 2);

    controller.setStatus(MenuBarStatus::success(WorkflowType::emojiText));
    EXPECT_FALSE(controller.isAnimating());
    // No step is left scheduled, so the five seconds that follow cannot move the frame.
    EXPECT_TRUE(clock.idle());
    clock.advance(5);
    EXPECT_EQ(controller.frame(), 0);
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Quorvane :): Fertig"));
    EXPECT_TRUE(near(shownDot(), BridgeColors::green()));

    // The waiting approvals stay in the tooltip whatever dictation does.
    controller.setNote(QStringLiteral("2 Freigaben warten"));
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Quorvane :): Fertig\n2 Freigaben warten"));
    controller.setStatus(MenuBarStatus::idle());
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Quorvane ist bereit\n2 Freigaben warten"));
    // An empty note takes its line break away as well.
    controller.setNote({});
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Quorvane ist bereit"));
}

// Without its tray icon the controller only keeps time; a controller that is gone leaves no step.
TEST(MenuBarStatusControllerTest, AGoneTrayOrControllerEndsNothingBadly)
{
    ManualClock clock;
    // Held by pointer so that it can be destroyed while the controller is still attached to it.
    auto tray = std::make_unique<TrayIcon>(BrandMark::trayIcon());
    {
        MenuBarStatusController controller;
        controller.setClock(&clock);
        controller.attach(tray.get());
        controller.setStatus(MenuBarStatus::recording(WorkflowType::transcription));
        // The next step is already scheduled at this point. It must run without touching the
        // destroyed tray, and the frame still counts: 1.0 s is two intervals of 0.5 s.
        tray.reset();
        clock.advance(1.0);
        EXPECT_EQ(controller.frame(), 2);
    }
    // The clock outlives the inner scope so that it can be asked whether the controller took its
    // pending step along.
    EXPECT_TRUE(clock.idle());
}

} // namespace

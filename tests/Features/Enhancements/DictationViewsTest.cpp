/*
 * Drives two settings pages and a waveform widget in real, exposed windows and checks them by what
 * a user would see: label texts, button visibility, bar heights. Each page test puts its store's
 * file in its own temporary directory, changes the store directly, and expects the page to follow.
 * Clicks and key presses go the other way, ending in the page's callbacks or back in the store.
 * The waveform is tested twice, first as bare state ticked by hand, then as a widget running on
 * its own timer. Along the way, pictures are saved in both looks.
 */
#include "Features/Enhancements/HistoryStore.h"
#include "Features/Enhancements/UsageTracker.h"
#include "Features/Enhancements/View/HistorySettingsView.h"
#include "Features/Enhancements/View/UsageSettingsView.h"
#include "Platform/WindowAppearance.h"
#include "Views/WaveformView.h"

#include "fixtures/Spin.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Saves what the widget draws, in the light or the dark look, for a person to look at.
void screenshot(QWidget *widget, const QString &name, bool dark)
{
    // The palette stays on the widget afterwards, so callers that loop over false and true leave
    // it dark.
    widget->setPalette(WindowAppearance::palette(dark));
    widget->setAutoFillBackground(true);
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
    // With the scale variable unset, the dark "history" picture becomes history-dark-x1.png. The
    // result of save is not checked, so a failed write does not fail the test.
    widget->grab().save(QDir(QStringLiteral(QV_SCREENSHOT_DIR))
                            .filePath(QStringLiteral("%1-%2-x%3.png").arg(name, dark ? "dark" : "light", scale)));
}

QStringList visibleTexts(QWidget *root)
{
    QStringList texts;
    // isVisible also needs every ancestor to be shown, so labels on a hidden part of the page drop
    // out. The usage test compares the whole list, so the order in which children are found
    // matters there.
    for (QLabel *label : root->findChildren<QLabel *>()) {
        if (label->isVisible() && !label->text().isEmpty())
            texts.append(label->text());
    }
    return texts;
}

QList<QToolButton *> buttonsNamed(QWidget *root, const QString &name)
{
    QList<QToolButton *> found;
    for (QToolButton *button : root->findChildren<QToolButton *>()) {
        if (button->accessibleName() == name && button->isVisible())
            found.append(button);
    }
    return found;
}

// ASSERT_TRUE returns from the enclosing function, which must therefore be void; on failure it
// leaves this helper, and the calling test runs on.
void show(QWidget &window)
{
    window.resize(360, 480);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
}

TEST(HistorySettingsViewTest, ShowsTheEntriesAndCopiesPastesAndClearsThroughTheWindow)
{
    QTemporaryDir dir;
    // Declaration order matters: the page is destroyed first, then the store it points to, then
    // the directory holding the file.
    HistoryStore store(dir.filePath(QStringLiteral("history.json")));
    QStringList copied;
    QStringList pasted;
    HistorySettingsView page(
        &store, [&](const QString &text) { copied.append(text); }, [&](const QString &text) { pasted.append(text); });
    show(page);

    // Empty: the hint, no "Leeren".
    EXPECT_TRUE(visibleTexts(&page).contains("Noch keine Diktate. Sobald du etwas diktierst, erscheint es hier."));
    // The page's first QPushButton is taken without a name; the card buttons are QToolButtons and
    // cannot match. The pointer is used to the end of the test, so the page must hide and show
    // this button, not rebuild it.
    auto *clear = page.findChild<QPushButton *>();
    ASSERT_TRUE(clear);
    EXPECT_FALSE(clear->isVisible());
    for (const bool dark : {false, true})
        screenshot(&page, QStringLiteral("history-empty"), dark);

    store.record(QStringLiteral("Erster Text"), WorkflowType::transcription);
    // The outer spaces and the newline are there on purpose: the paste check below expects the
    // text without them.
    store.record(QStringLiteral("  Zweiter, verbesserter Text mit etwas mehr Inhalt, damit er umbricht.\n"),
                 WorkflowType::textImprover);
    store.record(QStringLiteral("Ruhige Nachricht 🙂"), WorkflowType::emojiText);
    // New cards show on the next turn of the event loop.
    ASSERT_TRUE(Spin::until([&] { return buttonsNamed(&page, QStringLiteral("Kopieren")).size() == 3; }, 2000));
    const QStringList texts = visibleTexts(&page);
    EXPECT_FALSE(texts.contains("Noch keine Diktate. Sobald du etwas diktierst, erscheint es hier."));
    EXPECT_TRUE(texts.contains("Quorvane+"));
    EXPECT_TRUE(texts.contains("Quorvane :)"));
    EXPECT_TRUE(clear->isVisible());
    // Newest first: the first card's buttons act on the newest entry.
    const QList<QToolButton *> copies = buttonsNamed(&page, QStringLiteral("Kopieren"));
    const QList<QToolButton *> pastes = buttonsNamed(&page, QStringLiteral("Erneut einfügen"));
    ASSERT_EQ(copies.size(), 3);
    ASSERT_EQ(pastes.size(), 3);
    for (const bool dark : {false, true})
        screenshot(&page, QStringLiteral("history"), dark);

    QTest::mouseClick(copies.first(), Qt::LeftButton);
    EXPECT_EQ(copied, QStringList{"Ruhige Nachricht 🙂"});
    // The keyboard reaches the paste button of the second card through the focus widget.
    pastes.at(1)->setFocusPolicy(Qt::StrongFocus);
    // Focus arrives only once the window is active, hence the wait before the key is sent to
    // whichever widget holds it.
    pastes.at(1)->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(Spin::until([&] { return QApplication::focusWidget() == pastes.at(1); }, 2000));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(pasted, QStringList{"Zweiter, verbesserter Text mit etwas mehr Inhalt, damit er umbricht."});

    QTest::mouseClick(clear, Qt::LeftButton);
    // Nothing waits here, unlike after recording: the store, the hint and the button must all have
    // changed by the time the click returns.
    EXPECT_TRUE(store.entries().isEmpty());
    EXPECT_TRUE(visibleTexts(&page).contains("Noch keine Diktate. Sobald du etwas diktierst, erscheint es hier."));
    EXPECT_FALSE(clear->isVisible());
}

TEST(UsageSettingsViewTest, ShowsTodayTotalAndTheCostAndFollowsTheCounter)
{
    QTemporaryDir dir;
    UsageTracker usage(dir.filePath(QStringLiteral("usage.json")));
    UsageSettingsView page(&usage);
    show(page);
    EXPECT_EQ(visibleTexts(&page), (QStringList{"0", "Heute", "0", "Gesamt", "ca. 0,00 $", "Kosten (ca.)"}));
    for (int i = 0; i < 1234; ++i)
        usage.recordDictation(10);
    // Read straight after the loop, so the labels must update within recordDictation. The count
    // has no thousands separator, and the cost is rounded to two places with a decimal comma.
    EXPECT_EQ(visibleTexts(&page), (QStringList{"1234", "Heute", "1234", "Gesamt", "ca. 1,85 $", "Kosten (ca.)"}));
    for (const bool dark : {false, true})
        screenshot(&page, QStringLiteral("usage"), dark);
}

TEST(WaveformTest, NewBarsFollowTheLevelWithinTheirBounds)
{
    struct Case {
        float level;
        double noise;
        double low;
        double high;
    };
    // Bounds are level plus noise, give or take a 0.03 wave, held between 0.03 and 1. Level 1 with
    // noise -0.06 gives 0.94, so 0.91 to 0.97; with 0.06 it gives at least 1.03, so exactly 1.
    const QList<Case> cases = {
        {0, -0.06, 0.03, 0.03}, {0, 0.06, 0.03, 0.09}, {1, 0.06, 1, 1}, {1, -0.06, 0.91, 0.97}, {0.5, 0, 0.47, 0.53}};
    for (const Case &c : cases) {
        WaveformState state([&] { return c.noise; });
        state.setCurrentAudioLevel(c.level);
        for (int frame = 0; frame < 60; ++frame) {
            state.tick();
            ASSERT_EQ(state.levels().size(), WaveformState::barCount);
            EXPECT_GE(state.levels().last(), c.low - 1e-9) << c.level << " " << c.noise;
            EXPECT_LE(state.levels().last(), c.high + 1e-9) << c.level << " " << c.noise;
        }
    }
    // The first tick keeps 39 resting bars and adds one on the right.
    WaveformState state([] { return 0.0; });
    state.setCurrentAudioLevel(0.8f);
    state.tick();
    EXPECT_EQ(state.levels().mid(0, 39), QList<double>(39, WaveformState::restLevel));
    // Without noise, one tick gives 0.8 + 0.1494 * 0.03, about 0.8045. The tolerance also absorbs
    // the rounding of 0.8f.
    EXPECT_NEAR(state.levels().last(), 0.8 + std::sin(0.15) * 0.03, 1e-6);
}

TEST(WaveformTest, RunsOnlyWhileRecordingAndVisibleAndSettlesBackToRest)
{
    WaveformView view;
    view.setAudioLevel(0.7f);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_FALSE(view.state()->isTimerRunning()); // shown while not recording: flat and still
    EXPECT_EQ(view.state()->levels(), QList<double>(WaveformState::barCount, WaveformState::restLevel));

    view.setRecording(true);
    view.state()->startTimer(); // a second start makes no second timer
    EXPECT_TRUE(view.state()->isTimerRunning());
    // A stretch of the wave has come in, for the picture.
    ASSERT_TRUE(Spin::until([&] { return view.state()->levels().count(WaveformState::restLevel) <= 30; }, 3000));
    // Level 0.7 less the 0.03 wave and a noise of 0.06, the largest used in the bounds test, is
    // 0.61, just above this limit.
    EXPECT_GT(view.state()->levels().last(), 0.6);
    for (const bool dark : {false, true})
        screenshot(&view, QStringLiteral("waveform"), dark);

    view.hide();
    EXPECT_FALSE(view.state()->isTimerRunning());
    view.show();
    // Hiding pauses the timer without ending the recording, so showing the view again is enough to
    // restart it.
    EXPECT_TRUE(view.state()->isTimerRunning());

    view.setRecording(false);
    EXPECT_FALSE(view.state()->isTimerRunning());
    EXPECT_EQ(view.state()->currentAudioLevel(), 0.7f);
    // The bars may take a while to sink back although the timer already reports stopped, so the
    // test polls for the flat line. The audio level is kept, but the phase must be back at 0 by
    // then.
    ASSERT_TRUE(Spin::until(
        [&] { return view.state()->levels() == QList<double>(WaveformState::barCount, WaveformState::restLevel); }, 2000));
    EXPECT_EQ(view.state()->phase(), 0);
}

} // namespace

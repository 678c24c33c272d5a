/*
 * Drives three pieces of the popover in real windows: a button whose label fades while pressed,
 * the update banner and the footer with its quit button. The tests send mouse and key events and
 * then read opacity, visibility and size, which mean something only once a window is exposed, so
 * showWindow comes first. Fades run on the event loop, so opacities are read while or after that
 * loop has been turned.
 */
#include "Features/MenuBar/PopoverBanner.h"
#include "Views/SubtleButton.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// ASSERT_TRUE returns from this helper alone, which is why it is void; after a failed wait the
// calling test still runs on, with the failure recorded.
void showWindow(QWidget &window, int width = 360)
{
    window.resize(width, window.sizeHint().height());
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
}

// The opacity the label settles at once the fade is over.
qreal settled(const SubtleButton *button)
{
    // qWait keeps events running, so the animation advances; the extra 60 ms leave room for a late
    // last step.
    QTest::qWait(SubtleButton::fadeMilliseconds + 60);
    return button->labelOpacity();
}

// Pressing fades the label to half strength over the fade time (not at once), releasing fades it
// back; dragging off a pressed button lifts it too, and the click still goes through.
TEST(SubtleButtonTest, LabelFadesWhilePressedAndBack)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *button = new SubtleButton(QStringLiteral("Einstellungen öffnen"));
    layout->addWidget(button);
    showWindow(window, 200);
    int clicks = 0;
    QObject::connect(button, &QAbstractButton::clicked, [&clicks] { ++clicks; });
    EXPECT_DOUBLE_EQ(button->labelOpacity(), 1.0);

    // Opacities between the two ends, seen while painting: the change is a fade, not a jump.
    int between = 0;
    QElapsedTimer clock;
    clock.start();
    QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
    while (clock.elapsed() < SubtleButton::fadeMilliseconds + 60) {
        const qreal now = button->labelOpacity();
        // Adds 1 for each sample strictly between the two ends. A jump would give only the end
        // values and leave the count at 0.
        between += now > SubtleButton::pressedOpacity && now < 1.0;
        QTest::qWait(5);
    }
    EXPECT_GT(between, 0);
    EXPECT_DOUBLE_EQ(button->labelOpacity(), SubtleButton::pressedOpacity);
    QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_DOUBLE_EQ(settled(button), 1.0);
    EXPECT_EQ(clicks, 1);

    QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_DOUBLE_EQ(settled(button), SubtleButton::pressedOpacity);
    // The move must carry the left button as held, since a button ignores moves without it; (-50,
    // -50) lies outside its rectangle.
    QMouseEvent away(QEvent::MouseMove, QPointF(-50, -50), button->mapToGlobal(QPointF(-50, -50)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(button, &away);
    EXPECT_DOUBLE_EQ(settled(button), 1.0);

    // The keyboard presses it the same way.
    button->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), button);
    QTest::keyPress(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_DOUBLE_EQ(settled(button), SubtleButton::pressedOpacity);
    QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_DOUBLE_EQ(settled(button), 1.0);
    // Two clicks from three presses: the mouse release and the Space release count, the press that
    // was dragged off does not.
    EXPECT_EQ(clicks, 2);
}

TEST(UpdateBannerTest, TitleNotesAndInstallState)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *banner = new UpdateBanner(nullptr);
    layout->addWidget(banner);
    showWindow(window);

    UpdateInfo info;
    info.version = QStringLiteral("2.4");
    banner->display(info, false);
    EXPECT_EQ(banner->titleLabel()->text(), QStringLiteral("Update 2.4 verfügbar"));
    EXPECT_FALSE(banner->notesLabel()->isVisible());
    EXPECT_TRUE(banner->installButton()->isVisible());
    EXPECT_FALSE(banner->busyIndicator()->isVisible());

    // Long notes take two lines at most.
    info.notes = QString(QStringLiteral("Schnellere Verbindungen und viele kleine Verbesserungen. ")).repeated(8);
    banner->display(info, false);
    // Wrapped text gets its height from the width, so the window is sized again for 360 pixels now
    // that the notes take up room.
    window.resize(360, window.layout()->totalHeightForWidth(360));
    QApplication::processEvents();
    ASSERT_TRUE(banner->notesLabel()->isVisible());
    const int line = banner->notesLabel()->fontMetrics().lineSpacing();
    // One pixel either way allows for rounding of the line spacing.
    EXPECT_GE(banner->notesLabel()->height(), 2 * line - 1);
    EXPECT_LE(banner->notesLabel()->height(), 2 * line + 1);

    banner->display(info, true);
    EXPECT_FALSE(banner->installButton()->isVisible());
    EXPECT_TRUE(banner->busyIndicator()->isVisible());
}

TEST(AppFooterTest, QuitEndsTheRunWithoutAsking)
{
    int quits = 0;
    // The callback refers to quits, which is declared before the footer and so outlives it.
    std::unique_ptr<QWidget> footer(appFooter([&quits] { ++quits; }));
    showWindow(*footer);
    auto *quit = footer->findChild<SubtleButton *>(QStringLiteral("quitButton"));
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->text(), QStringLiteral("Beenden"));
    QTest::mouseClick(quit, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(QApplication::topLevelWidgets().contains(footer.get())); // no dialog came up
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

} // namespace

#include "Views/SubtleButton.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

void showWindow(QWidget &window, int width)
{
    window.resize(width, window.sizeHint().height());
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
}

// The opacity the label settles at once the fade is over.
qreal settled(const SubtleButton *button)
{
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
    EXPECT_EQ(clicks, 2);
}

} // namespace

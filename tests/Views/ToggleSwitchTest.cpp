#include "Views/ToggleSwitch.h"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

// A settings row narrower than its text (a small window, or scale 2 on a narrow page) wraps the
// text onto more lines: every word is there and the row grows, where it used to be cut with "…".
// A row wide enough keeps one line.
TEST(ToggleSwitchTest, ALongTextWrapsInANarrowRowAndStaysOneLineInAWideOne)
{
    const QString text = QStringLiteral("Bildschirm dieses Rechners vom iPhone steuern");
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *toggle = switchWithText(text);
    layout->addWidget(toggle);
    layout->addStretch();
    const int oneLine = toggle->sizeHint().height();

    window.resize(toggle->sizeHint().width() + 60, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(20);
    EXPECT_EQ(toggle->height(), oneLine);

    window.resize(toggle->minimumSizeHint().width() + 40, 200);
    QTest::qWait(50);
    // The text's room: the row less the knob at its right end with its gap (48 px).
    const int textWidth = toggle->width() - 48;
    const QRect wrapped = toggle->fontMetrics().boundingRect(QRect(0, 0, textWidth, 1000), Qt::TextWordWrap, text);
    EXPECT_GT(wrapped.height(), toggle->fontMetrics().height()); // the row is narrow enough to wrap
    EXPECT_GE(toggle->height(), wrapped.height());
    EXPECT_GT(toggle->height(), oneLine);
    EXPECT_LE(toggle->minimumSizeHint().width(), toggle->width());
}

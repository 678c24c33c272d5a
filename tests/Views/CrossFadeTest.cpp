#include "Views/CrossFade.h"

#include <QElapsedTimer>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

QColor shownAt(QWidget &window, const QWidget *place)
{
    const QPoint centre = place->mapTo(&window, place->rect().center());
    return window.grab(QRect(centre, QSize(1, 1))).toImage().pixelColor(0, 0);
}

void fill(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

QWidget *picture(const QWidget &window)
{
    return window.findChild<QWidget *>(QStringLiteral("crossFade"));
}

// The old look lies over the new one and fades out: first the old colour, then blends of both,
// then the new colour alone, with the picture gone. Clicks go through it to what lies beneath.
TEST(CrossFadeTest, OldLookFadesIntoTheNewAndLetsClicksThrough)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *place = new QWidget;
    layout->addWidget(place);
    fill(place, Qt::red);
    window.resize(200, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    constexpr int milliseconds = 200;
    CrossFade::begin(place, milliseconds, QEasingCurve::Linear);
    fill(place, Qt::blue);
    ASSERT_TRUE(picture(window));
    EXPECT_EQ(shownAt(window, place), QColor(Qt::red));
    EXPECT_EQ(window.childAt(place->mapTo(&window, place->rect().center())), place);

    int blends = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds) {
        const QColor now = shownAt(window, place);
        blends += now.red() > 20 && now.blue() > 20;
        QTest::qWait(10);
    }
    EXPECT_GT(blends, 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !picture(window); }, 1000));
    EXPECT_EQ(shownAt(window, place), QColor(Qt::blue));
}

// A widget that is not on screen, or has no parent to hold the picture, changes at once.
TEST(CrossFadeTest, NothingFadesOffScreen)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *place = new QWidget;
    layout->addWidget(place);
    CrossFade::begin(place, 200);
    EXPECT_FALSE(picture(window));

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    CrossFade::begin(&window, 200);
    CrossFade::begin(place, 0);
    EXPECT_FALSE(picture(window));
}

} // namespace

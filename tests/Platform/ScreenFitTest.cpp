#include "Platform/ScreenFit.h"

#include "fixtures/Spin.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// A window that wants more than the screen has ends up with its whole frame, title bar and
// borders included, inside the work area: also once the window manager has framed it, which it
// does after the window was first fitted. (Without a window manager there is no frame, and the
// client area alone has to fit.)
TEST(ScreenFitTest, AWindowTooLargeFitsFrameAndAll)
{
    ScreenFit::fitEveryWindow();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget window;
    window.setWindowTitle(QStringLiteral("Zu groß"));
    window.resize(area.width() + 200, area.height() + 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The window manager's frame arrives some time after the window is mapped.
    Spin::until([&] { return window.frameGeometry().size() != window.geometry().size(); }, 2000);
    // Then the window is fitted again, to the frame.
    Spin::until([&] { return area.contains(window.frameGeometry()); }, 2000);
    EXPECT_TRUE(area.contains(window.frameGeometry()))
        << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
        << window.frameGeometry().width() << "x" << window.frameGeometry().height() << " in " << area.width() << "x"
        << area.height();
}

} // namespace

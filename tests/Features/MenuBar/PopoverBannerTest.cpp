/*
 * Shows the update banner and the popover's footer in real windows and checks what a user would
 * see or trigger. Both tests go through showWindow first, because isVisible is true only below a
 * shown window and the clicks need a laid-out button.
 */
#include "Features/MenuBar/PopoverBanner.h"
#include "Views/SubtleButton.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

void showWindow(QWidget &window, int width = 360)
{
    // The height is taken once, from the content at this moment; content that grows later needs
    // another resize.
    window.resize(width, window.sizeHint().height());
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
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
    // Wrapped text gets its height from the width, so the window is fitted again now that the
    // notes are there.
    window.resize(360, window.layout()->totalHeightForWidth(360));
    QApplication::processEvents();
    ASSERT_TRUE(banner->notesLabel()->isVisible());
    const int line = banner->notesLabel()->fontMetrics().lineSpacing();
    // The lower bound shows that the text really wraps, the upper that it is cut; one pixel either
    // way allows for rounding.
    EXPECT_GE(banner->notesLabel()->height(), 2 * line - 1);
    EXPECT_LE(banner->notesLabel()->height(), 2 * line + 1);

    // While installing, the busy indicator takes the button's place.
    banner->display(info, true);
    EXPECT_FALSE(banner->installButton()->isVisible());
    EXPECT_TRUE(banner->busyIndicator()->isVisible());
}

TEST(AppFooterTest, QuitEndsTheRunWithoutAsking)
{
    int quits = 0;
    // The footer has no parent and is itself the window, so the test owns it.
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

// Runs under a real X server (app-renders-german.sh): the main window and the tray popover are
// drawn on screen with their German texts, and a screenshot of each is kept for a human to look at.
#include "App/AppDelegate.h"
#include "App/SessionManager.h"
#include "Features/MenuBar/MenuBarPopover.h"
#include "Hosts/MainWindowView.h"
#include "Platform/TrayIcon.h"

#include "fixtures/Spin.h"

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

QStringList texts(const QWidget *root)
{
    QStringList result;
    for (const QLabel *label : root->findChildren<QLabel *>())
        result.append(label->text());
    for (const QPushButton *button : root->findChildren<QPushButton *>())
        result.append(button->text());
    return result;
}

// The window as it is on screen: more than a blank rectangle.
QImage shoot(QWidget *window, const QString &name)
{
    const QImage image = window->screen()->grabWindow(window->winId()).toImage();
    image.save(QDir(QStringLiteral(QV_SCREENSHOT_DIR)).filePath(name));
    return image;
}

int colourCount(const QImage &image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    }
    return int(colours.size());
}

TEST(ShellScreenshotTest, MainWindowAndPopoverRenderInGerman)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    // The stand-in tray takes a moment to announce itself.
    ASSERT_TRUE(Spin::until([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 5000));

    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    ASSERT_NE(delegate.statusItem(), nullptr);
    QStringList trayItems;
    for (const QAction *action : delegate.trayMenu()->actions())
        trayItems.append(action->text());
    EXPECT_TRUE(trayItems.contains(QStringLiteral("Hauptfenster öffnen")));
    EXPECT_TRUE(trayItems.contains(QStringLiteral("Sitzungen")));

    ASSERT_TRUE(Spin::until([&] { return delegate.sessions()->mainWindow() != nullptr; }));
    auto *main = qobject_cast<MainWindowView *>(delegate.sessions()->mainWindow());
    ASSERT_TRUE(main);
    ASSERT_TRUE(Spin::until([&] { return main->isVisible() && main->windowHandle()->isExposed(); }));
    EXPECT_EQ(main->windowTitle(), QStringLiteral("QUORVANE"));
    const QString claim = QStringLiteral("Der SSH-Client für agentische CLIs. Profil wählen — Terminal, Dateien und "
                                         "Screenshot-Paste laufen über dieselbe Verbindung.");
    EXPECT_TRUE(texts(main).contains(claim));
    // Umlauts and the dash have glyphs in the font actually used: no empty boxes.
    const QFontMetrics metrics(main->findChildren<QLabel *>().last()->font());
    for (const QChar c : QStringLiteral("äöüÄÖÜß—…€"))
        EXPECT_TRUE(metrics.inFont(c)) << QString(c).toStdString();
    // The welcome tips open over it at the first launch; without a window manager they stay on top.
    QPointer<QWidget> tips = delegate.sessions()->window(SessionManager::WindowKind::tips);
    ASSERT_TRUE(tips);
    tips->close();
    ASSERT_TRUE(Spin::until([&] { return tips.isNull(); }));
    Spin::wait(300);
    EXPECT_GT(colourCount(shoot(main, QStringLiteral("main-window.png"))), 3);

    delegate.showPopover();
    MenuBarPopover *popover = delegate.popover();
    ASSERT_TRUE(Spin::until([&] { return popover->isVisible() && popover->windowHandle()->isExposed(); }));
    EXPECT_EQ(popover->size(), QSize(360, 480));
    const QStringList popoverTexts = texts(popover);
    for (const QString &text : {QStringLiteral("Sitzungen"), QStringLiteral("Keine offenen Sitzungen"),
                                QStringLiteral("Hauptfenster öffnen"), QStringLiteral("quorvane beenden")})
        EXPECT_TRUE(popoverTexts.contains(text)) << text.toStdString();
    Spin::wait(300);
    EXPECT_GT(colourCount(shoot(popover, QStringLiteral("popover.png"))), 3);
}

} // namespace

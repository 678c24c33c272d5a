/*
 * Tests a view of six introductory tips on its own and then inside the window that opens it once.
 * The view reports closing through a callback given at construction, so its tests need no window
 * class, while the window test also covers the stored flag, the fit to the screen and the window's
 * destruction. Widgets are found by object name, which makes those names a contract with the view.
 * Sizes and positions are read only after showing and letting events run, because layouts settle
 * there.
 */
#include "Hosts/View/HubTipsView.h"
#include "Hosts/View/HubTipsWindow.h"
#include "Platform/ScreenFit.h"

#include "fixtures/Spin.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The order is that of the object tree, not of the screen, so comparing the result with an ordered
// list relies on the rows being created from top to bottom. An unknown name gives an empty list.
QStringList texts(const QWidget &root, const char *objectName)
{
    QStringList list;
    for (const QLabel *label : root.findChildren<QLabel *>(QLatin1String(objectName)))
        list.append(label->text());
    return list;
}

TEST(HubTipsViewTest, ShowsTheTipsInOrderWithAlignedTitles)
{
    HubTipsView view([] {});
    // The six tips fit the window's 520 pixels.
    ASSERT_LE(view.heightForWidth(460), 520);
    view.resize(460, 520);
    view.show();
    QApplication::processEvents();

    EXPECT_EQ(texts(view, "title"), QStringList{"Willkommen bei quorvane"});
    EXPECT_EQ(texts(view, "subtitle"), QStringList{"Das Wichtigste in 30 Sekunden"});
    // No tray offscreen: the first tip points at the main window.
    EXPECT_EQ(texts(view, "tipTitle"),
              QStringList({"Quorvane lebt im Hauptfenster", "Terminal vs. Dateien", "Befehls-Palette (Strg+Umschalt+K)",
                           "Screenshot an Claude", "Mit Claude sprechen", "Tool-Calls per Knopf"}));
    EXPECT_EQ(texts(view, "tipText"),
              QStringList({"Von dort startest du alles: Profile, Sitzungen, Einstellungen.",
                           "Klick auf den Profil-Namen → Terminal. Klick auf das Ordner-Symbol → SFTP-Datei-Manager.",
                           "Server, Dateien, Sitzungen und Aktionen blitzschnell per Tippen.",
                           "Im Terminal mit Strg+Umschalt+V einen Screenshot hochladen — Claude liest ihn.",
                           "Mikrofon-Knopf im Terminal diktiert direkt in die Sitzung.",
                           "Fragt Claude nach Erlaubnis, erscheint eine Erlauben/Ablehnen-Leiste."}));
    const auto *button = view.findChild<QPushButton *>("startButton");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), QStringLiteral("Los geht's"));

    EXPECT_EQ(view.width(), 460);
    const auto icons = view.findChildren<QLabel *>("tipIcon");
    const auto titles = view.findChildren<QLabel *>("tipTitle");
    const auto bodies = view.findChildren<QLabel *>("tipText");
    ASSERT_EQ(icons.size(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(icons[i]->width(), 26);
        // Label positions are relative to their parents, so both are mapped into the view before
        // their left edges are compared.
        EXPECT_EQ(titles[i]->mapTo(&view, QPoint()).x(), titles[0]->mapTo(&view, QPoint()).x());
        // No text is cut: each label is as tall as its wrapped text needs, and inside the view.
        EXPECT_GE(bodies[i]->height(), bodies[i]->heightForWidth(bodies[i]->width()));
        EXPECT_LE(bodies[i]->mapTo(&view, QPoint(bodies[i]->width(), 0)).x(), 460);
    }
}

// Where the desktop has a tray, the first tip points at its icon; the other tips stay.
TEST(HubTipsViewTest, FirstTipNamesTheTrayWhereThereIsOne)
{
    // The tray is passed in as an argument, so both variants can be checked on a platform that has
    // none.
    const QList<HubTipsView::Tip> withTray = HubTipsView::tips(true);
    const QList<HubTipsView::Tip> without = HubTipsView::tips(false);
    ASSERT_EQ(withTray.size(), 6);
    ASSERT_EQ(without.size(), 6);
    EXPECT_EQ(withTray.first().title, QStringLiteral("Quorvane lebt im Infobereich"));
    EXPECT_EQ(withTray.first().text,
              QStringLiteral("Klick aufs Quorvane-Symbol im Infobereich der Leiste — von dort startest du alles."));
    for (int i = 1; i < 6; ++i)
        EXPECT_EQ(withTray[i].title, without[i].title);
}

TEST(HubTipsViewTest, LongTextWrapsInsteadOfWidening)
{
    HubTipsView view([] {});
    auto *body = view.findChildren<QLabel *>("tipText").at(1);
    const int oneLine = body->fontMetrics().height();
    // 24 characters repeated 12 times make 288, far more than one line of a 460-pixel view can
    // hold.
    body->setText(QString("Sehr langer Hinweistext ").repeated(12));
    // The height must be asked for after the text is set; the value for the shorter text would
    // leave the label too little room.
    view.resize(460, view.heightForWidth(460));
    view.show();
    QApplication::processEvents();
    EXPECT_EQ(view.width(), 460);
    EXPECT_GE(body->height(), 4 * oneLine);
    EXPECT_GE(body->height(), body->heightForWidth(body->width()));
}

TEST(HubTipsViewTest, ButtonAndReturnCallOnClose)
{
    int closes = 0;
    // The callback only counts, so the view survives each close request and the same instance can
    // be triggered again by the next input.
    HubTipsView view([&] { ++closes; });
    view.show();
    QTest::mouseClick(view.findChild<QPushButton *>("startButton"), Qt::LeftButton);
    EXPECT_EQ(closes, 1);
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(closes, 2);
    QTest::keyClick(&view, Qt::Key_Enter);
    EXPECT_EQ(closes, 3);
    QTest::keyClick(&view, Qt::Key_Space, Qt::NoModifier);
    EXPECT_EQ(closes, 3) << "only the default action closes";
}

TEST(HubTipsWindowTest, OpensOnceEvenWhenClosedAtOnce)
{
    // A flag left by an earlier run would make openIfNeeded return null.
    QSettings().remove(QLatin1String(HubTipsWindow::seenKey));
    // As in the application, where the session coordinator installs it.
    ScreenFit::fitEveryWindow();

    QPointer<HubTipsWindow> window = HubTipsWindow::openIfNeeded();
    ASSERT_TRUE(window);
    // Checked while the window is still open: the flag is written on opening, not on closing.
    EXPECT_TRUE(QSettings().value(QLatin1String(HubTipsWindow::seenKey)).toBool());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->windowTitle().isEmpty());
    // As high as its content: the button's row ends the window, with no band under it; and the
    // window keeps inside the screen (800 × 800 offscreen, 400 × 400 at QT_SCALE_FACTOR=2), its
    // tips scrolling where the height runs out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QRect area = window->screen()->availableGeometry();
    EXPECT_TRUE(area.contains(window->frameGeometry()));
    // The frame counts towards the screen area but not towards width(), so it is taken off the
    // room available: 400 pixels with a 4-pixel frame leave 396.
    const int frameWidth = window->frameGeometry().width() - window->width();
    EXPECT_EQ(window->width(), std::min(460, area.width() - frameWidth));
    const auto *button = window->findChild<QPushButton *>("startButton");
    const int buttonBottom = button->mapTo(window, QPoint(0, button->height())).y();
    EXPECT_LE(window->height() - buttonBottom, 16 + 2);
    EXPECT_GE(window->height() - buttonBottom, 0);
    // The brand mark beside the title, drawn: not an empty box.
    auto *mark = window->findChild<QWidget *>("brandMark");
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->size(), QSize(38, 38));
    const QImage picture = mark->grab().toImage();
    // Takes points on a 34-unit grid and scales them to the picture, so they hold at each scale
    // factor: (17, 13) is pixel (19, 14) in a 38-pixel image and (38, 29) in a 76-pixel one.
    const auto at = [&](qreal x, qreal y) {
        return picture.pixelColor(int(picture.width() * x / 34), int(picture.height() * y / 34));
    };
    EXPECT_EQ(at(17, 13), QColor(Qt::white)) << "the glyph's upper square";
    EXPECT_GT(at(4, 17).blue(), 2 * at(4, 17).red()) << "the brand gradient";

    // The button closes the window and it is gone.
    QTest::mouseClick(window->findChild<QPushButton *>("startButton"), Qt::LeftButton);
    // The QPointer turns null only when the window is destroyed, so merely hiding it would fail
    // here.
    EXPECT_TRUE(Spin::until([&] { return window.isNull(); }, 2000));

    EXPECT_EQ(HubTipsWindow::openIfNeeded(), nullptr);
    // Hidden top-level widgets are listed too, so a window created but not shown by the second
    // call would be caught.
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
}

} // namespace

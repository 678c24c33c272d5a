/*
 * Drives a terminal view on a session controller that has no connection, and watches where pasted
 * and dropped content ends up. The fixture records two outlets of the controller: m_statuses
 * collects its messages, m_typed the bytes that count as user input. An image or a regular file
 * must give a status and no bytes, while text and folders arrive as bytes. The other tests cover
 * the one view kept per controller, with its focus and lifetime, and the desktop object that joins
 * controllers to the system clipboard.
 */
#include "SSH/KnownHostsStore.h"
#include "Terminal/PasteBridge.h"
#include "Terminal/Engine/TerminalEmulator.h"
#include "Terminal/TerminalSessionController.h"
#include "Terminal/View/QuorvaneTerminalView.h"

#include "fixtures/Spin.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A desktop whose clipboard images are whatever the test puts into `images`, which decides the way
// paste() takes. Beeps and clipboard writes are swallowed, so the real clipboard holds only what a
// test sets itself.
class ImageDesktop : public TerminalSessionController::Desktop {
public:
    void beep() override {}
    void setClipboardText(const QString &) override {}
    QList<QByteArray> clipboardImages() override { return images; }
    QList<QByteArray> images;
};

class SessionViewTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The known hosts file lies in the temporary directory, so no test reads or changes one
        // belonging to the user.
        m_controller = std::make_unique<TerminalSessionController>(
            std::make_shared<KnownHostsStore>(m_dir.filePath(QStringLiteral("known_hosts.json"))));
        m_controller->onStatus = [this](const QString &text) { m_statuses << text; };
        m_controller->onUserInput = [this](const QByteArray &bytes) { m_typed += bytes; };
    }
    // The desktop is set for the class, not for one controller: without this reset a stub would
    // still answer in the tests that follow.
    void TearDown() override { TerminalSessionController::setDesktop(nullptr); }

    // Sends the enter event and then the drop, as a real drag would, and requires that the view
    // accepts the enter. sendEvent() returns after the handling, so the mime data on the stack
    // outlives both events.
    void drop(QWidget *view, const QList<QUrl> &urls)
    {
        QMimeData mime;
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent event(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &event);
    }

    // Declared before the controller and so destroyed after it: the directory still exists while
    // the controller and its store go down.
    QTemporaryDir m_dir;
    std::unique_ptr<TerminalSessionController> m_controller;
    QStringList m_statuses;
    QByteArray m_typed;
};

TEST_F(SessionViewTest, ImagePasteGoesToTheBridgeTextPasteToTheShell)
{
    auto desktop = std::make_shared<ImageDesktop>();
    TerminalSessionController::setDesktop(desktop);
    QuorvaneTerminalView view(m_controller.get());
    EXPECT_EQ(view.emulator(), m_controller->terminal());

    desktop->images = {QByteArray("\x89PNG fake")};
    view.paste();
    EXPECT_EQ(m_statuses, QStringList{QStringLiteral("Bild im Clipboard, aber keine Verbindung.")});
    EXPECT_TRUE(m_typed.isEmpty());

    // With no image left the same paste() has to fall through to the clipboard's text.
    desktop->images.clear();
    QGuiApplication::clipboard()->setText(QStringLiteral("ls -la"));
    view.paste();
    EXPECT_EQ(m_typed, QByteArray("ls -la"));
}

TEST_F(SessionViewTest, FileDropsGoToTheBridgeFoldersKeepTheNormalDrop)
{
    QuorvaneTerminalView view(m_controller.get());
    const QString folder = m_dir.filePath(QStringLiteral("ordner"));
    QDir().mkpath(folder);
    drop(&view, {QUrl::fromLocalFile(folder)});
    EXPECT_TRUE(m_statuses.isEmpty());
    EXPECT_EQ(m_typed, folder.toUtf8() + ' '); // the view's own drop: the path, quoted when needed

    m_typed.clear();
    drop(&view, {QUrl::fromLocalFile(folder), QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("fehlt.txt")))});
    // A missing file is no regular file: the normal drop again.
    EXPECT_TRUE(m_statuses.isEmpty());
    EXPECT_FALSE(m_typed.isEmpty());

    QFile file(m_dir.filePath(QStringLiteral("bild.png")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    m_typed.clear();
    // One regular file among the dropped items is enough to send the drop to the bridge; the
    // folder beside it is then not typed either.
    drop(&view, {QUrl::fromLocalFile(folder), QUrl::fromLocalFile(file.fileName())});
    EXPECT_EQ(m_statuses, QStringList{QStringLiteral("Datei abgelegt, aber keine Verbindung.")});
    EXPECT_TRUE(m_typed.isEmpty());

    // With the controller gone the hooks decline.
    m_controller.reset();
    // The view outlives its controller here. The drag must still be accepted, which drop() checks,
    // and handling the events must not reach for the destroyed controller.
    drop(&view, {QUrl::fromLocalFile(file.fileName())});
}

TEST_F(SessionViewTest, OneViewPerControllerFocusedOnlyInAWindow)
{
    QuorvaneTerminalView *view = QuorvaneTerminalView::forController(m_controller.get());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(QuorvaneTerminalView::forController(m_controller.get()), view);
    Spin::wait(50); // the focus step runs with the view in no window
    EXPECT_FALSE(view->hasFocus());

    QWidget window;
    view->setParent(&window);
    window.show();
    window.activateWindow();
    // Asking again for the existing view repeats the focus step, this time with the view inside an
    // active window. Focus may arrive later, hence the wait.
    QuorvaneTerminalView::forController(m_controller.get());
    EXPECT_TRUE(Spin::until([&] { return view->hasFocus(); }, 2000));

    QPointer<QuorvaneTerminalView> watch(view);
    // Taken out of the window first, so that the window's destructor cannot be what deletes the
    // view: it has to go because its controller does.
    view->setParent(nullptr);
    m_controller.reset();
    EXPECT_TRUE(Spin::until([&] { return watch.isNull(); }, 2000));
}

TEST_F(SessionViewTest, DesktopUsesTheClipboard)
{
    QuorvaneTerminalView::installDesktop();
    TerminalSessionController::Desktop *desktop = TerminalSessionController::desktop();
    ASSERT_NE(desktop, nullptr);
    desktop->setClipboardText(QStringLiteral("aus OSC 52"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("aus OSC 52"));
    EXPECT_TRUE(desktop->clipboardImages().isEmpty());

    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    QGuiApplication::clipboard()->setImage(image);
    // The image must come back as encoded PNG data. Decoding it again and comparing the size, 4 by
    // 3, shows that the bytes are a whole picture and not just the right signature.
    const QList<QByteArray> images = desktop->clipboardImages();
    ASSERT_EQ(images.size(), 1);
    EXPECT_TRUE(images[0].startsWith("\x89PNG"));
    EXPECT_EQ(QImage::fromData(images[0]).size(), QSize(4, 3));
}

} // namespace

// Our own process as a client of the headless Wayland desktop (ctest app_clipboard_wayland): the
// compositor, wlroots, refuses the clipboard to a client that has had no input, and what a failed
// delivery says about the text must agree with what another program finds on the clipboard.
#include "App/AppState.h"
#include "Platform/WaylandDesktopPaste.h"
#include "Platform/WaylandVirtualInput.h"

#include "fixtures/SessionBus.h"
#include "fixtures/Spin.h"
#include "fixtures/StartPeer.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QFile>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>

#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

namespace {

// A window that counts the presses it gets.
class ClickTarget : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent *) override { ++presses; }
};

// The clipboard as another program of the desktop reads it. Our own event loop runs meanwhile: the
// text it reads may be ours to hand over.
QString clipboardOfTheDesktop()
{
    QProcess paste;
    paste.start(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")});
    Spin::until([&] { return paste.state() == QProcess::NotRunning; }, 5000);
    return QString::fromUtf8(paste.readAllStandardOutput());
}

TEST(WaylandClipboardTest, TheClipboardReadBackDecidesWhereTheTextIsSaidToBe)
{
    if (QGuiApplication::platformName() != QLatin1String("wayland") ||
        qEnvironmentVariableIsEmpty("QV_WAYLAND_BUS_ADDRESS"))
        GTEST_SKIP() << "runs as a client of the headless Wayland desktop (ctest app_clipboard_wayland)";
    if (QStandardPaths::findExecutable(QStringLiteral("wl-paste")).isEmpty())
        GTEST_SKIP() << "wl-paste missing (package wl-clipboard)";
    SessionBus bus;
    QV_START_PEER_OR_SKIP(bus);
    QFile::remove(AppState::settingsPath());
    const QString desktopBusName = QStringLiteral("wayland-clipboard-test");
    {
        AppState state;
        WaylandDesktopPaste desktop(
            QDBusConnection::connectToBus(qEnvironmentVariable("QV_WAYLAND_BUS_ADDRESS"), desktopBusName));
        DictationController *dictation = state.dictation();
        dictation->setDesktop(&desktop);
        std::optional<std::optional<QString>> outcome;
        const auto deliver = [&](const QString &text) {
            outcome.reset();
            dictation->pasteAtCursor(text, std::nullopt,
                                     [&](const std::optional<QString> &failure) { outcome = failure; });
            return Spin::until([&] { return outcome.has_value(); });
        };
        const QString unknown =
            QStringLiteral("Wo du beim Start des Diktats warst, ist nicht bekannt, darum wurde nichts eingefügt. ");
        const QString onClipboard =
            unknown + QStringLiteral("Der Text steht im Verlauf und liegt in der Zwischenablage.");
        const QString inHistory = unknown + QStringLiteral("Der Text steht im Verlauf.");

        // No window of ours, no input yet: the compositor refuses our clipboard, and the message
        // does not claim the text is there.
        ASSERT_TRUE(deliver(QStringLiteral("Erster Text")));
        EXPECT_NE(clipboardOfTheDesktop(), QStringLiteral("Erster Text"));
        EXPECT_EQ(*outcome, inHistory);

        // After a click into a window of ours the compositor takes the clipboard: the message says
        // the text is on it, and it is.
        ClickTarget window;
        window.resize(400, 300);
        window.show();
        ASSERT_TRUE(Spin::until([&] { return window.isActiveWindow(); }, 10000));
        WaylandVirtualInput input;
        ASSERT_TRUE(input.offersPointer());
        // The window fills the output; the client takes the new pointer up at its own pace.
        for (int attempt = 0; attempt < 10 && window.presses == 0; ++attempt) {
            ASSERT_TRUE(input.moveTo(640, 400));
            ASSERT_TRUE(input.button(BTN_LEFT, true));
            ASSERT_TRUE(input.button(BTN_LEFT, false));
            Spin::until([&] { return window.presses > 0; }, 500);
        }
        ASSERT_GT(window.presses, 0);
        ASSERT_TRUE(deliver(QStringLiteral("Zweiter Text")));
        EXPECT_EQ(*outcome, onClipboard);
        EXPECT_EQ(clipboardOfTheDesktop(), QStringLiteral("Zweiter Text"));
        dictation->setDesktop(nullptr);
    }
    QDBusConnection::disconnectFromBus(desktopBusName);
}

} // namespace

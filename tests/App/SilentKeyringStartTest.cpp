// The real program on a session bus whose Secret Service takes every call and answers none (a
// keyring that waits for its password, or a hung one), with everything set up that reads a secret
// at start: the first start's greeting, a signed-in account, the phone link and a push relay secret
// left in the settings file. Its window comes up and answers the desktop's ping at once, again and
// again while the keyring stays silent, and the program ends at once when asked to.
#include "Services/AccountSync/AccountSyncService.h"
#include "Services/PushRelayClient.h"

#include "fixtures/SessionBus.h"
#include "fixtures/Spin.h"
#include "fixtures/StartPeer.h"
#include "fixtures/XvfbDisplay.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <cstring>
#include <memory>
#include <optional>

namespace {

// The desktop's question whether a window still answers (_NET_WM_PING), as window managers ask it
// before they offer to end a program: the program's event loop sends it back through the root
// window, so only a main thread that runs answers.
class WindowPing {
public:
    WindowPing()
        : m_display(XOpenDisplay(nullptr), &XCloseDisplay)
    {
        if (!m_display)
            return;
        // Qt answers to the root window for those who watch its structure (and its window manager).
        XSelectInput(m_display.get(), DefaultRootWindow(m_display.get()), StructureNotifyMask);
        m_protocols = XInternAtom(m_display.get(), "WM_PROTOCOLS", False);
        m_ping = XInternAtom(m_display.get(), "_NET_WM_PING", False);
    }

    bool connected() const { return m_display != nullptr; }

    // The mapped top-level window with this title.
    std::optional<Window> window(const char *title) const
    {
        Display *display = m_display.get();
        Window root = 0, parent = 0;
        Window *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
            return std::nullopt;
        std::optional<Window> found;
        for (unsigned int i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes;
            char *name = nullptr;
            if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
                XFetchName(display, children[i], &name) && name) {
                if (std::strcmp(name, title) == 0)
                    found = children[i];
                XFree(name);
            }
        }
        if (children)
            XFree(children);
        return found;
    }

    // Whether the window's program answers the ping within the time.
    bool answers(Window window, int withinMs)
    {
        Display *display = m_display.get();
        const long token = ++m_token;
        XEvent ping = {};
        ping.xclient.type = ClientMessage;
        ping.xclient.window = window;
        ping.xclient.message_type = m_protocols;
        ping.xclient.format = 32;
        ping.xclient.data.l[0] = long(m_ping);
        ping.xclient.data.l[1] = token;
        ping.xclient.data.l[2] = long(window);
        XSendEvent(display, window, False, NoEventMask, &ping);
        XFlush(display);
        const QDeadlineTimer deadline(withinMs);
        while (!deadline.hasExpired()) {
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == ClientMessage && event.xclient.message_type == m_protocols &&
                    event.xclient.data.l[0] == long(m_ping) && event.xclient.data.l[1] == token)
                    return true;
            }
            pollfd wait = {ConnectionNumber(display), POLLIN, 0};
            ::poll(&wait, 1, int(std::max<qint64>(1, deadline.remainingTime())));
        }
        return false;
    }

private:
    std::unique_ptr<Display, decltype(&XCloseDisplay)> m_display;
    Atom m_protocols = 0;
    Atom m_ping = 0;
    long m_token = 0;
};

TEST(SilentKeyringStartTest, TheWindowAnswersAtOnceWhileTheKeyringIsSilent)
{
    SessionBus bus(SessionBus::Keyring::silent);
    QV_START_PEER_OR_SKIP(bus);
    XvfbDisplay screen;
    if (QString error; !screen.start(QStringLiteral("1280x800x24"), &error))
        GTEST_SKIP() << error.toStdString();
    WindowPing desktop;
    ASSERT_TRUE(desktop.connected());

    // Everything that asks the keyring while the program starts.
    QSettings settings;
    settings.setValue(QString::fromLatin1(AccountSyncService::emailKey), QStringLiteral("ich@example.org"));
    settings.setValue(QStringLiteral("vesk.enabled"), true);
    settings.setValue(QStringLiteral("vesk.relay.enabled"), false);
    settings.setValue(QString::fromLatin1(PushRelayClient::enabledKey), true);
    settings.setValue(QString::fromLatin1(PushRelayClient::legacySecretKey), QStringLiteral("alt-geheim"));
    settings.sync();

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("x11"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("TSAN_OPTIONS"),
                       QStringLiteral("suppressions=" QUORVANE_SOURCE_DIR "/tests/tsan.supp"));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(QV_APP_BINARY));
    ASSERT_TRUE(program.waitForStarted(10000));

    std::optional<Window> window;
    ASSERT_TRUE(Spin::until([&] { return (window = desktop.window("QUORVANE")).has_value(); }, 20000))
        << "no main window";
    // Its first seconds, while what it asked the keyring is still out.
    for (int round = 0; round < 5; ++round) {
        EXPECT_TRUE(desktop.answers(*window, 1000)) << "round " << round;
        Spin::wait(300); // the rounds spread over its first seconds
    }
    EXPECT_GT(bus.keyringCalls(), 0) << "the keyring was asked";

    // A call the keyring never answers holds up no exit.
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(5000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

} // namespace

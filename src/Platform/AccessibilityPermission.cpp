/*
 * Decides whether key presses can reach other programs and words the answer in German. isTrusted,
 * explanation and grantedText each classify the session afresh through session(), so no result is
 * kept between calls. Under Wayland the verdict comes from the callback held in g_waylandCheck;
 * while none is set, the session counts as not trusted.
 */
#include "Platform/AccessibilityPermission.h"

#include "Platform/DesktopSession.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace AccessibilityPermission {

namespace {

bool g_prompted = false;
std::function<QString()> g_waylandCheck;

enum class Session { wayland, x11WithXTest, x11WithoutXTest, none };

Session session()
{
    // XWayland gives an X connection under Wayland too, but its XTest reaches only X clients.
    if (DesktopSession::isWayland() || QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return Session::wayland;
    // Null without an application object or when Qt runs on a platform plugin other than X11; both
    // end as Session::none.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return Session::none;
    const char name[] = "XTEST";
    // Waiting for the reply blocks for a round trip to the X server. A failed request yields a
    // null reply, which counts as XTest being absent.
    xcb_query_extension_reply_t *reply = xcb_query_extension_reply(
        connection, xcb_query_extension(connection, uint16_t(std::strlen(name)), name), nullptr);
    const bool present = reply && reply->present;
    // The caller owns an XCB reply, so it is freed here, after `present` has been copied out.
    std::free(reply);
    return present ? Session::x11WithXTest : Session::x11WithoutXTest;
}

} // namespace

QString explanation()
{
    switch (session()) {
    case Session::x11WithXTest:
        return {};
    case Session::wayland:
        if (g_waylandCheck)
            return g_waylandCheck();
        return QStringLiteral("Unter Wayland kann Quorvane keine Tastendrücke an andere Programme senden.");
    case Session::x11WithoutXTest:
        return QStringLiteral("Der X-Server bietet keine XTest-Erweiterung: Quorvane kann keine Tastendrücke an "
                              "andere Programme senden.");
    case Session::none:
        break;
    }
    return QStringLiteral("Ohne X11-Sitzung kann Quorvane keine Tastendrücke an andere Programme senden.");
}

QString grantedText()
{
    // Meant to be shown once isTrusted has said yes: every session other than Wayland gets the X11
    // sentence.
    return session() == Session::wayland
               ? QStringLiteral("Geprüft: Wayland-Sitzung mit Fernsteuerungs-Portal oder virtueller Tastatur, "
                                "Quorvane kann Text in andere Programme tippen.")
               : QStringLiteral("Geprüft: X11-Sitzung mit XTest, Quorvane kann Tastendrücke an andere Programme senden.");
}

bool isTrusted(bool promptIfNeeded)
{
    // The flag only records that someone asked; it does not change the result below.
    if (promptIfNeeded)
        g_prompted = true;
    const Session kind = session();
    return kind == Session::x11WithXTest || (kind == Session::wayland && g_waylandCheck && g_waylandCheck().isEmpty());
}

bool promptForTrust() { return isTrusted(true); }

void setWaylandCheck(std::function<QString()> check) { g_waylandCheck = std::move(check); }

bool hasPromptedThisSession() { return g_prompted; }

} // namespace AccessibilityPermission

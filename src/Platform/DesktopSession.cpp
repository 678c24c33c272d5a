/*
 * Classifies the session from environment variables, testing Wayland first because XWayland
 * usually sets DISPLAY there too, which would otherwise read as X11.
 */
#include "Platform/DesktopSession.h"

#include <QtGlobal>

namespace DesktopSession {

Kind kind()
{
    const QString type = qEnvironmentVariable("XDG_SESSION_TYPE").toLower();
    if (type == QLatin1String("wayland") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return Kind::wayland;
    if (type == QLatin1String("x11") || !qEnvironmentVariableIsEmpty("DISPLAY"))
        return Kind::x11;
    return Kind::none;
}

} // namespace DesktopSession

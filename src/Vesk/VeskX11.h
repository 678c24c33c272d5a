#pragma once

#include <X11/Xlib.h>

#include <mutex>

// Xlib's default error handler ends the process. A capture of a screen that was just resized, or a
// key mapping that another client changed meanwhile, must only fail that one request: the phone
// link installs a handler that ignores the error (the request's caller sees it fail) before it
// opens its displays.
namespace VeskX11 {

inline Display *openDisplay()
{
    static std::once_flag once;
    std::call_once(once, [] { XSetErrorHandler([](Display *, XErrorEvent *) { return 0; }); });
    return XOpenDisplay(nullptr);
}

} // namespace VeskX11

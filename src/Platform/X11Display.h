#pragma once

#include <X11/Xlib.h>

#include <mutex>

// Every X connection of the program is opened through here. Xlib's default error handler ends the
// process, and the handler is one for the whole process: a request on a window that just went away
// (a paste target, a screen that was resized, a key mapping another client changed) must only fail
// that request, whose caller sees it fail.
namespace X11Display {

inline Display *open()
{
    static std::once_flag once;
    std::call_once(once, [] { XSetErrorHandler([](Display *, XErrorEvent *) { return 0; }); });
    return XOpenDisplay(nullptr);
}

} // namespace X11Display

#pragma once

// Which kind of graphical session the program runs in. It decides the road of everything that
// reaches beyond our own windows (typing into other programs, global chords, the screen): X11
// lets any client do it through its extensions; a Wayland compositor lets no client do it and
// offers the desktop portals (and, on wlroots compositors, the virtual input protocols) instead.
// Under Wayland the program itself may still talk to XWayland; that changes nothing, because
// XWayland's extensions reach only other X clients.
namespace DesktopSession {

enum class Kind { x11, wayland, none };

// From the session's environment: XDG_SESSION_TYPE, WAYLAND_DISPLAY, DISPLAY.
Kind kind();
inline bool isWayland() { return kind() == Kind::wayland; }

} // namespace DesktopSession

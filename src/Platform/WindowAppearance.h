#pragma once

#include <QPalette>

class QWindow;

// The light or dark look of one top-level window, apart from the desktop's own choice.
namespace WindowAppearance {

// The standard controls' colours in the light or the dark look.
QPalette palette(bool dark);

// Asks the window manager to draw the window's frame and title bar dark or light. GNOME, KDE and
// most other X11 window managers read the `_GTK_THEME_VARIANT` property for this; elsewhere (no
// X11, or the window has no native handle yet) nothing happens.
void setDarkFrame(QWindow *window, bool dark);

// Keeps a panel of ours (the popover) out of the task list and the pager: sets
// _NET_WM_STATE_SKIP_TASKBAR and _NET_WM_STATE_SKIP_PAGER on the window before it is mapped (Qt
// keeps states found there when it maps the window). Nothing happens without X11 or a handle.
void skipTaskbar(QWindow *window);
// Whether the window's _NET_WM_STATE holds _NET_WM_STATE_SKIP_TASKBAR (false without X11).
bool skipsTaskbar(QWindow *window);

} // namespace WindowAppearance

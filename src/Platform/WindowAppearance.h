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

} // namespace WindowAppearance

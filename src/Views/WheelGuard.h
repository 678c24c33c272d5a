#pragma once

// The mouse wheel never changes a value the user did not pick: a combo box, spin box or slider
// that does not have the keyboard focus passes the wheel on to the scroll area it sits in, or,
// where no page scrolls, drops it, rather than changing its value under a pointer that only
// passed by. Once focused (clicked or reached with Tab) it takes the wheel as before.
namespace WheelGuard {

// For every such control of the application, from now on. Installed once; further calls do nothing.
void guardEveryControl();

} // namespace WheelGuard

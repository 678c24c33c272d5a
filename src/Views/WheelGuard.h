#pragma once

// On a page that scrolls, the mouse wheel scrolls the page: a combo box, spin box or slider that
// does not have the keyboard focus passes the wheel on to the scroll area it sits in, rather than
// changing its value under a pointer that only meant to scroll past. Once focused (clicked or
// reached with Tab) it takes the wheel as before.
namespace WheelGuard {

// For every such control of the application, from now on. Installed once; further calls do nothing.
void guardEveryControl();

} // namespace WheelGuard

#pragma once

#include <QString>

#include <functional>

// Whether Quorvane may send key presses to other programs (pasting dictated text at the cursor).
// Linux has no permission to ask for: an X11 session whose server offers the XTest extension lets
// us; a Wayland session does when the desktop offers the RemoteDesktop portal (which asks the user
// once) or the compositor a virtual keyboard. The Wayland delivery knows which it found and tells
// through setWaylandCheck. The prompt flag is kept so callers behave as on a system that asks once
// per run.
namespace AccessibilityPermission {

// Why the answer is what it is, in German; empty when trusted.
QString explanation();
// What was found when trusted, in German.
QString grantedText();
bool isTrusted(bool promptIfNeeded);
bool promptForTrust();
// Whether this run asked already (through isTrusted(true) or promptForTrust()).
bool hasPromptedThisSession();

// Under Wayland: what stands in the way of typing into other programs (German, empty when nothing
// does). Cleared with an empty function.
void setWaylandCheck(std::function<QString()> check);

} // namespace AccessibilityPermission

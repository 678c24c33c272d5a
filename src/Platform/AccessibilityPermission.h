#pragma once

#include <QString>

// Whether Quorvane may send key presses to other programs (pasting dictated text at the cursor).
// Linux has no permission to ask for: an X11 session whose server offers the XTest extension lets
// us; a Wayland session does not (its compositor takes synthetic input from no client). There is
// no system prompt and no settings pane to open; the prompt flag is kept so callers behave as on a
// system that asks once per run.
namespace AccessibilityPermission {

// Why the answer is what it is, in German; empty when trusted.
QString explanation();
bool isTrusted(bool promptIfNeeded);
bool promptForTrust();
// Nothing to open on Linux.
void openSystemSettings();
// Whether this run asked already (through isTrusted(true) or promptForTrust()).
bool hasPromptedThisSession();

} // namespace AccessibilityPermission

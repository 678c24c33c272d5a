#pragma once

class QWidget;
class QuorvaneShell;

// Paints a part of the main window in the active terminal theme: its chrome colour (or background,
// or chrome at half strength) behind it and the theme's text colour on it, again after every
// theme change.
namespace ThemedChrome {
enum class Fill { chrome, halfChrome, background };
void follow(QuorvaneShell *shell, QWidget *widget, Fill fill);
} // namespace ThemedChrome

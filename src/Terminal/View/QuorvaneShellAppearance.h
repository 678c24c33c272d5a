#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

class QuorvaneShell;
class TerminalView;

// The workspace's terminal look as the view layer applies it: fonts need the desktop's font
// database, so this half of the workspace lives with the widgets.
namespace QuorvaneShellAppearance {

// The named family at the size when the desktop has it; otherwise the monospaced default font at
// the size, regular weight. The stored name is never corrected.
QFont terminalFont(const QString &family, double pointSize);
QFont terminalFont(const QuorvaneShell &shell);

// The installed fixed-pitch families, sorted by code point; computed once, on first use.
const QStringList &availableMonospaceFamilies();

// Gives the view the workspace's font and theme colours now, and again after every assignment of
// the font or theme and every change of the user themes, for as long as both exist.
void follow(QuorvaneShell *shell, TerminalView *view);

} // namespace QuorvaneShellAppearance

/*
 * Turns the shell's stored font and theme choices into calls on a terminal view. The entry point
 * applies both at once, then again on each signal from the shell, reading the current values
 * afresh every time. Font lookup falls back to the view's default when the family is not
 * installed.
 */
#include "Terminal/View/QuorvaneShellAppearance.h"

#include "App/QuorvaneShell.h"
#include "Terminal/TerminalTheme.h"
#include "Terminal/View/TerminalView.h"

#include <QFontDatabase>
#include <QPointer>

#include <algorithm>

namespace QuorvaneShellAppearance {

namespace {

QColor toColor(const ThemeColor &color)
{
    // fromRgb ignores the alpha bits, so the view gets opaque colours even from a translucent
    // theme entry.
    return QColor::fromRgb(color.resolved().argb());
}

void applyTheme(const QuorvaneShell &shell, TerminalView &view)
{
    const TerminalTheme theme = TerminalTheme::by(shell.selectedThemeID());
    view.setForegroundColor(toColor(theme.foreground));
    view.setBackgroundColor(toColor(theme.background));
    view.setCaretColor(toColor(theme.caret));
}

} // namespace

QFont terminalFont(const QString &family, double pointSize)
{
    if (!family.isEmpty() && QFontDatabase::hasFamily(family)) {
        QFont font(family);
        font.setPointSizeF(pointSize);
        return font;
    }
    QFont font = TerminalView::defaultFont();
    font.setPointSizeF(pointSize);
    font.setWeight(QFont::Normal);
    return font;
}

QFont terminalFont(const QuorvaneShell &shell)
{
    return terminalFont(shell.terminalFontName(), shell.terminalFontSize());
}

const QStringList &availableMonospaceFamilies()
{
    static const QStringList families = [] {
        QStringList fixed;
        for (const QString &family : QFontDatabase::families()) {
            if (QFontDatabase::isFixedPitch(family))
                fixed << family;
        }
        // QString's own order compares UTF-16 units, which would put U+1F600 (first unit D83D)
        // before U+FF21; comparing UCS-4 keeps code point order.
        std::sort(fixed.begin(), fixed.end(),
                  [](const QString &a, const QString &b) { return a.toUcs4() < b.toUcs4(); });
        return fixed;
    }();
    return families;
}

void follow(QuorvaneShell *shell, TerminalView *view)
{
    if (!shell || !view)
        return;
    view->setFont(terminalFont(*shell));
    applyTheme(*shell, *view);
    QPointer<QuorvaneShell> source(shell);
    // The view is the connection's context, so its destruction disconnects the lambda and the raw
    // pointer is not used afterwards.
    QObject::connect(shell, &QuorvaneShell::terminalFontApplied, view, [source, view] {
        if (source)
            view->setFont(terminalFont(*source));
    });
    QObject::connect(shell, &QuorvaneShell::terminalThemeApplied, view, [source, view] {
        if (source)
            applyTheme(*source, *view);
    });
}

} // namespace QuorvaneShellAppearance

/*
 * Colours a widget from the shell's selected terminal theme. follow() calls apply() once at the
 * start and again on each terminalThemeApplied; apply() looks the theme up by id each time, so
 * nothing of the old theme is kept.
 */
#include "Hosts/View/ThemedChrome.h"

#include "App/QuorvaneShell.h"
#include "Terminal/TerminalTheme.h"

#include <QColor>
#include <QPalette>
#include <QWidget>

namespace {

void apply(const QuorvaneShell *shell, QWidget *widget, ThemedChrome::Fill fill)
{
    const TerminalTheme theme = TerminalTheme::by(shell->selectedThemeID());
    QColor back =
        QColor::fromRgb((fill == ThemedChrome::Fill::background ? theme.background.resolved() : theme.chrome()).argb());
    if (fill == ThemedChrome::Fill::halfChrome) {
        // Half the chrome over the window's background, which is the theme's own background.
        const QColor under = QColor::fromRgb(theme.background.resolved().argb());
        // The mean of each channel: 0.4 over 0.2 gives 0.3. Mixing here yields an opaque colour,
        // which does not depend on what is painted beneath the widget.
        back = QColor::fromRgbF((back.redF() + under.redF()) / 2, (back.greenF() + under.greenF()) / 2,
                                (back.blueF() + under.blueF()) / 2);
    }
    const QColor text = theme.isDark() ? QColor(236, 236, 236) : QColor(28, 28, 30);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, back);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Text, text);
    // Secondary text (hints, second lines, the empty state's claim) is the text colour, dimmed.
    QColor secondary = text;
    secondary.setAlphaF(0.6f);
    palette.setColor(QPalette::PlaceholderText, secondary);
    widget->setPalette(palette);
    // Without this a plain child widget does not fill itself with its Window colour.
    widget->setAutoFillBackground(true);
}

} // namespace

void ThemedChrome::follow(QuorvaneShell *shell, QWidget *widget, Fill fill)
{
    apply(shell, widget, fill);
    // The widget is the connection's context, so the connection ends with it and the lambda never
    // sees a deleted widget.
    QObject::connect(shell, &QuorvaneShell::terminalThemeApplied, widget,
                     [shell, widget, fill] { apply(shell, widget, fill); });
}

#pragma once

#include <QColor>
#include <QPalette>
#include <QPixmap>
#include <QString>

#include <functional>

class QAbstractButton;
class QLabel;

// Freedesktop icon names standing in for the symbol names the views use, tinted in one colour.
namespace SymbolIcons {
QPixmap pixmap(const QString &symbol, const QColor &colour, int size, qreal devicePixelRatio);
QColor accent();
// The window text at reduced strength, so it follows light and dark themes.
QColor secondary(const QPalette &palette);

// How a symbol takes its colour from the palette of the widget that shows it.
using Tint = std::function<QColor(const QPalette &)>;
Tint role(QPalette::ColorRole role);

// Shows the symbol on the button, tinted from the button's own palette and drawn for its pixel
// ratio, and again whenever either changes: a button made before it sits in a themed bar, or
// before the theme changes, still matches what it is shown on. While the button is checked the
// symbol takes `checked` instead, when one is given. Where the icon theme has no picture for the
// symbol, the button shows `fallback` as its text.
void follow(QAbstractButton *button, const QString &symbol, int size, Tint tint = role(QPalette::ButtonText),
            const QColor &checked = {}, const QString &fallback = {});
// The same for a label that shows only the symbol.
void follow(QLabel *label, const QString &symbol, int size, Tint tint = role(QPalette::WindowText));
} // namespace SymbolIcons

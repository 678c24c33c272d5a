#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

class QPalette;

// Freedesktop icon names standing in for the symbol names the views use, tinted in one colour.
namespace SymbolIcons {
QPixmap pixmap(const QString &symbol, const QColor &colour, int size, qreal devicePixelRatio);
QColor accent();
// The window text at reduced strength, so it follows light and dark themes.
QColor secondary(const QPalette &palette);
} // namespace SymbolIcons

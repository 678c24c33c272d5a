#pragma once

#include <QColor>
#include <QPalette>

// The signal colours of the Claude Code bridge's views: risky and removed in red, pending in
// orange, added and fine in green, hunk heads in cyan. Bright enough for dark and light windows.
namespace BridgeColors {

inline QColor red()
{
    return QColor(255, 69, 58);
}
inline QColor orange()
{
    return QColor(255, 149, 0);
}
inline QColor green()
{
    return QColor(48, 181, 80);
}
inline QColor cyan()
{
    return QColor(50, 173, 230);
}
// Orange for text: the bright orange of the marks reads on a dark window, a light one needs a darker
// orange to reach 4.5:1.
inline QColor orangeText(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() > 128 ? QColor(0xa8, 0x4b, 0x00) : orange();
}
// `colour` at `opacity` (0…1).
inline QColor faded(QColor colour, double opacity)
{
    colour.setAlphaF(float(opacity));
    return colour;
}

} // namespace BridgeColors

#include "Vesk/VeskInjector.h"

#include <QHash>

#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <limits>

// The values the phone's input events carry, checked before anything is synthesized: a file of
// its own, so that the fuzz targets take it without the desktop's input roads.

std::optional<unsigned long> VeskInjector::keySym(const QString &name)
{
    static const QHash<QString, unsigned long> table{
        {QStringLiteral("return"), XK_Return}, {QStringLiteral("backspace"), XK_BackSpace},
        {QStringLiteral("esc"), XK_Escape},    {QStringLiteral("tab"), XK_Tab},
        {QStringLiteral("space"), XK_space},   {QStringLiteral("up"), XK_Up},
        {QStringLiteral("down"), XK_Down},     {QStringLiteral("left"), XK_Left},
        {QStringLiteral("right"), XK_Right},   {QStringLiteral("a"), XK_a},
        {QStringLiteral("c"), XK_c},           {QStringLiteral("v"), XK_v},
        {QStringLiteral("x"), XK_x},           {QStringLiteral("z"), XK_z},
        {QStringLiteral("q"), XK_q},           {QStringLiteral("w"), XK_w},
        {QStringLiteral("t"), XK_t},           {QStringLiteral("f"), XK_f},
        {QStringLiteral("s"), XK_s},           {QStringLiteral("r"), XK_r},
    };
    const auto it = table.find(name);
    if (it == table.end())
        return std::nullopt;
    return *it;
}

std::optional<int> VeskInjector::coordinate(double fraction, int length)
{
    const double value = fraction * double(length);
    if (!std::isfinite(value))
        return std::nullopt;
    // X carries 16-bit signed coordinates; the server clamps to the screen on its own.
    return int(std::clamp(value, -32768.0, 32767.0));
}

std::optional<qint32> VeskInjector::wheel(double amount)
{
    if (!std::isfinite(amount))
        return std::nullopt;
    const double truncated = std::trunc(amount);
    if (truncated < double(std::numeric_limits<qint32>::min()) || truncated > double(std::numeric_limits<qint32>::max()))
        return std::nullopt;
    return qint32(truncated);
}

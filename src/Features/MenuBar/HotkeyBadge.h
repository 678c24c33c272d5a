#pragma once

#include <QColor>
#include <QRectF>
#include <QStringList>

class QPainter;

// The key caps of a workflow's key combination ("Strg + Alt + Super" is three caps), in the
// colours of the light or dark look and dimmer for a row that cannot be used. Workflow rows draw
// them as part of their own paint.
namespace HotkeyBadge {

struct Colours {
    QColor text;
    QColor fill;
    QColor border;
    QColor shadow; // transparent: no shadow
};

// The key texts of a label, split at every " + ".
QStringList keys(const QString &label);
Colours colours(bool enabled, bool dark);
// The room the caps take.
QSizeF size(const QString &label);
// Draws the caps from the left edge of `box`, centred vertically.
void paint(QPainter &painter, const QRectF &box, const QString &label, bool enabled, bool dark);

} // namespace HotkeyBadge

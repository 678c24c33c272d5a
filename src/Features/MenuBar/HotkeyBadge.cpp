/*
 * Measures and paints a key combination as a row of rounded caps. size() and paint() split the
 * label with the same keys() and use the same font, paddings and spacing, so the room a row
 * reserves matches what is drawn; a change to one must be made in the other. paint() takes its
 * colours from colours(), which depends on the look and on whether the row can be used.
 */
#include "Features/MenuBar/HotkeyBadge.h"

#include "Views/ViewStyle.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr qreal capSpacing = 3;
constexpr qreal capPaddingH = 7;
constexpr qreal capPaddingV = 4;
constexpr qreal capRadius = 6;

QFont capFont()
{
    // The keys are short words; a rounded face would be the design's choice where the desktop has one.
    return ViewStyle::sizedFont(10.5, QFont::DemiBold);
}

QColor white(qreal alpha)
{
    return QColor::fromRgbF(1, 1, 1, float(alpha));
}

QColor black(qreal alpha)
{
    return QColor::fromRgbF(0, 0, 0, float(alpha));
}

} // namespace

namespace HotkeyBadge {

// The split keeps empty parts, so an empty label still gives one empty key and the list never has
// fewer than one element.
QStringList keys(const QString &label)
{
    return label.split(QStringLiteral(" + "));
}

// The values stand in the order text, fill, border, shadow. Both disabled sets have a transparent
// shadow, which makes paint() skip the shadow pass.
Colours colours(bool enabled, bool dark)
{
    if (enabled)
        return dark ? Colours{white(0.84), white(0.12), white(0.2), black(0.1)}
                    : Colours{black(0.72), black(0.09), black(0.16), black(0.06)};
    return dark ? Colours{white(0.34), white(0.05), white(0.08), Qt::transparent}
                : Colours{black(0.26), black(0.035), black(0.06), Qt::transparent};
}

QSizeF size(const QString &label)
{
    const QFontMetricsF metrics(capFont());
    qreal width = 0;
    const QStringList caps = keys(label);
    for (const QString &key : caps)
        width += metrics.horizontalAdvance(key) + 2 * capPaddingH;
    // Gaps lie only between caps: three caps add 2 * 3 = 6.
    width += capSpacing * (caps.size() - 1);
    // The shadow reaches a little below the caps.
    return QSizeF(width, metrics.height() + 2 * capPaddingV + 2);
}

void paint(QPainter &painter, const QRectF &box, const QString &label, bool enabled, bool dark)
{
    const Colours c = colours(enabled, dark);
    const QFontMetricsF metrics(capFont());
    const qreal height = metrics.height() + 2 * capPaddingV;
    // Only the left edge and the vertical centre of the box are used; its width does not limit the
    // caps, so the caller has to reserve size().
    const qreal top = box.center().y() - height / 2;
    qreal x = box.left();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(capFont());
    for (const QString &key : keys(label)) {
        const QRectF cap(x, top, metrics.horizontalAdvance(key) + 2 * capPaddingH, height);
        if (c.shadow.alpha() > 0) {
            // A soft edge under the cap: blur 1.2, 0.6 down.
            for (const qreal spread : {1.2, 0.6}) {
                // The wider pass comes first at half strength and the narrower one over it at full
                // strength: a shadow alpha of 0.1 is drawn at 0.05 and then 0.1, so it fades
                // outwards.
                QColor shade = c.shadow;
                shade.setAlphaF(shade.alphaF() * float(spread == 1.2 ? 0.5 : 1.0));
                painter.setPen(Qt::NoPen);
                painter.setBrush(shade);
                painter.drawRoundedRect(cap.translated(0, 0.6).adjusted(-spread / 2, -spread / 2, spread / 2, spread / 2),
                                        capRadius, capRadius);
            }
        }
        // The inset of 0.4 is half the pen width of 0.8, so the border's outer edge lies exactly
        // on the cap's edge.
        QPainterPath shape;
        shape.addRoundedRect(cap.adjusted(0.4, 0.4, -0.4, -0.4), capRadius, capRadius);
        painter.fillPath(shape, c.fill);
        painter.setPen(QPen(c.border, 0.8));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape);
        painter.setPen(c.text);
        painter.drawText(cap, Qt::AlignCenter, key);
        x = cap.right() + capSpacing;
    }
    painter.restore();
}

} // namespace HotkeyBadge

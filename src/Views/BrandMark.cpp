#include "Views/BrandMark.h"

#include "Platform/SymbolIcons.h"

#include <QGraphicsDropShadowEffect>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

// The grid the glyph is drawn on; the corner radius is 9 of its 34 units.
constexpr qreal kGrid = 34;
constexpr qreal kCornerUnits = 9;

} // namespace

BrandMark::BrandMark(int size, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("brandMark"));
    setFixedSize(size, size);
    // The shadow keeps its radius and offset at every size of the mark.
    auto *shadow = new QGraphicsDropShadowEffect(this);
    QColor tint = indigo();
    tint.setAlphaF(0.25f);
    shadow->setColor(tint);
    shadow->setBlurRadius(6);
    shadow->setOffset(0, 1);
    setGraphicsEffect(shadow);
}

QColor BrandMark::indigo()
{
    return SymbolIcons::accent();
}

QColor BrandMark::cyan()
{
    return QColor::fromRgbF(0.055f, 0.647f, 0.914f);
}

const std::array<QRectF, 4> &BrandMark::glyph()
{
    static const std::array<QRectF, 4> rectangles = {
        QRectF(8.5, 10.5, 4.5, 13), // left bar
        QRectF(14.5, 10.5, 5, 5),   // upper square
        QRectF(14.5, 18.5, 5, 5),   // lower square
        QRectF(21, 10.5, 4.5, 13),  // right bar
    };
    return rectangles;
}

void BrandMark::paint(QPainter &painter, const QRectF &square)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QLinearGradient gradient(square.topLeft(), square.bottomRight());
    gradient.setColorAt(0, indigo());
    gradient.setColorAt(1, cyan());
    const qreal scale = square.width() / kGrid;
    QPainterPath background;
    background.addRoundedRect(square, kCornerUnits * scale, kCornerUnits * scale);
    painter.fillPath(background, gradient);
    for (const QRectF &rectangle : glyph())
        painter.fillRect(QRectF(square.left() + rectangle.x() * scale, square.top() + rectangle.y() * scale,
                                rectangle.width() * scale, rectangle.height() * scale),
                         Qt::white);
    painter.restore();
}

void BrandMark::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paint(painter, QRectF(rect()));
}

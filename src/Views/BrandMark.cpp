#include "Views/BrandMark.h"

#include "Platform/SymbolIcons.h"

#include <QGraphicsDropShadowEffect>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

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

void BrandMark::paint(QPainter &painter, const QRectF &square, const QColor &background)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QLinearGradient gradient(square.topLeft(), square.bottomRight());
    gradient.setColorAt(0, indigo());
    gradient.setColorAt(1, cyan());
    const qreal scale = square.width() / kGrid;
    QPainterPath shape;
    shape.addRoundedRect(square, kCornerUnits * scale, kCornerUnits * scale);
    if (background.isValid())
        painter.fillPath(shape, background);
    else
        painter.fillPath(shape, gradient);
    for (const QRectF &rectangle : glyph())
        painter.fillRect(QRectF(square.left() + rectangle.x() * scale, square.top() + rectangle.y() * scale,
                                rectangle.width() * scale, rectangle.height() * scale),
                         Qt::white);
    painter.restore();
}

namespace {
QIcon drawnIcon(const QColor &background)
{
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        // A pixel of room at the edge, so the rounded corners are not cut by the panel.
        const qreal inset = size >= 32 ? size / 16.0 : 1.0;
        BrandMark::paint(painter, QRectF(inset, inset, size - 2 * inset, size - 2 * inset), background);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
} // namespace

QIcon BrandMark::trayIcon() { return drawnIcon(QColor(0x2b, 0x2f, 0x36)); }

QIcon BrandMark::windowIcon() { return drawnIcon(QColor()); }

void BrandMark::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paint(painter, QRectF(rect()));
}

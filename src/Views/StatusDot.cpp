/*
 * Paints one filled circle across a fixed square and repaints when setColour() brings a different
 * colour. The named colours are constants to choose from; the dot itself knows no states.
 */
#include "Views/StatusDot.h"

#include <QPainter>

StatusDot::StatusDot(int diameter, const QColor &colour, QWidget *parent)
    : QWidget(parent)
    , m_colour(colour)
{
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void StatusDot::setColour(const QColor &colour)
{
    if (colour == m_colour)
        return;
    m_colour = colour;
    update();
}

QColor StatusDot::green()
{
    return QColor(52, 199, 89);
}
QColor StatusDot::orange()
{
    return QColor(255, 149, 0);
}
QColor StatusDot::yellow()
{
    return QColor(255, 204, 0);
}
QColor StatusDot::gray()
{
    return QColor(142, 142, 147);
}
QColor StatusDot::red()
{
    return QColor(255, 59, 48);
}
QColor StatusDot::purple()
{
    return QColor(175, 82, 222);
}

void StatusDot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The painter's default pen would add a dark outline, half of it beyond the widget's edge.
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_colour);
    painter.drawEllipse(QRectF(rect()));
}

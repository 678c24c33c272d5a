/*
 * Paints a filled circle in one colour and supplies the fixed colours, including the one for each
 * session health. Setting another colour schedules a repaint, while the size stays as the
 * constructor fixed it.
 */
#include "Hosts/View/HealthDot.h"

#include <QPainter>

HealthDot::HealthDot(int diameter, const QColor &colour, QWidget *parent)
    : QWidget(parent)
    , m_colour(colour)
{
    setFixedSize(diameter, diameter);
}

void HealthDot::setColour(const QColor &colour)
{
    // An unchanged colour costs no repaint, so callers may set it on every update.
    if (colour == m_colour)
        return;
    m_colour = colour;
    update();
}

QColor HealthDot::colour(SessionHealth health)
{
    switch (health) {
    case SessionHealth::connecting:
    case SessionHealth::reconnecting:
        return orange();
    case SessionHealth::connected:
        return green();
    case SessionHealth::offline:
        return yellow();
    case SessionHealth::closed:
        return gray();
    case SessionHealth::error:
        return red();
    }
    // Reached only by a value outside the enumeration, which then looks like a closed session.
    return gray();
}

QColor HealthDot::green()
{
    return QColor(52, 199, 89);
}
QColor HealthDot::orange()
{
    return QColor(255, 149, 0);
}
QColor HealthDot::yellow()
{
    return QColor(255, 204, 0);
}
QColor HealthDot::gray()
{
    return QColor(142, 142, 147);
}
QColor HealthDot::red()
{
    return QColor(255, 59, 48);
}
QColor HealthDot::purple()
{
    return QColor(175, 82, 222);
}

void HealthDot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_colour);
    // Fills the whole widget, which is square, so the ellipse is a circle.
    painter.drawEllipse(QRectF(rect()));
}

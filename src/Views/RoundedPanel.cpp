/*
 * Draws one rounded path, the fill first and the border over it. Either colour function may be
 * empty, which leaves that part out.
 */
#include "Views/RoundedPanel.h"

#include <QPainter>
#include <QPainterPath>

RoundedPanel::RoundedPanel(qreal radius, Colour fill, Colour border, QWidget *parent)
    : QWidget(parent)
    , m_radius(radius)
    , m_fill(std::move(fill))
    , m_border(std::move(border))
{}

void RoundedPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The border lies inside the shape.
    const QRectF shape = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    QPainterPath path;
    path.addRoundedRect(shape, m_radius, m_radius);
    if (m_fill)
        painter.fillPath(path, m_fill(palette()));
    if (m_border) {
        // Half of the pen's 0.5 falls outside the path; the 0.25 inset makes room for it.
        painter.setPen(QPen(m_border(palette()), 0.5));
        painter.drawPath(path);
    }
}

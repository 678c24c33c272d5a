/*
 * Runs an endless animation of an angle between the show and hide events. Each new value asks for
 * a repaint, and paintEvent() reads the angle straight from the animation.
 */
#include "Views/BusySpinner.h"

#include "Views/ViewStyle.h"

#include <QPainter>
#include <QVariantAnimation>

BusySpinner::BusySpinner(int side, qreal lineWidth, QWidget *parent)
    : QWidget(parent)
    , m_lineWidth(lineWidth)
    , m_turn(new QVariantAnimation(this))
{
    setFixedSize(side, side);
    m_turn->setStartValue(0.0);
    m_turn->setEndValue(360.0);
    m_turn->setDuration(900);
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void BusySpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_turn->start();
}

void BusySpinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_turn->stop();
}

void BusySpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ViewStyle::secondary(palette()), m_lineWidth, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, counter-clockwise, so the minus turns the ring
    // clockwise: at 90° the arc starts at -1440 and spans 4320.
    painter.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), int(-m_turn->currentValue().toReal() * 16), 270 * 16);
}

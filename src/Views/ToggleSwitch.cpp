#include "Views/ToggleSwitch.h"

#include "Views/StatusDot.h"

#include <QPainter>

namespace {
constexpr int trackWidth = 34;
constexpr int trackHeight = 20;
} // namespace

ToggleSwitch::ToggleSwitch(QWidget *parent)
    : QCheckBox(parent)
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const { return QSize(trackWidth + 4, trackHeight + 4); }

QSize ToggleSwitch::minimumSizeHint() const { return sizeHint(); }

bool ToggleSwitch::hitButton(const QPoint &pos) const { return rect().contains(pos); }

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette &pal = palette();
    const bool dark = pal.color(QPalette::Window).lightness() < 128;
    const QRectF track((width() - trackWidth) / 2.0, (height() - trackHeight) / 2.0, trackWidth, trackHeight);
    const qreal radius = trackHeight / 2.0;
    QColor fill = isChecked() ? StatusDot::green() : (dark ? QColor(0x5a, 0x5f, 0x68) : QColor(0xc4, 0xc8, 0xce));
    QColor edge = isChecked() ? fill.darker(115) : (dark ? QColor(0x8a, 0x90, 0x9a) : QColor(0x98, 0x9e, 0xa6));
    if (!isEnabled()) {
        fill.setAlphaF(0.45f);
        edge.setAlphaF(0.45f);
    }
    painter.setPen(QPen(edge, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(track.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);

    const qreal knob = trackHeight - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setPen(QPen(QColor(0, 0, 0, 60), 1));
    painter.setBrush(isEnabled() ? QColor(Qt::white) : QColor(0xe8, 0xe8, 0xe8));
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));

    if (hasFocus()) {
        painter.setPen(QPen(pal.color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track.adjusted(-1.5, -1.5, 1.5, 1.5), radius + 1.5, radius + 1.5);
    }
}

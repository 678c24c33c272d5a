/*
 * Draws a check box as a sliding switch and works out its size. Without a text the control is just
 * the track, centred in the widget; with one, the text fills the left and the track sits 2 pixels
 * from the right edge. The size hints, textRect() and paintEvent() all build on the same three
 * constants, so the width the text is measured at stays the width it is painted at. setText() ties
 * this together by choosing the size policy that lets a layout ask for the wrapped height.
 */
#include "Views/ToggleSwitch.h"

#include "Views/StatusDot.h"

#include <QPainter>

namespace {
constexpr int trackWidth = 34;
constexpr int trackHeight = 20;
constexpr int textGap = 12;
} // namespace

ToggleSwitch::ToggleSwitch(QWidget *parent)
    : QCheckBox(parent)
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const
{
    // Two pixels on each side of the track, where the focus ring is drawn: 34 by 20 becomes 38 by
    // 24.
    const QSize track(trackWidth + 4, trackHeight + 4);
    if (text().isEmpty())
        return track;
    return QSize(fontMetrics().horizontalAdvance(text()) + textGap + track.width(),
                 std::max(track.height(), fontMetrics().height() + 4));
}

QSize ToggleSwitch::minimumSizeHint() const
{
    // With a text, it may shrink to the switch and its longest word; the text then wraps.
    if (text().isEmpty())
        return sizeHint();
    int longestWord = 0;
    for (const QString &word : text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
        longestWord = std::max(longestWord, fontMetrics().horizontalAdvance(word));
    return QSize(trackWidth + 4 + textGap + longestWord, sizeHint().height());
}

bool ToggleSwitch::hasHeightForWidth() const
{
    return !text().isEmpty();
}

int ToggleSwitch::heightForWidth(int width) const
{
    if (text().isEmpty())
        return sizeHint().height();
    return std::max(sizeHint().height(), textRect(width).height() + 4);
}

// Measures the wrapped text in the width paintEvent() leaves for it: a row of 200 gives 200 - 2 -
// 34 - 12 = 152. The lower bound of 1 keeps the width positive in very narrow rows, and the height
// of 10000 is only ample room for the lines.
QRect ToggleSwitch::textRect(int width) const
{
    const int textWidth = std::max(1, width - 2 - trackWidth - textGap);
    return fontMetrics().boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, text());
}

// The base method is not virtual: called through a QCheckBox pointer it changes the text but
// leaves the tool tip and size policy as they were.
void ToggleSwitch::setText(const QString &text)
{
    QCheckBox::setText(text);
    setToolTip(text);
    // With a text the row is as tall as its wrapped lines: a fixed height would hold it at one.
    QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (!text.isEmpty()) {
        policy = QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
    }
    setSizePolicy(policy);
    updateGeometry();
}

// The whole widget takes clicks, because the style's own hit area follows a standard check box and
// not the track painted here.
bool ToggleSwitch::hitButton(const QPoint &pos) const { return rect().contains(pos); }

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette &pal = palette();
    const bool dark = pal.color(QPalette::Window).lightness() < 128;
    // A text stands on the left, the switch at the right end, as the rows of the popover have it.
    const qreal trackLeft = text().isEmpty() ? (width() - trackWidth) / 2.0 : width() - 2.0 - trackWidth;
    if (!text().isEmpty()) {
        // Wrapped at word boundaries where the row is narrower than the text.
        const QRect area(0, 0, int(trackLeft) - textGap, height());
        painter.setPen(pal.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text());
    }
    const QRectF track(trackLeft, (height() - trackHeight) / 2.0, trackWidth, trackHeight);
    const qreal radius = trackHeight / 2.0;
    QColor fill = isChecked() ? StatusDot::green() : (dark ? QColor(0x5a, 0x5f, 0x68) : QColor(0xc4, 0xc8, 0xce));
    QColor edge = isChecked() ? fill.darker(115) : (dark ? QColor(0x8a, 0x90, 0x9a) : QColor(0x98, 0x9e, 0xa6));
    if (!isEnabled()) {
        fill.setAlphaF(0.45f);
        edge.setAlphaF(0.45f);
    }
    painter.setPen(QPen(edge, 1));
    painter.setBrush(fill);
    // Moved in by half a pixel so that the 1-pixel outline stays within the track.
    painter.drawRoundedRect(track.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);

    // The knob is 16 pixels wide with 2 pixels around it, so its left edge is at 2 when off and at
    // 34 - 2 - 16 = 16 when on.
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

ToggleSwitch *switchWithText(const QString &text, QWidget *parent)
{
    auto *toggle = new ToggleSwitch(parent);
    toggle->setText(text);
    return toggle;
}

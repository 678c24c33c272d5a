/*
 * Paints a button from optional parts, a plate, then a symbol, then a line of text, while
 * QAbstractButton keeps the pressed state and emits the clicks. After the base class has handled
 * an event, followDownState() compares isDown() with the state last shown; a difference starts a
 * fade whose values land in m_opacity and cause repaints. Setters that affect the size call
 * updateGeometry(), so that layouts ask sizeHint() again.
 */
#include "Views/SubtleButton.h"

#include "Views/ViewStyle.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

SubtleButton::SubtleButton(const QString &text, QWidget *parent)
    : QAbstractButton(parent)
    , m_fade(new QVariantAnimation(this))
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_fade->setDuration(fadeMilliseconds);
    m_fade->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_opacity = value.toReal();
        update();
    });
}

void SubtleButton::setForeground(SymbolIcons::Tint tint)
{
    m_foreground = std::move(tint);
    update();
}

void SubtleButton::setSymbol(const QString &symbol, int size, const QString &fallback)
{
    m_symbol = symbol;
    m_symbolSize = size;
    m_fallback = fallback;
    // The fallback text keeps the font the button has at this moment; a later setFont() changes
    // only the label, until setSymbol() is called again.
    m_symbolFont = font();
    updateGeometry();
    update();
}

void SubtleButton::setPadding(const QMargins &padding)
{
    m_padding = padding;
    updateGeometry();
}

void SubtleButton::setSpacing(int spacing)
{
    m_spacing = spacing;
    updateGeometry();
}

void SubtleButton::setPlate(qreal radius, SymbolIcons::Tint fill, SymbolIcons::Tint border)
{
    m_plateRadius = radius;
    m_plateFill = std::move(fill);
    m_plateBorder = std::move(border);
    update();
}

QSize SubtleButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    int width = 0;
    int height = 0;
    if (!text().isEmpty()) {
        width = metrics.horizontalAdvance(text());
        height = metrics.height();
    }
    if (m_symbolSize > 0) {
        // The spacing counts only between a symbol and a text: a symbol of 16, a spacing of 6 and
        // a text of 60 make 82, the symbol alone 16.
        width += m_symbolSize + (text().isEmpty() ? 0 : m_spacing);
        height = std::max(height, m_symbolSize);
    }
    return QSize(width + m_padding.left() + m_padding.right(), height + m_padding.top() + m_padding.bottom());
}

bool SubtleButton::event(QEvent *event)
{
    // The base class goes first, since it is what changes isDown(); read before it, the state
    // would lag one event behind.
    const bool handled = QAbstractButton::event(event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::FocusOut:
    case QEvent::EnabledChange:
        followDownState();
        break;
    case QEvent::FontChange:
        updateGeometry();
        break;
    default:
        break;
    }
    return handled;
}

void SubtleButton::followDownState()
{
    // Dragging off a pressed button lifts it without a release: the state is read, not signalled.
    const bool down = isDown();
    // Mouse moves arrive in numbers while the button is held; without this return each would
    // restart the fade.
    if (down == m_shownDown)
        return;
    m_shownDown = down;
    m_fade->stop();
    // Starts from the opacity now on screen, so a release halfway through the press fade turns
    // back from there without a jump.
    m_fade->setStartValue(m_opacity);
    m_fade->setEndValue(down ? pressedOpacity : 1.0);
    m_fade->start();
}

void SubtleButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? m_opacity : m_opacity * 0.4);
    const QRectF area = QRectF(rect());
    if (m_plateFill || m_plateBorder) {
        // The border lies inside the shape.
        QPainterPath plate;
        plate.addRoundedRect(area.adjusted(0.25, 0.25, -0.25, -0.25), m_plateRadius, m_plateRadius);
        if (m_plateFill)
            painter.fillPath(plate, m_plateFill(palette()));
        if (m_plateBorder) {
            painter.setPen(QPen(m_plateBorder(palette()), 0.5));
            painter.drawPath(plate);
        }
    }

    const QColor colour = m_foreground ? m_foreground(palette()) : palette().color(QPalette::WindowText);
    const QRect content = rect().marginsRemoved(m_padding);
    const QFontMetrics metrics(font());
    const int textWidth = text().isEmpty() ? 0 : metrics.horizontalAdvance(text());
    // Must count the spacing as sizeHint() does. In a content width of 100, a text of 60 and a
    // symbol part of 22 leave 18, so the symbol starts 9 from the left and the text at 31.
    const int symbolWidth = m_symbolSize > 0 ? m_symbolSize + (text().isEmpty() ? 0 : m_spacing) : 0;
    // The content is centred as one row; a label narrower than its text is cut at its right end.
    int x = content.left() + std::max(0, (content.width() - textWidth - symbolWidth) / 2);
    if (m_symbolSize > 0) {
        const QRect box(x, content.top() + (content.height() - m_symbolSize) / 2, m_symbolSize, m_symbolSize);
        const QPixmap symbol = SymbolIcons::pixmap(m_symbol, colour, m_symbolSize, devicePixelRatioF());
        if (!symbol.isNull()) {
            painter.drawPixmap(box, symbol);
        } else if (!m_fallback.isEmpty()) {
            painter.setFont(m_symbolFont);
            painter.setPen(colour);
            painter.drawText(box, Qt::AlignCenter, m_fallback);
        }
        // Moves on even when neither pixmap nor fallback was drawn, so the text keeps its place.
        x += symbolWidth;
    }
    if (!text().isEmpty()) {
        painter.setFont(font());
        painter.setPen(colour);
        // QRect::right() is left + width - 1, hence the + 1: content from 0 to 99 with x at 31
        // leaves 69 for the text.
        const QRect line(x, content.top(), content.right() - x + 1, content.height());
        // Elided only when it really does not fit: elidedText() can cut a text that fills the width exactly.
        painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         textWidth <= line.width() ? text() : metrics.elidedText(text(), Qt::ElideRight, line.width()));
    }

    // Keyboard users still see where they are; a mouse click leaves no mark.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        // Undoes the dimming of a pressed or disabled button, so that the ring shows at full
        // strength.
        painter.setOpacity(1);
        ViewStyle::paintFocusRing(painter, QRectF(rect()), 4, palette());
    }
}

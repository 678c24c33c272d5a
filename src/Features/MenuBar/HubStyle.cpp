#include "Features/MenuBar/HubStyle.h"

#include "Hosts/View/HealthDot.h"
#include "Platform/SymbolIcons.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>

namespace HubStyle {

QColor primary(const QPalette &palette, qreal alpha)
{
    QColor colour = palette.color(QPalette::WindowText);
    colour.setAlphaF(float(colour.alphaF() * alpha));
    return colour;
}

QColor secondary(const QPalette &palette)
{
    return SymbolIcons::secondary(palette);
}

// The desktop has no third and fourth text strength: these keep the steps of the secondary one
// while staying readable on both looks.
QColor tertiary(const QPalette &palette)
{
    return primary(palette, 0.35);
}

QColor quaternary(const QPalette &palette)
{
    return primary(palette, 0.2);
}

QFont font(qreal pixelSize, QFont::Weight weight)
{
    QFont result = QApplication::font();
    result.setPixelSize(qMax(1, qRound(pixelSize)));
    result.setWeight(weight);
    return result;
}

QColor blue()
{
    return QColor(0, 122, 255);
}

QColor cyan()
{
    return QColor(50, 173, 230);
}

QColor green()
{
    return HealthDot::green();
}

QColor orange()
{
    return HealthDot::orange();
}

QColor red()
{
    return HealthDot::red();
}

QColor purple()
{
    return HealthDot::purple();
}

namespace {
QVariant keyOf(const QWidget *widget)
{
    const QVariant key = widget->property(keyProperty);
    return key.isValid() ? key : QVariant(widget->accessibleName());
}
} // namespace

FocusMark focusWithin(const QWidget *container)
{
    QWidget *focus = QApplication::focusWidget();
    if (!focus || !container || !container->isAncestorOf(focus))
        return {};
    return {focus->objectName(), keyOf(focus)};
}

void restoreFocus(QWidget *container, const FocusMark &mark)
{
    if (mark.name.isEmpty() || !container)
        return;
    for (QWidget *candidate : container->findChildren<QWidget *>(mark.name)) {
        if (keyOf(candidate) == mark.key) {
            candidate->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

bool isDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

void paintSymbol(QPainter &painter, const QString &symbol, const QColor &colour, const QRectF &box, int size)
{
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPixmap pixmap = SymbolIcons::pixmap(symbol, colour, size, ratio);
    if (pixmap.isNull())
        return;
    const QSizeF drawn = QSizeF(pixmap.size()) / pixmap.devicePixelRatioF();
    painter.drawPixmap(QPointF(box.center().x() - drawn.width() / 2, box.center().y() - drawn.height() / 2), pixmap);
}

} // namespace HubStyle

ToneLabel::ToneLabel(const QString &text, qreal pixelSize, QFont::Weight weight, Tone tone, QWidget *parent)
    : QLabel(text, parent)
    , m_tone(std::move(tone))
{
    setFont(HubStyle::font(pixelSize, weight));
    setTextFormat(Qt::PlainText);
    applyTone();
}

void ToneLabel::setTone(Tone tone)
{
    m_tone = std::move(tone);
    applyTone();
}

void ToneLabel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        applyTone();
    QLabel::changeEvent(event);
}

void ToneLabel::applyTone()
{
    if (m_applying || !m_tone)
        return;
    // The tone comes from what the parent shows; the label's own text colour is the result, not
    // the base.
    const QPalette base = parentWidget() ? parentWidget()->palette() : QApplication::palette();
    const QColor colour = m_tone(base);
    if (palette().color(QPalette::WindowText) == colour && palette().color(QPalette::Text) == colour)
        return;
    m_applying = true;
    QPalette own = palette();
    own.setColor(QPalette::WindowText, colour);
    own.setColor(QPalette::Text, colour);
    setPalette(own);
    m_applying = false;
}

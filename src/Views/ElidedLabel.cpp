/*
 * Keeps the whole text in m_full and hands QLabel only the copy that fits. New text, a resize and
 * a font change all end in refit(), which measures again and sets both the shown copy and the tool
 * tip.
 */
#include "Views/ElidedLabel.h"

#include "Views/ViewStyle.h"

#include <QEvent>
#include <QFontMetrics>

#include <algorithm>

ElidedLabel::ElidedLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString &text)
{
    if (text == m_full && !text.isEmpty())
        return;
    m_full = text;
    setAccessibleName(text);
    updateGeometry();
    refit();
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")), QLabel::minimumSizeHint().height()};
}

QSize ElidedLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    // Measured on m_full: QLabel's own hint would measure the shortened copy, and the label would
    // never ask for its full width again.
    return {fontMetrics().horizontalAdvance(m_full) + margins.left() + margins.right() + 2 * margin(),
            QLabel::sizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    refit();
}

void ElidedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        refit();
    }
}

void ElidedLabel::refit()
{
    // Can be negative in a very narrow label, hence the clamp to 0 before eliding.
    const int room = contentsRect().width() - 2 * margin();
    // Whole where it fits: elidedText() can shorten a text that fills the width exactly.
    const QString shown = fontMetrics().horizontalAdvance(m_full) <= room
                              ? m_full
                              : fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(0, room));
    if (shown != text())
        setText(shown);
    setToolTip(shown == m_full ? QString() : ViewStyle::plainToolTip(m_full));
}

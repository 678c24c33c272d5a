/*
 * Gives the hub pages a few colours, a symbol painter and a way to carry the keyboard focus across
 * a rebuild. focusWithin() has to run while the old controls still exist, and restoreFocus() once
 * the new ones are in place; between them only the name and key are kept, no pointer to a widget.
 */
#include "Features/MenuBar/HubStyle.h"

#include "Views/HealthDot.h"
#include "Platform/SymbolIcons.h"
#include "Views/ViewStyle.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>

namespace HubStyle {

// The desktop has no fourth text strength: this keeps the step from the tertiary one while staying
// readable on both looks.
QColor quaternary(const QPalette &palette)
{
    return ViewStyle::faint(palette, 0.22);
}

QColor blue()
{
    return QColor(0, 122, 255);
}

QColor cyan()
{
    return QColor(50, 173, 230);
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
    // The container itself does not count as its own descendant, so focus on it gives an empty
    // mark, as does focus elsewhere.
    if (!focus || !container || !container->isAncestorOf(focus))
        return {};
    return {focus->objectName(), keyOf(focus)};
}

void restoreFocus(QWidget *container, const FocusMark &mark)
{
    // An empty name covers both an empty mark and a control without an object name; neither can be
    // found again.
    if (mark.name.isEmpty() || !container)
        return;
    // Rows of one kind can share an object name, so the key picks the right one. The first match
    // gets the focus; without a match the focus stays as it is.
    for (QWidget *candidate : container->findChildren<QWidget *>(mark.name)) {
        if (keyOf(candidate) == mark.key) {
            candidate->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void paintSymbol(QPainter &painter, const QString &symbol, const QColor &colour, const QRectF &box, int size)
{
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPixmap pixmap = SymbolIcons::pixmap(symbol, colour, size, ratio);
    if (pixmap.isNull())
        return;
    // The pixmap's size is in device pixels, while painting uses logical ones: 30 pixels at a
    // ratio of 2 are drawn 15 wide, and that size is what gets centred.
    const QSizeF drawn = QSizeF(pixmap.size()) / pixmap.devicePixelRatioF();
    painter.drawPixmap(QPointF(box.center().x() - drawn.width() / 2, box.center().y() - drawn.height() / 2), pixmap);
}

} // namespace HubStyle

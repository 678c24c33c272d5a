/*
 * Computes wrapped rows in arrangeFlow(), a pure function of sizes, and applies them to layout
 * items in FlowLayout. The size queries and setGeometry() all go through arrange(), so the height
 * promised for a width matches the rows later placed in it. Nothing is cached: each call measures
 * the items anew.
 */
#include "Views/FlowLayout.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

FlowArrangement arrangeFlow(const QList<QSizeF> &sizes, std::optional<qreal> width, qreal spacing)
{
    const qreal available = width.value_or(INFINITY);
    FlowArrangement result;
    result.positions.reserve(sizes.size());
    qreal x = 0;
    qreal y = 0;
    qreal rowHeight = 0;
    qreal widest = 0;
    for (const QSizeF &size : sizes) {
        // With width 100, spacing 10 and items 40, 50 and 30 wide, the second starts at 50 and
        // ends at exactly 100, so it stays; the third would start at 110 and wraps. The x > 0 test
        // keeps an oversized first item from leaving an empty row above it.
        if (x > 0 && x + size.width() > available) {
            y += rowHeight + spacing;
            x = 0;
            rowHeight = 0;
        }
        result.positions.append({x, y});
        rowHeight = std::max(rowHeight, size.height());
        x += size.width() + spacing;
        widest = std::max(widest, x);
    }
    result.size = {widest, y + rowHeight};
    return result;
}

FlowLayout::FlowLayout(qreal spacing, QWidget *parent)
    : QLayout(parent)
    , m_spacing(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // The layout owns its items; one removed by takeAt() is no longer in the list and belongs to
    // the caller.
    qDeleteAll(m_items);
}

void FlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

int FlowLayout::count() const
{
    return int(m_items.size());
}

QLayoutItem *FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    return {};
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowLayout::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const qreal inner = width - margins.left() - margins.right();
    // Rounded up, so that a fractional row height doesn't cut the last row.
    return int(std::ceil(arrange(inner).size.height())) + margins.top() + margins.bottom();
}

QSize FlowLayout::sizeHint() const
{
    const QMargins margins = contentsMargins();
    const QSizeF size = arrange(std::nullopt).size;
    return QSize(int(std::ceil(size.width())), int(std::ceil(size.height()))).grownBy(margins);
}

QSize FlowLayout::minimumSize() const
{
    // Items are never shrunk, so the layout is at least as wide as its widest one; the height
    // follows from the width it is given (heightForWidth).
    QSize widest;
    for (const QLayoutItem *item : m_items)
        if (!item->isEmpty())
            widest = widest.expandedTo(item->sizeHint());
    return widest.grownBy(contentsMargins());
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    const FlowArrangement arrangement = arrange(inner.width());
    int placed = 0;
    for (QLayoutItem *item : std::as_const(m_items)) {
        if (item->isEmpty())
            continue;
        // Positions exist only for items that are not empty, so they are counted apart from the
        // items: with the second of three hidden, the third takes position 1. The skip here must
        // match the one in arrange().
        const QPointF at = arrangement.positions.at(placed++);
        item->setGeometry(QRect(inner.topLeft() + QPoint(qRound(at.x()), qRound(at.y())), item->sizeHint()));
    }
}

FlowArrangement FlowLayout::arrange(std::optional<qreal> width) const
{
    // Hidden widgets take no place, as in Qt's own layouts.
    QList<QSizeF> sizes;
    for (const QLayoutItem *item : m_items)
        if (!item->isEmpty())
            sizes.append(item->sizeHint());
    return arrangeFlow(sizes, width, m_spacing);
}

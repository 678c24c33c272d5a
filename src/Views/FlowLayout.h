#pragma once

#include <QLayout>
#include <QList>
#include <QPointF>
#include <QSizeF>

#include <optional>

// Where the items of a flow stand: left to right, wrapping like words in a paragraph.
struct FlowArrangement {
    QList<QPointF> positions; // top-left corners, relative to the flow's origin, one per item
    QSizeF size;
};

// Lines the items (their ideal sizes, in order) up in rows no wider than `width`; without a width
// everything stands in one row. An item wraps only when it is not first in its row and would reach
// past the width; an item wider than the width on its own gets a row of its own at its full width.
// The reported width is the largest running x after an item and the spacing behind it, so it
// includes one trailing spacing; the height has none.
FlowArrangement arrangeFlow(const QList<QSizeF> &sizes, std::optional<qreal> width, qreal spacing);

// A layout that places its widgets by arrangeFlow at their size hints, items of a row aligned at
// their top edges. It asks for the height the rows need at the width it is given.
class FlowLayout : public QLayout {
    Q_OBJECT

public:
    explicit FlowLayout(qreal spacing, QWidget *parent = nullptr);
    ~FlowLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;

    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    FlowArrangement arrange(std::optional<qreal> width) const;

    qreal m_spacing;
    QList<QLayoutItem *> m_items;
};

#pragma once

#include <QStringList>
#include <QToolButton>
#include <QWidget>

class QButtonGroup;

// One segment of a segmented picker, drawn here: a style sheet would fix the segment's palette at
// the moment it is set, and the segment would miss the colours of the bar it then moves into and of
// later themes. A thin outline; the checked segment filled with the accent, text and symbol white.
class SegmentButton : public QToolButton {
    Q_OBJECT

public:
    // The outer corners are rounded only at the first and the last segment of a row.
    SegmentButton(bool first, bool last, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const bool m_first;
    const bool m_last;
};

// A row of text segments of which at most one is chosen. Nothing is chosen while the index set is
// outside the segments. Segments share the row's width and shrink no further than their text.
class SegmentedControl : public QWidget {
    Q_OBJECT

public:
    explicit SegmentedControl(const QStringList &labels, QWidget *parent = nullptr);

    int count() const;
    SegmentButton *segment(int index) const;
    // The chosen segment; -1 when none.
    int currentIndex() const;
    // Chooses the segment without emitting activated(); an index without a segment chooses none.
    void setCurrentIndex(int index);

signals:
    // The user chose a segment.
    void activated(int index);

private:
    QButtonGroup *m_group;
    QList<SegmentButton *> m_segments;
};

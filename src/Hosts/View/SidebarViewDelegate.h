#pragma once

#include <QStyledItemDelegate>

class QListView;

// Draws the sidebar's rows from SidebarViewModel: headings, the note, profile rows with their state
// symbol and second line (user@host, or the vitals while connected, wrapping between values) and
// session rows with their health dot. Only rows on screen are drawn; every row's height but a
// vitals row's follows from its kind alone, so laying out thousands of rows measures no text.
class SidebarViewDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // What a row shows, where, for the row's rectangle in the list's viewport.
    struct Layout {
        QRect symbol;
        QRect title;
        QRect secondLine;
        QString titleText;      // shortened with "…" where it does not fit
        QString secondLineText; // likewise; empty on a vitals line, which wraps instead
        QString vitalsHtml;     // the vitals, when the row shows them
        QColor symbolColour;    // the profile's state symbol; the session's health dot
        QString symbolName;
    };

    explicit SidebarViewDelegate(QListView *list);

    Layout layout(const QStyleOptionViewItem &option, const QModelIndex &index) const;
    // The same for a row of the list as it stands.
    Layout layout(int row) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    // Asks the list to lay the row out again when its height is no longer the one it has.
    void refitRow(const QModelIndex &index);

private:
    int textWidth() const;

    QListView *m_list;
};

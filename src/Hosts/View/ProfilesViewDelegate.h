#pragma once

#include "Hosts/SSHHost.h"
#include "Hosts/View/ProfilesView.h"

#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

#include <array>
#include <functional>

// Draws one row of the profiles window: the symbol, the name over user@host:port, the quick-start
// badge and the four borderless buttons, and turns clicks on those buttons into their actions.
// Rows are painted, not built: only the rows on screen cost anything.
class ProfilesViewDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int buttonCount = 4;

    // Where the parts of a row lie and what they show, for the row's rectangle.
    struct Layout {
        QRect symbol;
        QRect title;
        QRect subtitle;
        QRect badge;
        std::array<QRect, buttonCount> buttons;
        QString titleText;    // shortened with "…" where it does not fit
        QString subtitleText; // likewise
        QString badgeText;    // empty without a quick-start key
        QString fullTitle;
        QString fullSubtitle;
    };

    explicit ProfilesViewDelegate(QObject *parent = nullptr);

    Layout layout(const QRect &row, const SSHHost &host, const QFont &font) const;
    static QString tooltip(ProfilesView::RowAction action);
    static QString symbol(ProfilesView::RowAction action);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    // A button of a row was clicked (pressed and released on it).
    std::function<void(ProfilesView::RowAction, const SSHHost &)> onAction;
    // A double click on the row outside its buttons.
    std::function<void(const SSHHost &)> onDoubleClick;

private:
    // The button under the mouse when it went down, so that a release elsewhere does nothing.
    QPersistentModelIndex m_pressedRow;
    int m_pressedButton = -1;
};

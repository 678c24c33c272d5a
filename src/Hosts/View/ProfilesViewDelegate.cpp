/*
 * Draws a profile row and turns mouse input on it into actions. layout() works out a row's
 * rectangles and shortened texts afresh on each call; painting, clicks, tooltips and
 * ProfilesView::actionRect() share it, so what is drawn and what reacts match as long as they pass
 * the same rectangle, host and font. Between events only the pressed row and button are kept, set
 * by a press and cleared by a release, so that a click counts only where it began.
 */
#include "Hosts/View/ProfilesViewDelegate.h"

#include "Hosts/HostListModel.h"
#include "Platform/SymbolIcons.h"
#include "Views/ViewStyle.h"

#include <QAbstractItemView>
#include <QCursor>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QToolTip>

#include <algorithm>

namespace {

// Pixel sizes that layout() and sizeHint() have to use alike, or the rows no longer fit their
// content.
constexpr int kMargin = 16;
constexpr int kSpacing = 12;
constexpr int kSymbolWidth = 22;
constexpr int kButton = 26;
constexpr int kRowInset = 4;

// The font helpers serve both measuring and drawing. A text drawn in another font than the one it
// was shortened with could run out of its rectangle.
QFont titleFont(const QFont &base)
{
    return ViewStyle::sized(base, 13, QFont::Medium);
}
QFont subtitleFont(const QFont &base)
{
    return ViewStyle::sized(base, 11);
}
QFont badgeFont(const QFont &base)
{
    return ViewStyle::sized(base, 11, QFont::Medium);
}

// Maps a button's position to its action. The order must match the values of RowAction, because
// ProfilesView::actionRect() uses the action itself as the position.
constexpr std::array<ProfilesView::RowAction, ProfilesViewDelegate::buttonCount> kActions = {
    ProfilesView::RowAction::connect, ProfilesView::RowAction::files, ProfilesView::RowAction::edit,
    ProfilesView::RowAction::remove};

// Returns the position of the button under the point, or -1 in the gaps and on the rest of the
// row.
int buttonAt(const ProfilesViewDelegate::Layout &layout, const QPoint &pos)
{
    for (int i = 0; i < ProfilesViewDelegate::buttonCount; ++i) {
        if (layout.buttons[i].contains(pos))
            return i;
    }
    return -1;
}

// Returns a copy, which stays usable after the row is gone. An index without a host gives a
// default SSHHost.
SSHHost hostOf(const QModelIndex &index)
{
    return index.data(HostListModel::HostRole).value<SSHHost>();
}

} // namespace

ProfilesViewDelegate::ProfilesViewDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{}

// Also supplies the letter that paint() draws when a button's icon is missing.
QString ProfilesViewDelegate::tooltip(ProfilesView::RowAction action)
{
    switch (action) {
    case ProfilesView::RowAction::connect:
        return QStringLiteral("Terminal verbinden");
    case ProfilesView::RowAction::files:
        return QStringLiteral("Dateien (SFTP)");
    case ProfilesView::RowAction::edit:
        return QStringLiteral("Bearbeiten");
    case ProfilesView::RowAction::remove:
        return QStringLiteral("Löschen");
    }
    return {};
}

QString ProfilesViewDelegate::symbol(ProfilesView::RowAction action)
{
    switch (action) {
    case ProfilesView::RowAction::connect:
        return QStringLiteral("bolt.horizontal.fill");
    case ProfilesView::RowAction::files:
        return QStringLiteral("folder");
    case ProfilesView::RowAction::edit:
        return QStringLiteral("pencil");
    case ProfilesView::RowAction::remove:
        return QStringLiteral("trash");
    }
    return {};
}

// Places the symbol from the left and the buttons and badge from the right; the texts get what
// remains between them. All parts are centred on the same middle line.
ProfilesViewDelegate::Layout ProfilesViewDelegate::layout(const QRect &row, const SSHHost &host,
                                                          const QFont &font) const
{
    Layout result;
    const QRect inner = row.adjusted(kMargin, kRowInset, -kMargin, -kRowInset);
    const int middle = inner.center().y();
    result.symbol = QRect(inner.left(), middle - kSymbolWidth / 2, kSymbolWidth, kSymbolWidth);

    // QRect::right() is the last pixel inside, so one is added to get the edge after it. From here
    // on, right is where the next part must end. In a row 460 px wide starting at 0 it begins at
    // 444, the buttons land at 418, 380, 342 and 304 from last to first, and right ends at 292.
    int right = inner.right() + 1;
    for (int i = buttonCount - 1; i >= 0; --i) {
        result.buttons[i] = QRect(right - kButton, middle - kButton / 2, kButton, kButton);
        right -= kButton + kSpacing;
    }
    // Without a shortcut badgeText stays empty, which tells paint() to draw no badge, and the
    // texts get its room.
    if (host.shortcut && !host.shortcut->isEmpty()) {
        result.badgeText = QStringLiteral("Strg+Umschalt+") + host.shortcut->toUpper();
        const QFontMetrics metrics(badgeFont(font));
        // 7 px of padding on each side and 3 px above and below the text.
        const int width = metrics.horizontalAdvance(result.badgeText) + 2 * 7;
        const int height = metrics.height() + 2 * 3;
        result.badge = QRect(right - width, middle - height / 2, width, height);
        right -= width + kSpacing;
    }

    // The texts take what is left, at least 8 px away from what follows them.
    const int left = result.symbol.right() + 1 + kSpacing;
    // In the 460 px row without a badge, left is 16 + 22 + 12 = 50 and the width 292 - 8 - 50 =
    // 234. A badge 100 px wide moves right to 180 and leaves 122. The lower bound of 0 keeps a
    // very narrow row from giving a negative width.
    const int width = std::max(0, right - 8 - left);
    const QFontMetrics titleMetrics(titleFont(font));
    const QFontMetrics subtitleMetrics(subtitleFont(font));
    const int height = titleMetrics.height() + 2 + subtitleMetrics.height();
    const int top = middle - height / 2;
    result.title = QRect(left, top, width, titleMetrics.height());
    result.subtitle = QRect(left, top + titleMetrics.height() + 2, width, subtitleMetrics.height());
    result.fullTitle = host.displayName();
    result.fullSubtitle = HostListModel::address(host);
    // The title loses its end, the address its middle, so that both ends of the address stay
    // readable. The full texts are kept beside them, and helpEvent() compares the two to see
    // whether anything was cut.
    result.titleText = titleMetrics.elidedText(result.fullTitle, Qt::ElideRight, width);
    result.subtitleText = subtitleMetrics.elidedText(result.fullSubtitle, Qt::ElideMiddle, width);
    return result;
}

void ProfilesViewDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const SSHHost host = hostOf(index);
    const Layout parts = layout(option.rect, host, option.font);
    const QWidget *widget = option.widget;
    const qreal ratio = widget ? widget->devicePixelRatioF() : 1.0;
    // The painter is shared with the other rows, so the changes made here are undone at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    // The row that has the keyboard focus: the list has no selection, so the focus is all it shows.
    if ((option.state & QStyle::State_HasFocus) && widget && widget->hasFocus()) {
        QColor fill = option.palette.color(QPalette::Highlight);
        fill.setAlphaF(0.18f);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(QRectF(option.rect.adjusted(kMargin / 2, 1, -kMargin / 2, -1)), 6, 6);
    }

    // The offset of 2 centres the 18 px symbol in its 22 px square.
    painter->drawPixmap(parts.symbol.topLeft() + QPoint(2, 2),
                        SymbolIcons::pixmap(QStringLiteral("server.rack"), SymbolIcons::accent(), 18, ratio));

    const QColor text = option.palette.color(QPalette::Text);
    const QColor secondary = option.palette.color(QPalette::PlaceholderText);
    painter->setFont(titleFont(option.font));
    painter->setPen(text);
    painter->drawText(parts.title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, parts.titleText);
    painter->setFont(subtitleFont(option.font));
    painter->setPen(secondary);
    painter->drawText(parts.subtitle, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, parts.subtitleText);

    if (!parts.badgeText.isEmpty()) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(128, 128, 128, 41));
        painter->drawRoundedRect(QRectF(parts.badge), parts.badge.height() / 2.0, parts.badge.height() / 2.0);
        painter->setFont(badgeFont(option.font));
        painter->setPen(secondary);
        painter->drawText(parts.badge, Qt::AlignCenter | Qt::TextSingleLine, parts.badgeText);
    }

    // Borderless buttons: a faint plate under the one the mouse is over, a stronger one while held.
    const QPoint mouse = widget ? widget->mapFromGlobal(QCursor::pos()) : QPoint(-1, -1);
    for (int i = 0; i < buttonCount; ++i) {
        const QRect button = parts.buttons[i];
        // Held means pressed here and not yet released; the plate stays strong even if the mouse
        // moves off the button meanwhile.
        const bool held = m_pressedRow == index && m_pressedButton == i;
        if (held || ((option.state & QStyle::State_MouseOver) && button.contains(mouse))) {
            QColor plate = option.palette.color(QPalette::Text);
            plate.setAlphaF(held ? 0.16f : 0.08f);
            painter->setPen(Qt::NoPen);
            painter->setBrush(plate);
            painter->drawRoundedRect(QRectF(button), 5, 5);
        }
        const QPixmap icon = SymbolIcons::pixmap(symbol(kActions[i]), SymbolIcons::accent(), 16, ratio);
        if (icon.isNull()) {
            painter->setFont(subtitleFont(option.font));
            painter->setPen(SymbolIcons::accent());
            painter->drawText(button, Qt::AlignCenter, tooltip(kActions[i]).left(1));
        } else {
            // center() rounds down in a 26 px square, to 12 from its left, and the extra 1 makes
            // up for it: 12 - 8 + 1 = 5, which leaves 5 px on each side of the 16 px icon.
            painter->drawPixmap(button.center() - QPoint(8, 8) + QPoint(1, 1), icon);
        }
    }
    painter->restore();
}

QSize ProfilesViewDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // Every row has the same height, so the list lays out thousands of rows without measuring them.
    const int texts =
        QFontMetrics(titleFont(option.font)).height() + 2 + QFontMetrics(subtitleFont(option.font)).height();
    // The width is 32 + 22 + 4 * 38 = 206 plus 120 for the texts, so 326; the badge is not
    // counted. The height is at least 8 + 26 = 34 and grows with the fonts.
    return {2 * kMargin + kSymbolWidth + buttonCount * (kButton + kSpacing) + 120,
            2 * kRowInset + std::max({texts, kButton, kSymbolWidth})};
}

// Returns true when the event is used up here. Other events, other mouse buttons and presses
// beside the row's buttons are left to the view.
bool ProfilesViewDelegate::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                       const QModelIndex &index)
{
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick)
        return false;
    const auto *mouse = static_cast<QMouseEvent *>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    // Copied before any callback runs, because an action may remove this very profile from the
    // model.
    const SSHHost host = hostOf(index);
    const int button = buttonAt(layout(option.rect, host, option.font), mouse->position().toPoint());
    auto *view = qobject_cast<QAbstractItemView *>(parent());
    const auto repaint = [&] {
        if (view)
            view->viewport()->update(option.rect);
    };
    switch (type) {
    case QEvent::MouseButtonPress:
        // Kept even when no button was hit: the -1 then stops a release over a button from
        // counting as a click.
        m_pressedRow = index;
        m_pressedButton = button;
        repaint();
        return button >= 0;
    case QEvent::MouseButtonRelease: {
        // Press and release must hit the same button of the same row, so moving off before letting
        // go cancels the click.
        const bool clicked = button >= 0 && m_pressedRow == index && m_pressedButton == button;
        // Cleared before the callback, so that a repaint during the action no longer shows the
        // button as held. It also means that the second release of a double click finds no press
        // and does not run the action again.
        m_pressedRow = QPersistentModelIndex();
        m_pressedButton = -1;
        repaint();
        if (clicked && onAction)
            onAction(kActions[button], host);
        return clicked;
    }
    default: // a double click
        // On a button its second click does nothing: the first may have deleted the row, and
        // another profile's button now stands under the mouse.
        if (button < 0 && onDoubleClick)
            onDoubleClick(host);
        return true;
    }
}

bool ProfilesViewDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                     const QModelIndex &index)
{
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const Layout parts = layout(option.rect, hostOf(index), option.font);
    QString text;
    QRect area;
    // A button names its action; a title or address gets a tooltip only if it was shortened, since
    // otherwise it can be read in full.
    if (const int button = buttonAt(parts, event->pos()); button >= 0) {
        text = tooltip(kActions[button]);
        area = parts.buttons[button];
    } else if (parts.title.contains(event->pos()) && parts.titleText != parts.fullTitle) {
        text = ViewStyle::plainToolTip(parts.fullTitle);
        area = parts.title;
    } else if (parts.subtitle.contains(event->pos()) && parts.subtitleText != parts.fullSubtitle) {
        text = ViewStyle::plainToolTip(parts.fullSubtitle);
        area = parts.subtitle;
    }
    if (text.isEmpty()) {
        // Removes a tooltip left from another part of the row once the mouse is over a place that
        // has none.
        QToolTip::hideText();
        return true;
    }
    // The area makes Qt hide the tooltip as soon as the mouse leaves that part, so the next button
    // can show its own.
    QToolTip::showText(event->globalPos(), text, view->viewport(), area);
    return true;
}

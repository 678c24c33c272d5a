/*
 * Turns each row of the sidebar's model into rectangles and ready-cut strings, and paints,
 * measures and answers tooltips from them. paint() and helpEvent() both start from layout(), so
 * the area that is hovered is the area that is drawn. sizeHint() does its own sums with the same
 * fonts and margins, and the two must change together or text is cut or floats in its row. No
 * geometry is kept between calls: the model's roles and the option or the viewport's width are
 * read afresh.
 */
#include "Hosts/View/SidebarViewDelegate.h"

#include "Hosts/ServerStatsSummary.h"
#include "Hosts/View/SidebarViewModel.h"
#include "Platform/SymbolIcons.h"
#include "Views/HealthDot.h"
#include "Views/ViewStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QHelpEvent>
#include <QListView>
#include <QPainter>
#include <QStyle>
#include <QTextDocument>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace {

using Kind = SidebarViewModel::Kind;

// The list's margins around the rows and the room between two rows.
constexpr int kListMargin = 8;
// Taken off both the top and the bottom of a row, so it puts 2 pixels between two neighbours;
// sizeHint() adds the same 2 back.
constexpr int kRowGap = 1;
constexpr int kSpacing = 9;
// The width of the symbol's column. The picture in it is 16 wide, so paint() moves it in by (18 -
// 16) / 2 = 1 pixel.
constexpr int kProfileSymbol = 18;
constexpr int kSessionSymbol = 16;
constexpr int kDot = 8;

// Works on its own copy of the font. The size must be set in points: for a font sized in pixels
// pointSizeF() is -1, and there is nothing to scale.
QFont scaled(QFont font, qreal factor)
{
    font.setPointSizeF(font.pointSizeF() * factor);
    return font;
}
QFont headingFont(const QFont &base)
{
    QFont font = scaled(base, 0.85);
    font.setBold(true);
    return font;
}
QFont noteFont(const QFont &base)
{
    return scaled(base, 0.95);
}
QFont smallFont(const QFont &base)
{
    return scaled(base, 0.78);
}

const QMargins kHeadingMargins(6, 8, 6, 4);
const QMargins kNoteMargins(6, 2, 6, 2);
const QMargins kProfileMargins(6, 2 + 3, 6, 2 + 3);
const QMargins kSessionMargins(6, 3, 6, 3);

Kind kindOf(const QModelIndex &index)
{
    return Kind(index.data(SidebarViewModel::KindRole).toInt());
}

// The vitals, with only the value that crossed its threshold in red; the line wraps between its
// values where the sidebar is narrow, never inside one. (Numbers of our own formatting only.)
QString vitalsHtml(const ServerStats &stats)
{
    QStringList parts;
    for (const ServerStatsSummary::Part &part : ServerStatsSummary::parts(stats)) {
        // Escaping comes first; the other way round the ampersand of each "&nbsp;" would itself be
        // escaped and shown as text. "a b" becomes "a&nbsp;b", which cannot break at the space.
        QString text = part.text.toHtmlEscaped().replace(QLatin1Char(' '), QStringLiteral("&nbsp;"));
        if (part.critical)
            text = QStringLiteral("<span style=\"color:%1\">%2</span>").arg(HealthDot::red().name(), text);
        parts.append(text);
    }
    // The spaces around the dot are ordinary ones, which is what lets the line wrap here.
    return parts.join(QStringLiteral(" \u00B7 "));
}

// Measuring and painting share this setup, so both wrap the text at the same places. The margin is
// cleared because a QTextDocument otherwise adds its own border, which would make the row taller
// and shift the text against the title.
void prepare(QTextDocument &document, const QString &html, const QFont &font, int width)
{
    document.setDocumentMargin(0);
    document.setDefaultFont(font);
    document.setHtml(html);
    document.setTextWidth(width);
}

} // namespace

SidebarViewDelegate::SidebarViewDelegate(QListView *list)
    : QStyledItemDelegate(list)
    , m_list(list)
{}

// The width of a profile's second line, worked out from the viewport because sizeHint() runs
// before the row has its rectangle. It must equal the width layout() finds: for a viewport of 248,
// 248 - 16 - 12 = 220, less 18 and 9 leaves 193. The floor of 1 matters in a very narrow list,
// since QTextDocument takes a width of -1 as no wrapping at all.
int SidebarViewDelegate::textWidth() const
{
    const int row = m_list->viewport()->width() - 2 * kListMargin - kProfileMargins.left() - kProfileMargins.right();
    return std::max(1, row - kProfileSymbol - kSpacing);
}

SidebarViewDelegate::Layout SidebarViewDelegate::layout(int row) const
{
    QStyleOptionViewItem option;
    option.initFrom(m_list);
    // initFrom() fills in the palette and state but not the item's own font, and its rectangle is
    // the whole list's, so both are set here.
    option.font = m_list->font();
    const QModelIndex index = m_list->model()->index(row, 0);
    option.rect = m_list->visualRect(index);
    return layout(option, index);
}

// Fields that a kind of row does not use stay empty, and callers rely on that: an empty vitalsHtml
// means a plain second line, and a null secondLine contains no mouse position.
SidebarViewDelegate::Layout SidebarViewDelegate::layout(const QStyleOptionViewItem &option,
                                                        const QModelIndex &index) const
{
    Layout result;
    const QRect cell = option.rect.adjusted(kListMargin, kRowGap, -kListMargin, -kRowGap);
    const QString title = index.data(Qt::DisplayRole).toString();
    switch (kindOf(index)) {
    case Kind::heading:
        result.title = cell.marginsRemoved(kHeadingMargins);
        result.titleText =
            QFontMetrics(headingFont(option.font)).elidedText(title, Qt::ElideRight, result.title.width());
        break;
    case Kind::note:
        result.title = cell.marginsRemoved(kNoteMargins);
        result.titleText = QFontMetrics(noteFont(option.font)).elidedText(title, Qt::ElideRight, result.title.width());
        break;
    case Kind::profile: {
        const QRect inner = cell.marginsRemoved(kProfileMargins);
        const bool connected = index.data(SidebarViewModel::ConnectedRole).toBool();
        const QVariant statsValue = index.data(SidebarViewModel::StatsRole);
        // An invalid variant is the model's way of saying "no vitals"; it becomes an empty
        // optional again for showsVitals().
        const std::optional<ServerStats> stats =
            statsValue.isValid() ? std::optional<ServerStats>(statsValue.value<ServerStats>()) : std::nullopt;
        const bool critical = connected && stats && stats->isCritical();
        result.symbolName = connected ? QStringLiteral("bolt.horizontal.circle.fill") : QStringLiteral("server.rack");
        result.symbolColour = !connected ? SymbolIcons::secondary(option.palette)
                              : critical ? HealthDot::red()
                                         : HealthDot::green();
        const int left = inner.left() + kProfileSymbol + kSpacing;
        // QRect::right() is the last pixel inside the rectangle, hence the + 1.
        const int width = std::max(1, inner.right() + 1 - left);
        const QFontMetrics titleMetrics(option.font);
        const QFontMetrics smallMetrics(smallFont(option.font));
        // One line is assumed until the wrapped vitals prove taller.
        int secondHeight = smallMetrics.height();
        if (SidebarViewModel::showsVitals(connected, stats)) {
            result.vitalsHtml = vitalsHtml(*stats);
            QTextDocument document;
            prepare(document, result.vitalsHtml, smallFont(option.font), width);
            secondHeight = int(std::ceil(document.size().height()));
        } else {
            // Cutting in the middle keeps the start of the user name and the end of the host name
            // readable.
            result.secondLineText = smallMetrics.elidedText(index.data(SidebarViewModel::SecondLineRole).toString(),
                                                            Qt::ElideMiddle, width);
        }
        const int height = titleMetrics.height() + 1 + secondHeight;
        // Title, 1 pixel of gap and second line are centred as one block. With heights 17 and 14
        // the block is 32, so in an inner height of 36 it starts 2 pixels down.
        const int top = inner.top() + (inner.height() - height) / 2;
        result.symbol = QRect(inner.left(), inner.top() + (inner.height() - 16) / 2, kProfileSymbol, 16);
        result.title = QRect(left, top, width, titleMetrics.height());
        result.secondLine = QRect(left, top + titleMetrics.height() + 1, width, secondHeight);
        result.titleText = titleMetrics.elidedText(title, Qt::ElideRight, width);
        break;
    }
    case Kind::session: {
        const QRect inner = cell.marginsRemoved(kSessionMargins);
        const int middle = inner.top() + inner.height() / 2;
        // For a session this colours the dot only; paint() draws the symbol beside it in the
        // secondary colour.
        result.symbolColour = HealthDot::colour(SessionHealth(index.data(SidebarViewModel::HealthRole).toInt()));
        result.symbolName = index.data(SidebarViewModel::SymbolRole).toString();
        result.symbol =
            QRect(inner.left() + kDot + kSpacing, middle - kSessionSymbol / 2, kSessionSymbol, kSessionSymbol);
        // The title starts 8 + 9 + 16 + 9 = 42 pixels in: dot, gap, symbol, gap.
        const int left = result.symbol.right() + 1 + kSpacing;
        const QFontMetrics metrics(option.font);
        result.title =
            QRect(left, middle - metrics.height() / 2, std::max(1, inner.right() + 1 - left), metrics.height());
        result.titleText = metrics.elidedText(title, Qt::ElideRight, result.title.width());
        break;
    }
    }
    return result;
}

// The reverse of layout(): the text's height plus the margins and gaps that layout() takes off
// again. A profile with a title of 17 and a second line of 14 needs 17 + 1 + 14 = 32, plus 10 of
// margins and 2 of gaps, 44 in all.
QSize SidebarViewDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const int width = m_list->viewport()->width();
    int height = 0;
    switch (kindOf(index)) {
    case Kind::heading:
        height = QFontMetrics(headingFont(option.font)).height() + kHeadingMargins.top() + kHeadingMargins.bottom();
        break;
    case Kind::note:
        height = QFontMetrics(noteFont(option.font)).height() + kNoteMargins.top() + kNoteMargins.bottom();
        break;
    case Kind::profile: {
        int second = QFontMetrics(smallFont(option.font)).height();
        // Only a connected row with vitals measures its text: the few rows whose tabs are open.
        if (index.data(SidebarViewModel::ConnectedRole).toBool()) {
            const QVariant stats = index.data(SidebarViewModel::StatsRole);
            if (stats.isValid() && SidebarViewModel::showsVitals(true, stats.value<ServerStats>())) {
                QTextDocument document;
                prepare(document, vitalsHtml(stats.value<ServerStats>()), smallFont(option.font), textWidth());
                // Rounded up, so that a fractional height does not cost the last line its lowest
                // pixels.
                second = int(std::ceil(document.size().height()));
            }
        }
        // 16 is the height of the symbol, which the row must hold even beside a very small font.
        height = std::max(16, QFontMetrics(option.font).height() + 1 + second) + kProfileMargins.top() +
                 kProfileMargins.bottom();
        break;
    }
    case Kind::session:
        height = std::max(kSessionSymbol, QFontMetrics(option.font).height()) + kSessionMargins.top() +
                 kSessionMargins.bottom();
        break;
    }
    return {width, height + 2 * kRowGap};
}

// Draws the whole row without calling the base class, so the style adds no selection or focus
// marks of its own; the two blocks before the switch stand in for them.
void SidebarViewDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const Layout parts = layout(option, index);
    const Kind rowKind = kindOf(index);
    const QColor text = option.palette.color(QPalette::WindowText);
    const QColor secondary = option.palette.color(QPalette::PlaceholderText);
    const qreal ratio = m_list->devicePixelRatioF();
    const QRect cell = option.rect.adjusted(kListMargin, kRowGap, -kListMargin, -kRowGap);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    // The fill follows the model's selected session, not the selection state in the option.
    if (rowKind == Kind::session && index.data(SidebarViewModel::SelectedRole).toBool()) {
        QColor fill = SymbolIcons::accent();
        fill.setAlphaF(0.18f);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(QRectF(cell), 6, 6);
    }
    // The row with the keyboard focus, while the list has it.
    if ((option.state & QStyle::State_HasFocus) && m_list->hasFocus() &&
        (rowKind == Kind::profile || rowKind == Kind::session)) {
        QColor ring = SymbolIcons::accent();
        painter->setPen(QPen(ring, 1.5));
        painter->setBrush(Qt::NoBrush);
        // Moved in by half the pen's width of 1.5, so the stroke lies wholly inside the cell.
        painter->drawRoundedRect(QRectF(cell).adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
    }

    switch (rowKind) {
    case Kind::heading:
        painter->setFont(headingFont(option.font));
        painter->setPen(secondary);
        painter->drawText(parts.title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, parts.titleText);
        break;
    case Kind::note:
        painter->setFont(noteFont(option.font));
        painter->setPen(secondary);
        painter->drawText(parts.title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, parts.titleText);
        break;
    case Kind::profile: {
        const QPixmap symbol = SymbolIcons::pixmap(parts.symbolName, parts.symbolColour, 16, ratio);
        painter->drawPixmap(parts.symbol.left() + (parts.symbol.width() - 16) / 2, parts.symbol.top(), symbol);
        painter->setFont(option.font);
        painter->setPen(text);
        painter->drawText(parts.title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, parts.titleText);
        if (!parts.vitalsHtml.isEmpty()) {
            QTextDocument document;
            // Built again at the width layout() measured with, so the lines fall where the height
            // was reserved for them.
            prepare(document, parts.vitalsHtml, smallFont(option.font), parts.secondLine.width());
            QAbstractTextDocumentLayout::PaintContext context;
            context.palette = option.palette;
            // The document takes its default text colour from this palette; a critical value keeps
            // the red of its own span.
            context.palette.setColor(QPalette::Text, secondary);
            // The document draws from the painter's origin, so the origin is moved to the second
            // line and back.
            painter->translate(parts.secondLine.topLeft());
            document.documentLayout()->draw(painter, context);
            painter->translate(-parts.secondLine.topLeft());
        } else {
            painter->setFont(smallFont(option.font));
            painter->setPen(secondary);
            painter->drawText(parts.secondLine, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                              parts.secondLineText);
        }
        break;
    }
    case Kind::session: {
        const QRect inner = cell.marginsRemoved(kSessionMargins);
        painter->setPen(Qt::NoPen);
        painter->setBrush(parts.symbolColour);
        // Dividing by 2.0 keeps the half pixel: in a height of 17 the dot starts at 4.5.
        painter->drawEllipse(QRectF(inner.left(), inner.top() + (inner.height() - kDot) / 2.0, kDot, kDot));
        painter->drawPixmap(parts.symbol.topLeft(),
                            SymbolIcons::pixmap(parts.symbolName, SymbolIcons::secondary(option.palette), 16, ratio));
        painter->setFont(option.font);
        painter->setPen(text);
        painter->drawText(parts.title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, parts.titleText);
        break;
    }
    }
    painter->restore();
}

// Shows a tooltip only where it adds something: the full text of a shortened line, or the note on
// the vitals. Other events, and positions outside every row, go to the base class.
bool SidebarViewDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                    const QModelIndex &index)
{
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const Layout parts = layout(option, index);
    const QString title = index.data(Qt::DisplayRole).toString();
    QString tip;
    QRect area;
    // layout() returns the title unchanged when it fits, so a difference means that it was
    // shortened.
    if (parts.title.contains(event->pos()) && parts.titleText != title) {
        tip = ViewStyle::plainToolTip(title);
        area = parts.title;
    } else if (parts.secondLine.contains(event->pos())) {
        area = parts.secondLine;
        if (!parts.vitalsHtml.isEmpty())
            tip = QStringLiteral("Server-Vitalwerte, alle 30 s aktualisiert");
        else if (const QString full = index.data(SidebarViewModel::SecondLineRole).toString();
                 parts.secondLineText != full)
            tip = ViewStyle::plainToolTip(full);
    }
    // An old tooltip is taken down here, and true ends the handling, so the base class does not
    // put up one of its own.
    if (tip.isEmpty()) {
        QToolTip::hideText();
        return true;
    }
    // The tooltip disappears once the mouse leaves the area, which is in viewport coordinates;
    // that is why the viewport is passed with it.
    QToolTip::showText(event->globalPos(), tip, view->viewport(), area);
    return true;
}

void SidebarViewDelegate::refitRow(const QModelIndex &index)
{
    QStyleOptionViewItem option;
    option.initFrom(m_list);
    option.font = m_list->font();
    // Emitted only for a real difference, as when vitals start to wrap onto a second line; new
    // values of the same height cost no new layout of the list.
    if (sizeHint(option, index).height() != m_list->visualRect(index).height())
        emit sizeHintChanged(index);
}

/*
 * A one-column list of code lines, painted by its own delegate. The model holds two parallel
 * lists: the rows as given, used for colours and copying, and the shortened texts used for
 * drawing. setRows() fills both and measures the longest text, and fitColumn() turns that into a
 * column at least as wide as the viewport. The delegate reads the lists directly by row number, so
 * both must keep the same length and order.
 */
#include "Hosts/View/CodeLinesView.h"

#include "Platform/SymbolIcons.h"
#include "Services/VisibleText.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {

// Counted on both sides in the content width; paint() insets the text by it on the left, and the
// rest stays free on the right.
constexpr int horizontalPadding = 10;

// What one row lays out: a longer line is cut and ends in "…" on screen (copying takes it whole).
// Laying out megabytes of one line would hold the window for seconds on every repaint.
QString shownText(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral(" ");
    if (text.size() <= CodeLinesView::maxShownCharacters)
        return text;
    // Counts UTF-16 units. A cut between the halves of a surrogate pair would leave a broken
    // character, so it moves back by one: with a limit of 5 and a pair at 4 and 5, four units
    // remain before the "…".
    qsizetype cut = CodeLinesView::maxShownCharacters;
    if (text[cut - 1].isHighSurrogate())
        --cut;
    return text.first(cut) + QChar(0x2026);
}

QFont codeFont(const QFont &base, bool semibold)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A base font sized in pixels reports -1 points; 10 stands in for it.
    font.setPointSizeF(base.pointSizeF() > 0 ? base.pointSizeF() : 10);
    if (semibold)
        font.setWeight(QFont::DemiBold);
    return font;
}

} // namespace

// The two lists change together in reset() and nowhere else in the model.
class CodeLinesView::Model : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // Rows have no children: a valid parent gives 0, which keeps the tree view a flat list.
    int rowCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : int(rows.size()); }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= rows.size())
            return {};
        if (role == Qt::DisplayRole)
            return shown[index.row()];
        return {};
    }

    // Both lists are replaced between begin and end, so the view does not see them at different
    // lengths. The text is made visible before it is cut, so the limit applies to the characters
    // as drawn.
    void reset(QList<Row> replacement)
    {
        beginResetModel();
        rows = std::move(replacement);
        shown.clear();
        shown.reserve(rows.size());
        for (const Row &row : std::as_const(rows))
            shown.append(shownText(VisibleText::of(row.text)));
        endResetModel();
    }

    QList<Row> rows;
    // What each row draws: its text as VisibleText shows it, cut to a length a repaint lays out
    // at once. An empty line shows one space, so that its row and background stay.
    QStringList shown;
};

// Draws a row: its background across the whole width, then its text inset by the padding.
class CodeLinesView::Delegate : public QStyledItemDelegate {
public:
    Delegate(CodeLinesView *view)
        : QStyledItemDelegate(view)
        , m_view(view)
    {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const Row &row = m_view->m_model->rows[index.row()];
        // The fill starts at the viewport's left edge even when scrolled sideways. With a viewport
        // of 400 and a column of 700 scrolled by 100, the row's right edge is 599 and the fill 600
        // wide.
        const QRect rect(0, option.rect.top(), std::max(m_view->viewport()->width(), option.rect.right() + 1),
                         option.rect.height());
        // The highlight replaces the row's own background. It is drawn before the divider test, so
        // a selected divider shows it too.
        const bool selected = option.state & QStyle::State_Selected;
        if (selected)
            painter->fillRect(rect, option.palette.color(QPalette::Highlight));
        else if (row.background.isValid())
            painter->fillRect(rect, row.background);
        if (row.divider) {
            painter->setPen(QColor(128, 128, 128, 90));
            painter->drawLine(rect.left(), rect.center().y(), rect.right(), rect.center().y());
            return;
        }
        painter->setFont(fontOf(row));
        // First match wins: the selection, then the row's own colour, then the secondary tone,
        // then normal text. An added line therefore loses its green while selected.
        painter->setPen(selected                   ? option.palette.color(QPalette::HighlightedText)
                        : row.foreground.isValid() ? row.foreground
                        : row.secondary            ? SymbolIcons::secondary(option.palette)
                                                   : option.palette.color(QPalette::Text));
        // Uses option.rect and not the fill's rect, so the text moves with horizontal scrolling.
        painter->drawText(option.rect.adjusted(horizontalPadding, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                          m_view->m_model->shown[index.row()]);
    }

    // The same size for each row, captions and dividers included. Uniform row heights and the
    // multiplication in contentHeight() both depend on it.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        return QSize(m_view->m_contentWidth, lineHeight());
    }

    // Captions use the view's own font, one point smaller but not under 7; other rows use the
    // fixed-width font.
    QFont fontOf(const Row &row) const
    {
        if (row.caption) {
            QFont font = m_view->font();
            font.setPointSizeF(std::max(7.0, m_view->font().pointSizeF() - 1));
            font.setWeight(QFont::DemiBold);
            return font;
        }
        return codeFont(m_view->font(), row.semibold);
    }

    // One line of the fixed-width font with a point of air.
    int lineHeight() const { return QFontMetrics(codeFont(m_view->font(), false)).height() + 1; }

private:
    CodeLinesView *m_view;
};

CodeLinesView::CodeLinesView(QWidget *parent)
    : QTreeView(parent)
    , m_model(new Model(this))
{
    setModel(m_model);
    // contentHeight() casts the item delegate to this class without a check, so no other delegate
    // may be set on the view.
    setItemDelegate(new Delegate(this));
    setHeaderHidden(true);
    setRootIsDecorated(false);
    // The view measures one row and takes that height for the rest, which avoids measuring long
    // lists.
    setUniformRowHeights(true);
    setItemsExpandable(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setTextElideMode(Qt::ElideNone);
    setWordWrap(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::NoFrame);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // With stretching off and the section fixed, the column keeps the width that fitColumn() gives
    // it.
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(QHeaderView::Fixed);
    viewport()->setAutoFillBackground(false);
}

CodeLinesView::~CodeLinesView() = default;

void CodeLinesView::setRows(QList<Row> rows)
{
    m_model->reset(std::move(rows));
    // The widest row decides the scroll width; in a fixed-width font the longest text is the
    // widest, bar a few wide characters, so only that one is measured.
    const QFontMetrics metrics(codeFont(font(), true));
    const QStringList &shown = m_model->shown;
    qsizetype longest = -1;
    // Of several equally long texts the first is kept; longest stays -1 when there are no rows.
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (longest < 0 || shown[i].size() > shown[longest].size())
            longest = i;
    }
    // 80 characters of 8 pixels give 640 + 20 = 660. Without rows the width is 0 and the column
    // just fills the viewport.
    m_contentWidth = longest < 0 ? 0 : metrics.horizontalAdvance(shown[longest]) + 2 * horizontalPadding;
    fitColumn();
}

void CodeLinesView::setVerticalPadding(int pixels)
{
    // Kept because contentHeight() adds it twice. The margins lie outside the viewport, so this
    // space does not scroll.
    m_verticalPadding = pixels;
    setViewportMargins(0, pixels, 0, pixels);
}

const QList<CodeLinesView::Row> &CodeLinesView::rows() const
{
    return m_model->rows;
}

// The selection may come in the order it was made, so it is sorted: row 7 picked before row 2
// still copies as 2, 7. The lines come from the original rows, uncut; dividers are left out, while
// empty lines remain as empty lines.
QString CodeLinesView::selectedText() const
{
    QModelIndexList selected = selectionModel()->selectedRows();
    std::sort(selected.begin(), selected.end(),
              [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QStringList lines;
    for (const QModelIndex &index : selected) {
        if (!m_model->rows[index.row()].divider)
            lines.append(m_model->rows[index.row()].text);
    }
    return lines.join(u'\n');
}

// Twelve rows of 17 pixels with a padding of 4 and no frame or scroll bar give 204 + 8 = 212. A
// bar is added when the content is wider than the viewport, as it would otherwise take room from
// the last row.
int CodeLinesView::contentHeight() const
{
    const int line = static_cast<Delegate *>(itemDelegate())->lineHeight();
    const int bar = m_contentWidth > viewport()->width() ? horizontalScrollBar()->sizeHint().height() : 0;
    return int(m_model->rows.size()) * line + bar + 2 * frameWidth() + 2 * m_verticalPadding;
}

void CodeLinesView::keyPressEvent(QKeyEvent *event)
{
    // Handled before the base class, whose own copy takes the current item's display text: one
    // row, and cut.
    if (event->matches(QKeySequence::Copy)) {
        QApplication::clipboard()->setText(selectedText());
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void CodeLinesView::resizeEvent(QResizeEvent *event)
{
    QTreeView::resizeEvent(event);
    fitColumn();
}

// Content of 660 in a viewport of 400 gives a column of 660 and a scroll bar; in a viewport of 800
// the column fills the 800. Runs after new rows and after a resize, the two events that change its
// inputs here.
void CodeLinesView::fitColumn()
{
    setColumnWidth(0, std::max(m_contentWidth, viewport()->width()));
}

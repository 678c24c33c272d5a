/*
 * Connects the widgets of the archive browser to its TranscriptArchiveIndex, which lists the log
 * files and searches their text. Typing goes through setQuery() to the index, whose searchChanged
 * signal brings control back to rebuildList(). Choosing a row goes through setSelected(), which
 * reads the file's end and fills the viewer. m_selected is the truth about the selection, and the
 * list's current row only follows it. Rows hold positions in entries(), so the list has to be
 * rebuilt whenever the index lists its files anew.
 */
#include "Terminal/View/TranscriptArchiveView.h"

#include "Platform/SymbolIcons.h"
#include "Services/FileSizeText.h"
#include "Views/ViewStyle.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QShowEvent>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

using Entry = TranscriptArchiveView::Entry;

constexpr int kDetailRole = Qt::UserRole + 1;
// Position in the unfiltered entries(), not the row number. The two differ as soon as the query
// hides an entry.
constexpr int kEntryIndexRole = Qt::UserRole + 2;
constexpr int kHostPixelSize = 12;
constexpr int kDetailPixelSize = 10;
constexpr int kRowPaddingX = 10;
constexpr int kRowPaddingY = 5;

// Blanks and tabs only: line breaks count as text.
QString trimmedQuery(const QString &query)
{
    // A tab is a control character and not in the space category, so it is named separately. The
    // category also covers no-break spaces.
    const auto isBlank = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    qsizetype begin = 0;
    qsizetype end = query.size();
    while (begin < end && isBlank(query[begin]))
        ++begin;
    // Testing against begin keeps this in range for a query of blanks only: the first loop has
    // then moved begin up to end, and the result is empty.
    while (end > begin && isBlank(query[end - 1]))
        --end;
    return query.mid(begin, end - begin);
}

QString detailText(const Entry &entry)
{
    return QLocale().toString(entry.date.toLocalTime(), QLocale::ShortFormat) + QStringLiteral(" · ") +
           fileSizeText(entry.size);
}

// Both sizeHint() and paint() take their fonts from here. If they differed, the rows would be too
// high or too low for their text.
QFont rowFont(const QFont &base, int pixelSize, bool semibold)
{
    QFont f = base;
    f.setPixelSize(pixelSize);
    if (semibold)
        f.setWeight(QFont::DemiBold);
    return f;
}

// Two lines per file: the session label, and below it the time and size in small secondary text.
class EntryDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The height mirrors the layout in paint(): with line heights of 15 and 12 pixels it is 5 + 15
    // + 1 + 12 + 5 = 38. The width is the padding alone, because paint() shortens both texts to
    // whatever width the row gets.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        const int host = QFontMetrics(rowFont(option.font, kHostPixelSize, true)).height();
        const int detail = QFontMetrics(rowFont(option.font, kDetailPixelSize, false)).height();
        return {kRowPaddingX * 2, kRowPaddingY + host + 1 + detail + kRowPaddingY};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem background(option);
        initStyleOption(&background, index);
        // With its text emptied, the style draws only the row's background and selection.
        // Otherwise the label would appear a second time underneath the two lines drawn below.
        background.text.clear();
        const QWidget *widget = option.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

        const bool selected = option.state & QStyle::State_Selected;
        const QColor text =
            option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        QColor secondary = text;
        secondary.setAlphaF(0.6f);
        const QRect inner = option.rect.adjusted(kRowPaddingX, kRowPaddingY, -kRowPaddingX, -kRowPaddingY);

        // The view uses one painter for its rows, so the font and pen set here must not carry over
        // to the next one.
        painter->save();
        const QFont hostFont = rowFont(option.font, kHostPixelSize, true);
        const QFontMetrics hostMetrics(hostFont);
        painter->setFont(hostFont);
        painter->setPen(text);
        painter->drawText(QRect(inner.left(), inner.top(), inner.width(), hostMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          hostMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, inner.width()));
        const QFont detailFont = rowFont(option.font, kDetailPixelSize, false);
        const QFontMetrics detailMetrics(detailFont);
        painter->setFont(detailFont);
        painter->setPen(secondary);
        painter->drawText(
            QRect(inner.left(), inner.top() + hostMetrics.height() + 1, inner.width(), detailMetrics.height()),
            Qt::AlignLeft | Qt::AlignVCenter,
            detailMetrics.elidedText(index.data(kDetailRole).toString(), Qt::ElideRight, inner.width()));
        painter->restore();
    }
};

} // namespace

TranscriptArchiveView::TranscriptArchiveView(QWidget *parent)
    : QWidget(parent)
    , m_index(new TranscriptArchiveIndex(this))
{
    // New matches change which rows qualify, so the list is rebuilt together with the spinner's
    // update.
    connect(m_index, &TranscriptArchiveIndex::searchChanged, this, [this] {
        m_spinner->setVisible(m_index->searching());
        rebuildList();
    });
    setObjectName(QStringLiteral("TranscriptArchiveView"));
    setMinimumSize(680, 400);
    auto *root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    const ViewStyle::SplitView columns = ViewStyle::splitView(root, 230);
    QSplitter *split = columns.splitter;
    QVBoxLayout *leftLayout = columns.leftLayout;
    columns.left->setMaximumWidth(320);
    auto *searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(8, 8, 8, 8);
    searchRow->setSpacing(6);
    auto *symbol = new QLabel;
    symbol->setPixmap(SymbolIcons::pixmap(QStringLiteral("magnifyingglass"), SymbolIcons::secondary(palette()), 12,
                                          devicePixelRatioF()));
    searchRow->addWidget(symbol);
    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("search"));
    m_search->setFrame(false);
    m_search->setPlaceholderText(QStringLiteral("In Protokollen suchen…"));
    m_search->setAccessibleName(QStringLiteral("In Protokollen suchen"));
    QFont searchFont = m_search->font();
    searchFont.setPixelSize(12);
    m_search->setFont(searchFont);
    connect(m_search, &QLineEdit::textChanged, this, &TranscriptArchiveView::setQuery);
    // Return repeats the search for an unchanged query, which setQuery() would ignore.
    connect(m_search, &QLineEdit::returnPressed, this, &TranscriptArchiveView::runSearch);
    searchRow->addWidget(m_search, 1);
    m_spinner = new QProgressBar;
    m_spinner->setObjectName(QStringLiteral("spinner"));
    m_spinner->setRange(0, 0); // indeterminate: a busy indicator
    m_spinner->setFixedSize(24, 6);
    m_spinner->setTextVisible(false);
    m_spinner->hide();
    searchRow->addWidget(m_spinner);
    leftLayout->addLayout(searchRow);
    leftLayout->addWidget(ViewStyle::divider());
    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("list"));
    m_list->setAccessibleName(QStringLiteral("Protokolle"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setItemDelegate(new EntryDelegate(m_list));
    // Only a choice made by the user gets past the guard; changes made by rebuildList() and
    // syncCurrentRow() run with m_updating set. Row -1 is ignored too, so a selected entry that
    // the filter hides stays open in the viewer.
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (m_updating || row < 0)
            return;
        const qsizetype index = m_list->item(row)->data(kEntryIndexRole).toLongLong();
        if (index >= 0 && index < entries().size())
            setSelected(entries()[index]);
    });
    leftLayout->addWidget(m_list, 1);

    auto *viewerColumn = new QWidget;
    viewerColumn->setMinimumWidth(380);
    auto *viewerLayout = new QVBoxLayout(viewerColumn);
    viewerLayout->setContentsMargins(0, 0, 0, 0);
    viewerLayout->setSpacing(0);
    m_cutNote = ViewStyle::caption({}, 11);
    m_cutNote->setObjectName(QStringLiteral("cutNote"));
    m_cutNote->setContentsMargins(12, 8, 12, 8);
    m_cutNote->hide();
    viewerLayout->addWidget(m_cutNote);
    m_viewer = new QPlainTextEdit;
    m_viewer->setObjectName(QStringLiteral("viewer"));
    m_viewer->setAccessibleName(QStringLiteral("Protokoll"));
    m_viewer->setMinimumWidth(380);
    m_viewer->setReadOnly(true);
    // Has to follow setReadOnly(), which sets the interaction flags itself and would drop
    // selection by keyboard.
    m_viewer->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_viewer->setFrameShape(QFrame::NoFrame);
    m_viewer->document()->setDocumentMargin(12);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12); // 11.5 points, to the whole pixel
    m_viewer->setFont(mono);
    viewerLayout->addWidget(m_viewer, 1);
    split->addWidget(viewerColumn);
    split->setStretchFactor(1, 1);
    split->setSizes({260, 500});

    showContent();
}

void TranscriptArchiveView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Coming back from the minimised state is the window system's show, not a new appearance.
    if (!event->spontaneous())
        reload();
}

TranscriptArchiveView::~TranscriptArchiveView() = default;

// The index comes first, since the new rows store positions in its fresh list. m_selected and
// m_content stay as they are, so the text on view is not read again.
void TranscriptArchiveView::reload()
{
    m_index->reload();
    rebuildList();
}

// An entry passes if any one of three tests holds. With the query " web" a label "web1" fails, as
// it lacks the blank, but the entry still shows if the index reports its file as a match for
// "web".
bool TranscriptArchiveView::shows(const Entry &entry) const
{
    // The label is compared with the query as typed, the file texts with the trimmed one.
    return trimmedQuery(m_query).isEmpty() || m_index->contentMatches().contains(entry.url) ||
           entry.host.contains(m_query, Qt::CaseInsensitive);
}

// Uses the same test and order as rebuildList(), so the result corresponds to the rows of the
// list.
QList<TranscriptArchiveView::Entry> TranscriptArchiveView::filtered() const
{
    QList<Entry> shown;
    for (const Entry &entry : entries()) {
        if (shows(entry))
            shown.append(entry);
    }
    return shown;
}

void TranscriptArchiveView::setQuery(const QString &text)
{
    if (text == m_query)
        return;
    m_query = text;
    if (text.isEmpty())
        m_index->search({}); // a running search no longer answers anything
    else
        runSearch();
    // Label matches show at once, without waiting for the full-text search; its matches come in
    // later through searchChanged.
    rebuildList();
}

void TranscriptArchiveView::runSearch()
{
    // Searches replace each other: only the newest one's result reaches the list, so it settles
    // on the current query.
    m_index->search(trimmedQuery(m_query));
}

// Selecting the same entry again returns early and does not read the file anew. The read happens
// right here, before the method returns.
void TranscriptArchiveView::setSelected(const std::optional<Entry> &entry)
{
    if (m_selected == entry)
        return;
    m_selected = entry;
    // Stays empty both when nothing is selected and when the file can't be read, which hides the
    // note in either case.
    std::optional<TranscriptArchiveIndex::Tail> tail;
    if (!entry) {
        m_content.clear();
    } else {
        tail = TranscriptArchiveIndex::readTail(entry->url);
        m_content = tail ? tail->text : QStringLiteral("(nicht lesbar)");
    }
    m_cutNote->setVisible(tail && tail->cut());
    if (tail && tail->cut())
        m_cutNote->setText(QStringLiteral("Nur das Ende wird gezeigt: die letzten %1 von %2.")
                               .arg(fileSizeText(tail->shownBytes), fileSizeText(tail->totalBytes)));
    showContent();
    // Needed when the selection was set by code; after a click the row is already the current one
    // and nothing happens.
    syncCurrentRow();
}

void TranscriptArchiveView::showContent()
{
    // The prompt is put into the viewer only, so content() stays empty.
    m_viewer->setPlainText(m_content.isEmpty() ? QStringLiteral("Protokoll auswählen.") : m_content);
}

void TranscriptArchiveView::rebuildList()
{
    m_updating = true;
    // Clearing can itself report a change of the current row, hence the flag set beforehand.
    m_list->clear();
    const QList<Entry> &all = entries();
    for (qsizetype i = 0; i < all.size(); ++i) {
        const Entry &entry = all[i];
        if (!shows(entry))
            continue;
        auto *item = new QListWidgetItem(entry.host, m_list);
        item->setData(kDetailRole, detailText(entry));
        // If only the third of three entries is shown, row 0 stores 2.
        item->setData(kEntryIndexRole, i);
    }
    m_updating = false;
    syncCurrentRow();
}

// Finds the row by comparing entries rather than by remembering a number, since filtering and
// reloading move rows. The stored positions are used unchecked, so the rows must have been built
// from the present entries().
void TranscriptArchiveView::syncCurrentRow()
{
    // Remains -1 when nothing is selected or the filter hides the selected entry; the list then
    // has no current row.
    int row = -1;
    for (int i = 0; m_selected && i < m_list->count(); ++i) {
        if (entries()[m_list->item(i)->data(kEntryIndexRole).toLongLong()] == *m_selected) {
            row = i;
            break;
        }
    }
    if (m_list->currentRow() == row)
        return;
    m_updating = true;
    m_list->setCurrentRow(row);
    m_updating = false;
}

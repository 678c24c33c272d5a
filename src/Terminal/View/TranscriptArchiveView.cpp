#include "Terminal/View/TranscriptArchiveView.h"

#include "Hosts/PalettePanel.h"
#include "SSH/MainThreadQueue.h"
#include "Services/AppSupportPaths.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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
#include <QStringDecoder>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Entry = TranscriptArchiveView::Entry;

constexpr int kDetailRole = Qt::UserRole + 1;
constexpr int kEntryIndexRole = Qt::UserRole + 2;
constexpr int kHostPixelSize = 12;
constexpr int kDetailPixelSize = 10;
constexpr int kRowPaddingX = 10;
constexpr int kRowPaddingY = 5;

// Blanks and tabs only: line breaks count as text.
QString trimmedQuery(const QString &query)
{
    const auto isBlank = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    qsizetype begin = 0;
    qsizetype end = query.size();
    while (begin < end && isBlank(query[begin]))
        ++begin;
    while (end > begin && isBlank(query[end - 1]))
        --end;
    return query.mid(begin, end - begin);
}

// The whole file as text, or none when it cannot be read or is not valid UTF-8.
std::optional<QString> readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QSet<QString> searchFiles(const std::vector<QString> &paths, const QString &needle)
{
    QSet<QString> matches;
    for (const QString &path : paths) {
        const std::optional<QString> text = readText(path);
        if (text && text->contains(needle, Qt::CaseInsensitive))
            matches.insert(path);
    }
    return matches;
}

// A search thread gets texts of its own, not shares of the view's: the two threads never count
// references on one buffer.
QString ownCopy(const QString &text) { return QString(text.constData(), text.size()); }

// Sizes as a German file manager writes them: decimal units, a decimal comma.
QString sizeText(qint64 bytes)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    if (bytes < 1000)
        return german.toString(bytes) + QStringLiteral(" Byte");
    return german.formattedDataSize(bytes, bytes < 1000 * 1000 ? 0 : 1, QLocale::DataSizeSIFormat);
}

QString detailText(const Entry &entry)
{
    return QLocale().toString(entry.date.toLocalTime(), QLocale::ShortFormat) + QStringLiteral(" · ") +
           sizeText(entry.size);
}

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

size_t qHash(const TranscriptArchiveView::Entry &entry, size_t seed)
{
    return qHashMulti(seed, entry.url, entry.host, entry.name, entry.size, entry.date);
}

// What a search thread finds when it is done: the view's result queue, or none once the view is
// gone. The view clears it under the lock before its queue goes, so no thread ever uses the queue
// afterwards (and none ever owns it: it is only destroyed on the main thread).
struct TranscriptArchiveView::SearchGate {
    std::mutex lock;
    MainThreadQueue *results = nullptr;
};

TranscriptArchiveView::TranscriptArchiveView(QWidget *parent)
    : QWidget(parent)
    , m_searchResults(MainThreadQueue::create())
    , m_searchGate(std::make_shared<SearchGate>())
{
    m_searchGate->results = m_searchResults.get();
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
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (m_updating || row < 0)
            return;
        const qsizetype index = m_list->item(row)->data(kEntryIndexRole).toLongLong();
        if (index >= 0 && index < m_entries.size())
            setSelected(m_entries[index]);
    });
    leftLayout->addWidget(m_list, 1);

    m_viewer = new QPlainTextEdit;
    m_viewer->setObjectName(QStringLiteral("viewer"));
    m_viewer->setAccessibleName(QStringLiteral("Protokoll"));
    m_viewer->setMinimumWidth(380);
    m_viewer->setReadOnly(true);
    m_viewer->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_viewer->setFrameShape(QFrame::NoFrame);
    m_viewer->document()->setDocumentMargin(12);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12); // 11.5 points, to the whole pixel
    m_viewer->setFont(mono);
    split->addWidget(m_viewer);
    split->setStretchFactor(1, 1);
    split->setSizes({260, 500});

    showContent();
}

QDateTime TranscriptArchiveView::distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

void TranscriptArchiveView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Coming back from the minimised state is the window system's show, not a new appearance.
    if (!event->spontaneous())
        reload();
}

void TranscriptArchiveView::reload()
{
    const QDir root(AppSupportPaths::file(QStringLiteral("Transcripts")));
    const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    QList<Entry> entries;
    for (const QFileInfo &folder : root.entryInfoList(all, QDir::Name)) {
        if (!folder.isDir())
            continue;
        for (const QFileInfo &file : QDir(folder.filePath()).entryInfoList(all, QDir::Name)) {
            if (file.suffix() != QLatin1String("log"))
                continue;
            Entry entry;
            entry.url = file.absoluteFilePath();
            entry.host = folder.fileName();
            entry.name = file.fileName();
            // The listing's attributes; a file that went away since counts as unknown.
            const bool known = file.exists();
            entry.size = known ? file.size() : 0;
            entry.date = known ? file.lastModified() : distantPast();
            entries.append(entry);
        }
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.date > b.date; });
    m_entries = entries;
    rebuildList();
}

bool TranscriptArchiveView::shows(const Entry &entry) const
{
    // The label is compared with the query as typed, the file texts with the trimmed one.
    return trimmedQuery(m_query).isEmpty() || m_contentMatches.contains(entry.url) ||
           entry.host.contains(m_query, Qt::CaseInsensitive);
}

QList<TranscriptArchiveView::Entry> TranscriptArchiveView::filtered() const
{
    QList<Entry> shown;
    for (const Entry &entry : m_entries) {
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
    if (text.isEmpty()) {
        ++m_searchGeneration; // a running search no longer answers anything
        m_contentMatches.clear();
        setSearching(false);
    } else {
        runSearch();
    }
    rebuildList();
}

void TranscriptArchiveView::runSearch()
{
    const QString needle = trimmedQuery(m_query);
    const quint64 generation = ++m_searchGeneration;
    if (needle.isEmpty()) {
        m_contentMatches.clear();
        setSearching(false);
        rebuildList();
        return;
    }
    setSearching(true);
    std::vector<QString> paths;
    paths.reserve(std::size_t(m_entries.size()));
    for (const Entry &entry : m_entries)
        paths.push_back(ownCopy(entry.url));
    // Searches overlap freely and are never waited for (a file may take long to read); only the
    // newest one's result is taken, so the list settles on the current query.
    std::thread([gate = m_searchGate, paths = std::move(paths), needle = ownCopy(needle), generation, this] {
        QSet<QString> matches = searchFiles(paths, needle);
        const std::lock_guard hold(gate->lock);
        if (!gate->results)
            return;
        // Runs on the main thread, from the view's own queue, so only while the view exists.
        gate->results->push([this, generation, matches = std::move(matches)] {
            if (generation != m_searchGeneration)
                return;
            m_contentMatches = matches;
            setSearching(false);
            rebuildList();
        });
    }).detach();
}

TranscriptArchiveView::~TranscriptArchiveView()
{
    const std::lock_guard hold(m_searchGate->lock);
    m_searchGate->results = nullptr;
}

void TranscriptArchiveView::setSearching(bool on)
{
    m_searching = on;
    m_spinner->setVisible(on);
}

void TranscriptArchiveView::setSelected(const std::optional<Entry> &entry)
{
    if (m_selected == entry)
        return;
    m_selected = entry;
    if (!entry) {
        m_content.clear();
    } else {
        m_content = readText(entry->url).value_or(QStringLiteral("(nicht lesbar)"));
    }
    showContent();
    syncCurrentRow();
}

void TranscriptArchiveView::showContent()
{
    m_viewer->setPlainText(m_content.isEmpty() ? QStringLiteral("Protokoll auswählen.") : m_content);
}

void TranscriptArchiveView::rebuildList()
{
    m_updating = true;
    m_list->clear();
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const Entry &entry = m_entries[i];
        if (!shows(entry))
            continue;
        auto *item = new QListWidgetItem(entry.host, m_list);
        item->setData(kDetailRole, detailText(entry));
        item->setData(kEntryIndexRole, i);
    }
    m_updating = false;
    syncCurrentRow();
}

void TranscriptArchiveView::syncCurrentRow()
{
    int row = -1;
    for (int i = 0; m_selected && i < m_list->count(); ++i) {
        if (m_entries[m_list->item(i)->data(kEntryIndexRole).toLongLong()] == *m_selected) {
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

/*
 * Presents a session's entries as a table by keeping a filtered and sorted copy, which is replaced
 * whole in a model reset when the entries, the hidden-file switch or the sort order change. Row
 * numbers therefore hold only until the next reset, and an entry is found again by its name. Cell
 * data, drag flags and drag contents are read from that same copy. A drag hands out an object that
 * calls the fetch callback once the drop target wants the data.
 */
#include "Files/View/FileListModel.h"

#include "Files/FileSession.h"
#include "Platform/SymbolIcons.h"
#include "SSH/RemoteListing.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPalette>
#include <QPixmap>

#include <QMimeData>
#include <QUrl>

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

// Carries one remote file out of the window. The file is fetched only when the drop target asks
// for the data, and once: a target that asks twice gets the same copy.
class RemoteFileMimeData final : public QMimeData {
public:
    RemoteFileMimeData(RemoteEntry entry, std::function<QString(const RemoteEntry &)> fetch)
        : m_entry(std::move(entry))
        , m_fetch(std::move(fetch))
    {
    }

    // The format is announced before a local file exists, so a target can accept the drag without
    // a download having started.
    QStringList formats() const override { return {QString::fromLatin1(FileListModel::uriListFormat)}; }
    bool hasFormat(const QString &mimeType) const override
    {
        return mimeType == QLatin1String(FileListModel::uriListFormat);
    }

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType) const override
    {
        if (mimeType != QLatin1String(FileListModel::uriListFormat))
            return {};
        if (!m_fetched) {
            // Set before the fetch, which may run an event loop: a request arriving meanwhile
            // finds an empty path and gets no data instead of starting a second download.
            m_fetched = true;
            if (m_fetch)
                m_localPath = m_fetch(m_entry);
        }
        // A failed fetch gives the drop no data at all, so nothing is dropped.
        if (m_localPath.isEmpty())
            return {};
        return QVariantList{QUrl::fromLocalFile(m_localPath)};
    }

private:
    RemoteEntry m_entry;
    std::function<QString(const RemoteEntry &)> m_fetch;
    // Mutable because QMimeData declares retrieveData() const, while the result has to be
    // remembered between calls.
    mutable bool m_fetched = false;
    mutable QString m_localPath;
};

} // namespace

FileListModel::FileListModel(FileSession *session, QObject *parent)
    : QAbstractTableModel(parent)
    , m_session(session)
{
    if (session)
        connect(session, &FileSession::entriesChanged, this, &FileListModel::rebuild);
    // Entries the session already holds show at once, without waiting for its next signal.
    rebuild();
}

// Sorts indices rather than entries, because the name keys lie in a parallel vector whose
// positions must keep matching `shown`. Descending order swaps the arguments of the comparison
// instead of reversing the result, so equal keys keep their order: files a, b and c of sizes 5, 5
// and 9 come out as c, a, b.
QList<RemoteEntry> FileListModel::displayedEntries(const QList<RemoteEntry> &entries, bool showHidden, SortKey key,
                                                   bool ascending)
{
    QList<RemoteEntry> shown;
    shown.reserve(entries.size());
    for (const RemoteEntry &entry : entries) {
        if (showHidden || !entry.name.startsWith(QLatin1Char('.')))
            shown.append(entry);
    }
    // Name keys are computed once per entry: the comparison runs n log n times.
    std::vector<QList<uint>> names;
    if (key == SortKey::name) {
        names.reserve(size_t(shown.size()));
        for (const RemoteEntry &entry : std::as_const(shown))
            names.push_back(RemoteListing::sortKey(entry.name));
    }
    // Reads `names` under SortKey::name only, the one case in which that vector was filled.
    const auto less = [&](qsizetype a, qsizetype b) {
        switch (key) {
        case SortKey::name:
            return names[size_t(a)] < names[size_t(b)];
        case SortKey::size:
            return shown[a].size < shown[b].size;
        case SortKey::modified:
            return shown[a].modified < shown[b].modified;
        }
        return false;
    };
    std::vector<qsizetype> order(size_t(shown.size()));
    std::iota(order.begin(), order.end(), qsizetype(0));
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        if (shown[a].isDirectory != shown[b].isDirectory)
            return shown[a].isDirectory;
        return ascending ? less(a, b) : less(b, a);
    });
    QList<RemoteEntry> sorted;
    sorted.reserve(shown.size());
    for (const qsizetype index : order)
        sorted.append(std::move(shown[index]));
    return sorted;
}

void FileListModel::setShowHidden(bool value)
{
    // An unchanged value causes no reset, which would cost the view its current row for nothing.
    if (m_showHidden == value)
        return;
    m_showHidden = value;
    rebuild();
}

void FileListModel::toggleSort(SortKey key)
{
    if (key != m_sortKey) {
        m_sortKey = key;
        m_sortAscending = true;
    } else {
        m_sortAscending = !m_sortAscending;
    }
    rebuild();
    emit sortChanged();
}

// The permissions column has no key, so a click on its header leaves the order alone.
std::optional<FileListModel::SortKey> FileListModel::keyOfColumn(int column)
{
    switch (column) {
    case nameColumn:
        return SortKey::name;
    case sizeColumn:
        return SortKey::size;
    case modifiedColumn:
        return SortKey::modified;
    default:
        return std::nullopt;
    }
}

int FileListModel::rowOf(const QString &name) const
{
    for (qsizetype row = 0; row < m_rows.size(); ++row) {
        if (m_rows[row].name == name)
            return int(row);
    }
    return -1;
}

// The reset makes views drop their current row and invalidates indexes held elsewhere, so whoever
// wants to keep a selection must look it up by name afterwards.
void FileListModel::rebuild()
{
    beginResetModel();
    m_rows = m_session ? displayedEntries(m_session->entries(), m_showHidden, m_sortKey, m_sortAscending)
                       : QList<RemoteEntry>();
    endResetModel();
}

// The model is flat: without the 0 for a valid parent a tree view would find the same rows again
// beneath each row.
int FileListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

int FileListModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : columnCount_; }

QVariant FileListModel::data(const QModelIndex &index, int role) const
{
    // An index kept from before a reset can point past the end of a shorter list.
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const RemoteEntry &entry = m_rows[index.row()];
    if (role == entryRole)
        return QVariant::fromValue(entry);
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        switch (index.column()) {
        case nameColumn:
            return entry.isSymlink ? entry.name + QStringLiteral(" \u2192 ") + entry.linkTargetText() : entry.name;
        case sizeColumn:
            return entry.displaySize();
        case modifiedColumn:
            return entry.modified;
        case permissionsColumn:
            return entry.permissions;
        default:
            return {};
        }
    }
    if (role == Qt::DecorationRole && index.column() == nameColumn) {
        const QPalette palette = QGuiApplication::palette();
        const QColor colour = entry.isDirectory ? SymbolIcons::accent() : SymbolIcons::secondary(palette);
        const QPixmap symbol = SymbolIcons::pixmap(symbolOf(entry), colour, 16, qApp->devicePixelRatio());
        return symbol.isNull() ? QVariant() : QVariant(QIcon(symbol));
    }
    if (role == Qt::TextAlignmentRole)
        return index.column() == sizeColumn ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                            : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

// The link test comes first, so an entry with both flags set gets the arrow and not the folder.
QString FileListModel::symbolOf(const RemoteEntry &entry)
{
    if (entry.isSymlink)
        return QStringLiteral("arrow.uturn.right.circle");
    return entry.isDirectory ? QStringLiteral("folder.fill") : QStringLiteral("doc");
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::DisplayRole) {
        // In the order of Column, one title for each value before columnCount_.
        static const char *const titles[] = {"Name", "Größe", "Geändert", "Rechte"};
        return section >= 0 && section < columnCount_ ? QString::fromUtf8(titles[section]) : QVariant();
    }
    // "Größe" centred over its right-aligned values: flush right it would run into "Geändert",
    // which starts at the very next column's left edge.
    if (role == Qt::TextAlignmentRole)
        return section == sizeColumn ? QVariant(Qt::AlignHCenter | Qt::AlignVCenter)
                                     : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags FileListModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags result = QAbstractTableModel::flags(index);
    // Only a file can be dragged out; a folder offers nothing to drop.
    if (index.isValid() && index.row() < m_rows.size() && !m_rows[index.row()].isDirectory)
        result |= Qt::ItemIsDragEnabled;
    return result;
}

QStringList FileListModel::mimeTypes() const { return {QString::fromLatin1(uriListFormat)}; }

// A selected row arrives as one index per column, so the first usable index stands for the row.
// The caller takes over the returned object, and null starts no drag. The callback is copied into
// the object, which can therefore outlive the model.
QMimeData *FileListModel::mimeData(const QModelIndexList &indexes) const
{
    for (const QModelIndex &index : indexes) {
        if (index.isValid() && index.row() < m_rows.size() && !m_rows[index.row()].isDirectory)
            return new RemoteFileMimeData(m_rows[index.row()], fetchForDrag);
    }
    return nullptr;
}

// Copy alone, since dragging a file out leaves it on the server.
Qt::DropActions FileListModel::supportedDragActions() const { return Qt::CopyAction; }

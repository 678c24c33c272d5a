/*
 * Lists one folder of the local disk as a flat table of names and sizes, and shows it under
 * buttons for moving about and uploading. Buttons and double clicks change the model; its signals
 * lead back to the view's one sync step, which renews the path text, the upload button and the
 * highlighted row. The selection is held as a path, not a row, so it outlasts model resets and is
 * looked up anew each time. The view only borrows the model, which must outlive it.
 */
#include "Files/View/LocalPane.h"

#include "Files/View/GlyphButton.h"
#include "Platform/SymbolIcons.h"
#include "SSH/RemoteListing.h"
#include "Services/FileSizeText.h"
#include "Views/ViewStyle.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

LocalPane::LocalPane(QObject *parent)
    : QAbstractTableModel(parent)
    , m_path(QDir::homePath())
{
    refresh();
}

void LocalPane::setPath(const QString &folder)
{
    // A copy taken before refresh() replaces the entries: the double click passes a reference to a
    // path inside them. Cleaning also makes "/home/a/../b/" and "/home/b" compare as the same
    // folder.
    const QString cleaned = QDir::cleanPath(folder);
    if (cleaned != m_path) {
        m_path = cleaned;
        // Sent while the entries are still those of the old folder; the new listing follows in
        // refresh().
        emit pathChanged();
    }
    refresh();
}

void LocalPane::refresh()
{
    QList<LocalEntry> listed;
    // Without QDir::Hidden: dot files are never listed, so no sync ever touches them.
    const QFileInfoList infos =
        QDir(m_path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Unsorted);
    listed.reserve(infos.size());
    for (const QFileInfo &info : infos) {
        const bool directory = info.isDir();
        // A link whose target is gone is listed too, through QDir::System, but does not exist for
        // QFileInfo and so gets size 0, as folders do.
        listed.append(LocalEntry{info.absoluteFilePath(), info.fileName(), directory,
                                 directory || !info.exists() ? 0 : info.size()});
    }
    RemoteListing::sortFoldersFirst(listed);
    // An unchanged listing causes no reset, so the list keeps its current row and scroll position.
    // After a reset, pointers handed out by entry() are no longer valid.
    if (listed == m_entries)
        return;
    beginResetModel();
    m_entries = std::move(listed);
    endResetModel();
}

void LocalPane::goUp()
{
    QDir folder(m_path);
    // At the root cdUp() fails and leaves the folder as it is, so the root is merely listed again.
    folder.cdUp();
    setPath(folder.absolutePath());
}

void LocalPane::goHome() { setPath(QDir::homePath()); }

const LocalEntry *LocalPane::entry(const QString &path) const
{
    for (const LocalEntry &candidate : m_entries) {
        if (candidate.path == path)
            return &candidate;
    }
    return nullptr;
}

// Rows have no children: a tree view asks this for each row too, and any answer but 0 would make
// the table nest.
int LocalPane::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_entries.size()); }

int LocalPane::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 2; }

QVariant LocalPane::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const LocalEntry &entry = m_entries[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == 0)
            return entry.name;
        return entry.isDirectory ? QStringLiteral("\u2014") : fileSizeText(entry.size);
    case Qt::DecorationRole:
        if (index.column() != 0)
            return {};
        return entry.isDirectory ? SymbolIcons::pixmap(QStringLiteral("folder.fill"), SymbolIcons::accent(), 16, 1.0)
                                 : SymbolIcons::pixmap(QStringLiteral("doc"), QColor(Qt::gray), 16, 1.0);
    case Qt::TextAlignmentRole:
        return index.column() == 1 ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    case Qt::UserRole:
        // Answered for both columns, so the view gets the path whichever cell becomes current.
        return entry.path;
    default:
        return {};
    }
}

LocalPaneView::LocalPaneView(LocalPane *pane, std::function<void(const QString &)> onUpload, QWidget *parent)
    : QWidget(parent)
    , m_pane(pane)
    , m_onUpload(std::move(onUpload))
{
    setMinimumWidth(220);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("localHeader"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(10, 7, 10, 7);
    row->setSpacing(8);
    const auto button = &glyphButton;
    QToolButton *up = button(QStringLiteral("arrow.up"), QStringLiteral("Hoch"), QStringLiteral("↑"));
    QToolButton *home = button(QStringLiteral("house"), QStringLiteral("Home"), QStringLiteral("⌂"));
    QToolButton *reload =
        button(QStringLiteral("arrow.clockwise"), QStringLiteral("Aktualisieren"), QStringLiteral("↻"));
    m_upload = button(QStringLiteral("arrow.right.circle"), QStringLiteral("Auswahl auf den Server hochladen"),
                      QStringLiteral("→"));
    row->addWidget(up);
    row->addWidget(home);
    row->addWidget(reload);
    row->addWidget(ViewStyle::caption(QStringLiteral("Lokal"), 11));
    row->addStretch(1);
    row->addWidget(m_upload);
    column->addWidget(header);
    column->addWidget(ViewStyle::divider());

    m_pathLabel = ViewStyle::caption(QString(), 10);
    m_pathLabel->setWordWrap(false);
    m_pathLabel->setFont(QFont(QStringLiteral("monospace"), 8));
    m_pathLabel->setContentsMargins(10, 4, 10, 4);
    column->addWidget(m_pathLabel);
    column->addWidget(ViewStyle::divider());

    m_list = new QTreeView;
    m_list->setModel(pane);
    m_list->setRootIsDecorated(false);
    m_list->setAlternatingRowColors(true);
    m_list->setUniformRowHeights(true);
    m_list->setHeaderHidden(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    column->addWidget(m_list, 1);

    connect(up, &QToolButton::clicked, pane, &LocalPane::goUp);
    connect(home, &QToolButton::clicked, pane, &LocalPane::goHome);
    connect(reload, &QToolButton::clicked, pane, &LocalPane::refresh);
    connect(m_upload, &QToolButton::clicked, this, [this] {
        // One file per press; a folder is never uploaded from here.
        const LocalEntry *entry = selected();
        // Checked again at the press, since the callback may be empty and the entry is looked up
        // afresh.
        if (entry && !entry->isDirectory && m_onUpload)
            m_onUpload(entry->path);
    });
    connect(m_list, &QTreeView::doubleClicked, this, [this](const QModelIndex &index) {
        if (index.row() < m_pane->entries().size() && m_pane->entries()[index.row()].isDirectory)
            m_pane->setPath(m_pane->entries()[index.row()].path);
    });
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex &index) {
        // An invalid index means that no row is current, not that the user chose nothing, so the
        // kept path stays.
        if (index.isValid())
            m_selection = index.data(Qt::UserRole).toString();
        sync();
    });
    // Connected after setModel(), so the list has already dropped its current row when sync() puts
    // it back. pathChanged is needed as well: going from one empty folder to another changes the
    // path but resets nothing.
    connect(pane, &LocalPane::modelReset, this, &LocalPaneView::sync);
    connect(pane, &LocalPane::pathChanged, this, &LocalPaneView::sync);
    sync();
}

void LocalPaneView::setSelection(const std::optional<QString> &path)
{
    m_selection = path;
    sync();
}

const LocalEntry *LocalPaneView::selected() const
{
    // Null without a selection, and also while the selected path lies outside the listed folder;
    // the path itself is kept and matches again on return.
    return m_selection ? m_pane->entry(*m_selection) : nullptr;
}

void LocalPaneView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    sync();
}

void LocalPaneView::sync()
{
    // Long paths lose their head: the folder's own name is what tells where the pane stands.
    const int width = qMax(40, m_pathLabel->width() - 20);
    // The 20 pixels taken off are the label's side margins of 10 each: a label 300 wide leaves 280
    // for the text, and one narrower than 60 still gets 40.
    m_pathLabel->setText(m_pathLabel->fontMetrics().elidedText(m_pane->path(), Qt::ElideLeft, width));
    m_pathLabel->setToolTip(m_pane->path());
    const LocalEntry *entry = selected();
    m_upload->setEnabled(entry && !entry->isDirectory);
    // The list shows the kept selection again after a new listing.
    for (qsizetype row = 0; entry && row < m_pane->entries().size(); ++row) {
        // Compares addresses, which works because selected() points into this same list.
        if (&m_pane->entries()[row] == entry) {
            const QModelIndex index = m_pane->index(int(row), 0);
            if (m_list->currentIndex() != index) {
                // Blocked so that currentChanged does not call back into sync(). The list misses
                // the signal as well, hence the repaint by hand below.
                const QSignalBlocker block(m_list->selectionModel());
                m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                                     QItemSelectionModel::Rows);
                m_list->viewport()->update();
            }
            break;
        }
    }
}

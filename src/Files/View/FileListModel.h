#pragma once

#include "SSH/RemoteEntry.h"

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>

class FileSession;

// The rows of the remote file list: the session's entries, filtered and sorted as the view wants
// them, in four columns (name, size, modified, permissions). Folders always come first, whichever
// way the list is sorted; entries whose keys are equal keep the session's order.
class FileListModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    enum class SortKey { name, size, modified };
    enum Column { nameColumn, sizeColumn, modifiedColumn, permissionsColumn, columnCount_ };
    // The row's RemoteEntry (as a QVariant) and whether it is a symbolic link.
    static constexpr int entryRole = Qt::UserRole + 1;
    // The text the uri-list carries when a row is dragged out of the window.
    static constexpr auto uriListFormat = "text/uri-list";

    explicit FileListModel(FileSession *session, QObject *parent = nullptr);

    // The entries as the list shows them: names beginning with "." dropped unless `showHidden`,
    // folders first in both directions, then by key; a stable sort.
    static QList<RemoteEntry> displayedEntries(const QList<RemoteEntry> &entries, bool showHidden, SortKey key,
                                               bool ascending);

    bool showHidden() const { return m_showHidden; }
    void setShowHidden(bool value);
    SortKey sortKey() const { return m_sortKey; }
    bool sortAscending() const { return m_sortAscending; }
    // Another key sorts ascending by it; the current key turns the direction round.
    void toggleSort(SortKey key);
    static std::optional<SortKey> keyOfColumn(int column);
    // The entry's symbol: a link ls could not follow, a folder (a link to one too) or a file.
    static QString symbolOf(const RemoteEntry &entry);

    const QList<RemoteEntry> &rows() const { return m_rows; }
    // The row of the entry of that name; -1 when it is not shown.
    int rowOf(const QString &name) const;

    // Fetches a file for a drag: a local path holding the file once it has arrived, or empty after
    // a failure. Called only when the drop target asks for the file's data.
    std::function<QString(const RemoteEntry &)> fetchForDrag;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    Qt::DropActions supportedDragActions() const override;

signals:
    void sortChanged();

private:
    void rebuild();

    QPointer<FileSession> m_session;
    QList<RemoteEntry> m_rows;
    bool m_showHidden = true;
    SortKey m_sortKey = SortKey::name;
    bool m_sortAscending = true;
};

#pragma once

#include "Hosts/PathBookmark.h"
#include "Services/StoreFile.h"

#include <QList>
#include <QObject>

#include <functional>

// The user's path bookmarks, kept in bookmarks.json of the application-support folder.
// Users change the list by assigning an edited copy. Main thread only.
class BookmarkStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<PathBookmark> bookmarks READ bookmarks WRITE setBookmarks NOTIFY bookmarksChanged)

public:
    explicit BookmarkStore(QObject *parent = nullptr);

    const QList<PathBookmark> &bookmarks() const { return m_bookmarks; }
    // Every assignment saves and calls onChanged, also of an equal list; only a changed list
    // notifies observers.
    void setBookmarks(const QList<PathBookmark> &bookmarks);

    // False while bookmarks.json could not be read at start: nothing is written then.
    bool canSave() const { return m_file.isWritable(); }
    // The file that could not be read at start goes aside under a dated name (StoreFile::setAside)
    // and the current list is saved in its place; no hook runs. Returns where the old file went.
    std::optional<QString> setUnreadableFileAside();
    const QString &filePath() const { return m_file.path(); }

    // Installed by the owner, holding it weakly. Not called while the file could not be read.
    std::function<void()> onChanged;

signals:
    void bookmarksChanged();

private:
    QList<PathBookmark> m_bookmarks;
    StoreFile m_file;
};

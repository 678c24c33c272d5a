/*
 * Keeps the bookmark list in memory and hands the whole list to its file on each assignment. The
 * constructor reads the file once; an assignment then compares, stores, saves and notifies in that
 * order, so observers and the hook already see the new list.
 */
#include "Hosts/BookmarkStore.h"

#include "Services/AppSupportPaths.h"
#include "Services/StoreCoding.h"

namespace {

StoreCoding::Json encodeBookmark(const PathBookmark &bookmark) { return bookmark.toJson(); }

} // namespace

BookmarkStore::BookmarkStore(QObject *parent)
    : QObject(parent)
    , m_file(AppSupportPaths::file(QStringLiteral("bookmarks.json")))
{
    AppSupportPaths::ensureAppSupportDirectoryExists();
    if (auto loaded = StoreCoding::loadListById<PathBookmark>(m_file, &PathBookmark::fromJson, encodeBookmark))
        m_bookmarks = std::move(*loaded);
}

void BookmarkStore::setBookmarks(const QList<PathBookmark> &bookmarks)
{
    // Must be compared before the assignment below, which makes both lists equal.
    const bool changed = bookmarks != m_bookmarks;
    m_bookmarks = bookmarks;
    StoreCoding::saveList(m_file, m_bookmarks, encodeBookmark);
    if (changed)
        emit bookmarksChanged();
    if (onChanged && m_file.isWritable())
        onChanged();
}

std::optional<QString> BookmarkStore::setUnreadableFileAside()
{
    return StoreCoding::setAsideAndSave(m_file, m_bookmarks, encodeBookmark);
}

/*
 * Merges this computer's payload with the account's, with `base` as the common ancestor that shows
 * which side changed what. merge sends each list through mergePart, which settles absent parts, to
 * mergeList, and each single value to mergeValue. List elements are matched by id, and one that
 * was changed on both sides is kept in both forms; a single value cannot be, so there the local
 * change wins.
 */
#include "Services/AccountSync/AccountSyncMerge.h"

#include <QUuid>

namespace AccountSyncMerge {

namespace {

// The pointer leads into `list` and holds only while that list stays unchanged. With duplicate ids
// the first element wins.
template <typename T> const T *byId(const QList<T> &list, const QUuid &id)
{
    for (const T &element : list)
        if (element.id == id)
            return &element;
    return nullptr;
}

// In the account's order, so that two devices that hold the same elements agree on the list;
// what is new here follows at the end.
template <typename T, typename Rename>
QList<T> mergeList(const std::optional<QList<T>> &base, const QList<T> &local, const QList<T> &remote, Rename rename)
{
    QList<T> merged;
    for (const T &theirs : remote) {
        const T *mine = byId(local, theirs.id);
        // Without a base `old` is null throughout, so nothing counts as deleted and an element
        // found on one side only is kept.
        const T *old = base ? byId(*base, theirs.id) : nullptr;
        if (!mine) {
            // Gone here: deleted here unless it is new or edited there.
            if (!old || !(*old == theirs))
                merged.append(theirs);
        } else if (*mine == theirs || (old && *old == theirs)) {
            merged.append(*mine); // the same on both sides, or changed here only
        } else if (!base || (old && *old == *mine)) {
            merged.append(theirs); // changed there only (or never agreed on: the account's)
        } else {
            // Changed on both sides, or new on both under one id with different content. With
            // "web" in the base, "web1" here and "web2" there, "web1" keeps the id and "web2"
            // follows it as a marked copy. The copy needs an id of its own, since later merges
            // match by id.
            merged.append(*mine);
            T copy = theirs;
            copy.id = QUuid::createUuid();
            rename(copy);
            merged.append(copy);
        }
    }
    for (const T &mine : local) {
        if (byId(remote, mine.id))
            continue;
        const T *old = base ? byId(*base, mine.id) : nullptr;
        // Gone there: deleted there unless it is new or edited here.
        if (!old || !(*old == mine))
            merged.append(mine);
    }
    return merged;
}

// An absent part is not an empty list: a side without the part has no say and the other side's is
// taken whole, while an empty list deletes the elements that the other side left unchanged since
// the base.
template <typename T, typename Rename>
std::optional<QList<T>> mergePart(const std::optional<AccountSyncPayload> &base,
                                  std::optional<QList<T>> AccountSyncPayload::*part, const AccountSyncPayload &local,
                                  const AccountSyncPayload &remote, Rename rename)
{
    if (!(remote.*part))
        return local.*part;
    if (!(local.*part))
        return remote.*part;
    // A base that lacks this part counts as no base for it.
    return mergeList(base ? (*base).*part : std::nullopt, *(local.*part), *(remote.*part), rename);
}

// The local value wins only if it differs from the base: with 12 in the base and 16 in the
// account, a local 14 stays, but a local 12 gives way to 16. Without a base the account's value is
// taken.
template <typename T>
std::optional<T> mergeValue(const std::optional<AccountSyncPayload> &base, std::optional<T> AccountSyncPayload::*part,
                            const AccountSyncPayload &local, const AccountSyncPayload &remote)
{
    if (!(remote.*part))
        return local.*part;
    if (!(local.*part) || !base || local.*part == (*base).*part)
        return remote.*part;
    return local.*part;
}

QString marked(const QString &name) { return name + QLatin1String(conflictSuffix); }

} // namespace

AccountSyncPayload merge(const std::optional<AccountSyncPayload> &base, const AccountSyncPayload &local,
                         const AccountSyncPayload &remote)
{
    // Starting from `local` keeps its value for any field that is not merged below.
    AccountSyncPayload merged = local;
    merged.hosts = mergePart(base, &AccountSyncPayload::hosts, local, remote,
                             [](SSHHost &host) { host.name = marked(host.name); });
    merged.snippets = mergePart(base, &AccountSyncPayload::snippets, local, remote,
                                [](Snippet &snippet) { snippet.title = marked(snippet.title); });
    merged.bookmarks = mergePart(base, &AccountSyncPayload::bookmarks, local, remote,
                                 [](PathBookmark &bookmark) { bookmark.label = marked(bookmark.label); });
    merged.fontName = mergeValue(base, &AccountSyncPayload::fontName, local, remote);
    merged.fontSize = mergeValue(base, &AccountSyncPayload::fontSize, local, remote);
    merged.themeID = mergeValue(base, &AccountSyncPayload::themeID, local, remote);
    return merged;
}

// Compares just the six parts that merge sets, so a part added there belongs here too. An absent
// part differs from an empty one.
bool sameContent(const AccountSyncPayload &a, const AccountSyncPayload &b)
{
    return a.hosts == b.hosts && a.snippets == b.snippets && a.bookmarks == b.bookmarks && a.fontName == b.fontName
           && a.fontSize == b.fontSize && a.themeID == b.themeID;
}

} // namespace AccountSyncMerge

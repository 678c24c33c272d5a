/*
 * Compares two listings by exact file name and size to work out which files a sync has to copy.
 * Both directions index the opposite side in a hash first and then walk their source list once, so
 * the result keeps the source's order.
 */
#include "Files/PaneSync.h"

#include <QHash>

namespace PaneSync {

namespace {

// Name → size of a listing; of a name listed twice the first one counts.
template <typename Entry> QHash<QString, qint64> sizesByName(const QList<Entry> &entries)
{
    QHash<QString, qint64> sizes;
    for (const Entry &entry : entries) {
        if (!sizes.contains(entry.name))
            sizes.insert(entry.name, entry.size);
    }
    return sizes;
}

} // namespace

QList<Upload> toRemote(const QList<LocalEntry> &local, const QList<RemoteEntry> &remote)
{
    const QHash<QString, qint64> remoteSizes = sizesByName(remote);
    QList<Upload> uploads;
    for (const LocalEntry &file : local) {
        if (file.isDirectory)
            continue;
        const auto found = remoteSizes.constFind(file.name);
        // The size is read only after the end check. A local file of 10 bytes against 12 on the
        // server is appended with `replaces` true, one missing there with false.
        if (found == remoteSizes.cend() || *found != file.size)
            uploads.append(Upload{file, found != remoteSizes.cend()});
    }
    return uploads;
}

QList<RemoteEntry> toLocal(const QList<RemoteEntry> &remote, const QList<LocalEntry> &local)
{
    const QHash<QString, qint64> localSizes = sizesByName(local);
    QList<RemoteEntry> downloads;
    for (const RemoteEntry &entry : remote) {
        if (entry.isDirectory || entry.name.startsWith(QLatin1Char('.')))
            continue;
        const auto found = localSizes.constFind(entry.name);
        if (found == localSizes.cend() || *found != entry.size)
            downloads.append(entry);
    }
    return downloads;
}

} // namespace PaneSync

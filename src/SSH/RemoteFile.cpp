#include "SSH/RemoteFile.h"

#include "SSH/RemoteListing.h"

QList<RemoteFile> RemoteFile::parseListing(const QByteArray &output)
{
    QList<RemoteFile> entries;
    for (const QByteArray &line : output.split('\n')) {
        if (line.isEmpty())
            continue;
        if (line.endsWith('/'))
            entries.append({QString::fromUtf8(RemoteListing::unescape(QByteArrayView(line).chopped(1))), true});
        else
            entries.append({QString::fromUtf8(RemoteListing::unescape(line)), false});
    }
    sort(entries);
    return entries;
}

void RemoteFile::sort(QList<RemoteFile> &entries) { RemoteListing::sortFoldersFirst(entries); }

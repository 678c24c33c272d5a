/*
 * Turns the output of a short listing into sorted entries, dropping names that no folder can hold.
 */
#include "SSH/RemoteFile.h"

#include "SSH/RemoteListing.h"

QList<RemoteFile> RemoteFile::parseListing(const QByteArray &output)
{
    QList<RemoteFile> entries;
    for (const QByteArray &line : output.split('\n')) {
        if (line.isEmpty())
            continue;
        const bool isDirectory = line.endsWith('/');
        // The slash goes before decoding, since isEntryName refuses a name that holds one: "src/"
        // becomes the folder "src".
        const QByteArray name = RemoteListing::unescape(isDirectory ? QByteArrayView(line).chopped(1) : QByteArrayView(line));
        if (RemoteListing::isEntryName(name))
            entries.append({QString::fromUtf8(name), isDirectory});
    }
    sort(entries);
    return entries;
}

void RemoteFile::sort(QList<RemoteFile> &entries) { RemoteListing::sortFoldersFirst(entries); }

#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// One entry of a short remote listing (the side browser of a terminal tab).
struct RemoteFile {
    QString name; // without the trailing "/" of a folder
    bool isDirectory = false;

    const QString &id() const { return name; }
    bool operator==(const RemoteFile &) const = default;

    // The entries of `ls -1Ap --quoting-style=escape` output: one per non-empty line, a trailing "/"
    // marking a folder, the escapes decoded; nothing else is trimmed, and only what cannot be a
    // name (RemoteListing::isEntryName) is skipped. Folders first, then by lower-cased name.
    static QList<RemoteFile> parseListing(const QByteArray &output);
    // Folders first; otherwise by the lower-cased NFC names' code points; a stable order.
    static void sort(QList<RemoteFile> &entries);
};

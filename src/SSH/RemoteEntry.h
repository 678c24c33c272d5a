#pragma once

#include "SSH/RemotePath.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>

// One entry of a detailed remote listing (the file manager's rows). The name is kept twice: as the
// server's bytes, which every command uses, and as text for display only. The entry also remembers
// the folder it was listed in, so that an operation on it never lands in a folder the view moved to
// since.
struct RemoteEntry {
    QString name;             // for display: the bytes as UTF-8, an invalid sequence as U+FFFD
    bool isDirectory = false; // type "d", or a followed link to a folder
    bool isSymlink = false;   // a symbolic link (see linkTarget)
    qint64 size = 0;          // bytes; 0 when the column is not a number (a device, a dangling link)
    QString permissions;      // the nine characters after the type, as listed ("rwxr-xr-x")
    QString modified;         // "YYYY-MM-DD HH:MM" in the server's time; empty when not listed
    QByteArray rawName;       // the name's bytes on the server
    char type = '-';          // the listing's type character: '-' file, 'd', 'l', 'p' FIFO, 'c', 'b', 's'
    RemotePath folder;        // where it was listed
    // A link's target as the server's bytes, as the link holds it (relative or absolute). A link
    // that is followed shows what it leads to (type, size, permissions, date); one that leads
    // nowhere, or is not followed, keeps type 'l'.
    QByteArray linkTarget;
    // Another user's link in a folder that others may write: never followed, not even to list it
    // (the server refuses it too), since it would let them choose which of the user's files an
    // operation reaches.
    bool isForeignLink = false;

    const QByteArray &id() const { return rawName; }
    RemotePath path() const { return folder.child(rawName); }
    // Only a regular file (or a link to one) is ever read: a FIFO or a device would never end.
    bool isRegularFile() const { return type == '-'; }
    // "—" for a folder, else the size as fileSizeText writes it ("999 Byte", "300 kB", "1,5 MB").
    QString displaySize() const;
    // The link's target as text for display (invalid UTF-8 as U+FFFD).
    QString linkTargetText() const { return QString::fromUtf8(linkTarget); }

    bool operator==(const RemoteEntry &) const = default;

    // The output of RemoteCommand::listDetailed, sorted: rows of `ls -lApn --quoting-style=escape
    // --time-style=long-iso` in the C locale, a line ":: <user id> <folder's owner id> <folder's
    // mode>", then the rows again with links followed. Columns are found by position (numeric
    // owners keep them fixed, escaped names hold no bare space, so a link's row is its name, "->"
    // and its target); a row that does not fit is skipped, and so are "." and "..". A device row
    // has its major and minor number in place of the size, and a link ls could not follow has "?"
    // in place of its date. A link takes what it leads to from the second rows, unless it is
    // foreign (isForeignLink); without the ids line no link is followed.
    static QList<RemoteEntry> parseListing(const QByteArray &output, const RemotePath &folder);
    // Folders first, then by the lower-cased NFC name; equal names keep their order.
    static void sort(QList<RemoteEntry> &entries);
};

Q_DECLARE_METATYPE(RemoteEntry)

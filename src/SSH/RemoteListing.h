#pragma once

#include "SSH/SSHCommandResult.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

// What the short and the detailed listing share: the names as `ls --quoting-style=escape` prints
// them, the exit status that still counts as a listing, and the order.
namespace RemoteListing {

// The bytes one escaped name stands for: "\ooo" (three octal digits) a byte, "\n", "\t" and the
// other C escapes their control character, and a backslash before any other character that
// character ("\ " a space, "\\" a backslash). The C locale escapes every byte above 0x7F, so a
// name's bytes come back exactly, UTF-8 or not.
QByteArray unescape(QByteArrayView escaped);

// Whether the bytes can name an entry of a folder: not empty, not "." or "..", and without "/" or
// NUL, which no file name holds. A listing that says otherwise is not believed: such a name would
// reach into another folder once it is joined to a path, here or on the local disk.
bool isEntryName(const QByteArray &name);

// GNU ls exits with 1 when it listed the folder but could not follow or read some of its entries
// (a dangling link under -L), and with 2 when it could not list the folder at all. A listing with
// output and status 1 is a listing; its unreadable rows are skipped by the parsers.
bool isListing(const SSHCommandResult &result);

// Code points of the lower-cased, canonically composed name: the order of the names.
QList<uint> sortKey(const QString &name);

// Folders first, otherwise by sortKey of `name`; entries with equal keys keep their order. Every
// key is computed once.
template <typename Entry> void sortFoldersFirst(QList<Entry> &entries)
{
    std::vector<QList<uint>> keys;
    keys.reserve(size_t(entries.size()));
    for (const Entry &entry : std::as_const(entries))
        keys.push_back(sortKey(entry.name));
    std::vector<qsizetype> order(size_t(entries.size()));
    std::iota(order.begin(), order.end(), qsizetype(0));
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        if (entries[a].isDirectory != entries[b].isDirectory)
            return entries[a].isDirectory;
        return keys[size_t(a)] < keys[size_t(b)];
    });
    QList<Entry> sorted;
    sorted.reserve(entries.size());
    for (const qsizetype index : order)
        sorted.append(std::move(entries[index]));
    entries = std::move(sorted);
}

} // namespace RemoteListing

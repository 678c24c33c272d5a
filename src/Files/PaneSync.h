#pragma once

#include "Files/LocalEntry.h"
#include "SSH/RemoteEntry.h"

#include <QList>

// What a sync between the file manager's two panes sends: the files of one folder that the other
// side lacks or has at another size. Folders are left out, and so are names the other side lists
// only once in another case (names are compared exactly). Same size with other content counts as
// the same file.
namespace PaneSync {

// One file to send to the server; `replaces` when the server's listing had a file of that name,
// which the sync then replaces without asking.
struct Upload {
    LocalEntry file;
    bool replaces = false;

    bool operator==(const Upload &) const = default;
};

// The local files the server's listing lacks or has at another size, in the local listing's order.
QList<Upload> toRemote(const QList<LocalEntry> &local, const QList<RemoteEntry> &remote);

// The server's files the local listing lacks or has at another size, in the server's order. Dot
// files are left out: the local pane never lists them, so they would always look missing and
// overwrite the user's own .bashrc or .env.
QList<RemoteEntry> toLocal(const QList<RemoteEntry> &remote, const QList<LocalEntry> &local);

} // namespace PaneSync

#pragma once

#include "Hosts/PathBookmark.h"
#include "Hosts/SSHHost.h"
#include "Hosts/Snippet.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// What the account sync carries between devices: the profiles, snippets and bookmarks and the
// terminal appearance. Every optional part left out is left untouched by the receiving side.
struct AccountSyncPayload {
    int schema = 1;
    std::optional<QList<SSHHost>> hosts;
    std::optional<QList<Snippet>> snippets;
    std::optional<QList<PathBookmark>> bookmarks;
    std::optional<QString> fontName;
    std::optional<double> fontSize;
    std::optional<QString> themeID;
    QDateTime updatedAt;
    QString device;

    bool operator==(const AccountSyncPayload &) const = default;
};

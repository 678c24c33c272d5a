#pragma once

#include "Services/AccountSync/AccountSyncPayload.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The cloud folder's sync file: the account payload's members without "schema" and "bookmarks",
// with the profiles and snippets required. Anyone who can write the folder writes this file, so
// it is read like any JSON from outside.
namespace CloudSyncFile {

QByteArray encode(const AccountSyncPayload &payload);
// None when the bytes are no such file (AccountSyncPayload::decode's rules, repeated ids
// included); `problem`, when given, gets the reason in German.
std::optional<AccountSyncPayload> decode(const QByteArray &bytes, QString *problem = nullptr);

} // namespace CloudSyncFile

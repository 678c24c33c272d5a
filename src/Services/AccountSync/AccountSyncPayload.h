#pragma once

#include "Hosts/PathBookmark.h"
#include "Hosts/SSHHost.h"
#include "Hosts/Snippet.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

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
    // Counts the uploads of the account: each one carries one more than the state it was built on,
    // so that a state the server serves again from an older backup, under whatever revision, is
    // known as older. 0 for a payload of a version that did not count.
    qint64 generation = 0;
    QDateTime updatedAt;
    QString device;

    bool operator==(const AccountSyncPayload &) const = default;

    // Fills every part that is none here with the other payload's; schema, time and device stay.
    void carryForward(const std::optional<AccountSyncPayload> &other);

    // Compact JSON; parts that are none are left out, the date as ISO 8601 text to whole seconds.
    QByteArray encode() const;
    nlohmann::ordered_json toJson() const;
    // None when the bytes are not such an object: no JSON (JsonCoding::parse), a required key
    // missing, a wrong type, a malformed profile, snippet or bookmark, a date in another form, or
    // two profiles, snippets or bookmarks with the same id (which would let one entry pass for
    // another). Unknown keys are ignored. `problem`, when given, gets the reason in German;
    // `repeatedIds` whether the payload was refused for a repeated id alone.
    static std::optional<AccountSyncPayload> decode(const QByteArray &bytes, QString *problem = nullptr,
                                                    bool *repeatedIds = nullptr);
    static std::optional<AccountSyncPayload> fromJson(const nlohmann::ordered_json &root, QString *problem = nullptr,
                                                      bool *repeatedIds = nullptr);
};

/*
 * Converts the account payload to and from the bytes of the sync file. encode() drops two members
 * the file does not carry; decode() checks the outer shape, restores the schema and leaves the
 * remaining checks to the payload's own parser.
 */
#include "App/CloudSyncFile.h"

#include "Services/JsonCoding.h"

namespace CloudSyncFile {

QByteArray encode(const AccountSyncPayload &payload)
{
    nlohmann::ordered_json root = payload.toJson();
    root.erase("schema");
    root.erase("bookmarks");
    return QByteArray::fromStdString(root.dump());
}

std::optional<AccountSyncPayload> decode(const QByteArray &bytes, QString *problem)
{
    nlohmann::ordered_json root = JsonCoding::parse<nlohmann::ordered_json>(bytes);
    if (root.is_discarded()) {
        if (problem)
            *problem = QStringLiteral("kein lesbares JSON");
        return std::nullopt;
    }
    const auto isArray = [&](const char *key) {
        const auto it = root.find(key);
        return it != root.end() && it->is_array();
    };
    if (!root.is_object() || !isArray("hosts") || !isArray("snippets")) {
        if (problem)
            *problem = QStringLiteral("unerwarteter Inhalt");
        return std::nullopt;
    }
    // The file's own schema value is overwritten unread, and a bookmarks member is dropped before
    // parsing.
    root["schema"] = 1;
    root.erase("bookmarks");
    return AccountSyncPayload::fromJson(root, problem);
}

} // namespace CloudSyncFile

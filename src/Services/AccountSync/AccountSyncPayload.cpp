#include "Services/AccountSync/AccountSyncPayload.h"

#include "Services/JsonCoding.h"
#include "Services/StoreCoding.h"

#include <algorithm>

namespace {

using StoreCoding::Json;

template <typename T> Json encodeList(const QList<T> &list)
{
    Json array = Json::array();
    for (const T &element : list)
        array.push_back(element.toJson());
    return array;
}

template <typename T> std::optional<QList<T>> decodeList(const Json &object, const char *key)
{
    const Json *value = StoreCoding::optionalMember(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_array())
        throw StoreCoding::DecodeError("not an array");
    QList<T> list;
    for (const Json &element : *value)
        list.append(T::fromJson(element));
    return list;
}

} // namespace

void AccountSyncPayload::carryForward(const std::optional<AccountSyncPayload> &other)
{
    if (!other)
        return;
    if (!hosts)
        hosts = other->hosts;
    if (!snippets)
        snippets = other->snippets;
    if (!bookmarks)
        bookmarks = other->bookmarks;
    if (!fontName)
        fontName = other->fontName;
    if (!fontSize)
        fontSize = other->fontSize;
    if (!themeID)
        themeID = other->themeID;
}

QByteArray AccountSyncPayload::encode() const
{
    Json root = Json::object();
    root["schema"] = schema;
    if (hosts)
        root["hosts"] = encodeList(*hosts);
    if (snippets)
        root["snippets"] = encodeList(*snippets);
    if (bookmarks)
        root["bookmarks"] = encodeList(*bookmarks);
    if (fontName)
        root["fontName"] = JsonCoding::utf8(*fontName);
    if (fontSize)
        root["fontSize"] = *fontSize;
    if (themeID)
        root["themeID"] = JsonCoding::utf8(*themeID);
    if (generation > 0)
        root["generation"] = generation;
    root["updatedAt"] = JsonCoding::utf8(JsonCoding::isoDateText(updatedAt));
    root["device"] = JsonCoding::utf8(device);
    return QByteArray::fromStdString(root.dump());
}

std::optional<AccountSyncPayload> AccountSyncPayload::decode(const QByteArray &bytes)
{
    const Json root = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (root.is_discarded() || !root.is_object())
        return std::nullopt;
    try {
        AccountSyncPayload payload;
        payload.schema = int(StoreCoding::int64(StoreCoding::member(root, "schema")));
        payload.hosts = decodeList<SSHHost>(root, "hosts");
        payload.snippets = decodeList<Snippet>(root, "snippets");
        payload.bookmarks = decodeList<PathBookmark>(root, "bookmarks");
        payload.fontName = StoreCoding::optionalString(root, "fontName");
        if (const Json *size = StoreCoding::optionalMember(root, "fontSize"))
            payload.fontSize = StoreCoding::number(*size);
        payload.themeID = StoreCoding::optionalString(root, "themeID");
        if (const Json *generation = StoreCoding::optionalMember(root, "generation"))
            payload.generation = std::max<qint64>(0, StoreCoding::int64(*generation));
        const std::optional<QDateTime> updatedAt =
            JsonCoding::isoDate(StoreCoding::requireString(root, "updatedAt"));
        if (!updatedAt)
            return std::nullopt;
        payload.updatedAt = *updatedAt;
        payload.device = StoreCoding::requireString(root, "device");
        return payload;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

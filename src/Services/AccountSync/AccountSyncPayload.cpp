/*
 * Turns a payload into JSON text and back, and refuses text that does not give a complete payload
 * with unique ids. Parts that are none are left out when encoding and come back as none when
 * decoding, so absence survives the round trip and carryForward can fill it from another payload
 * later. Decoding goes from bytes to a JSON tree, then to typed members, then through a check for
 * repeated ids. A refusal gives an empty result plus a reason for the caller.
 */
#include "Services/AccountSync/AccountSyncPayload.h"

#include "Services/JsonCoding.h"
#include "Services/StoreCoding.h"

#include <QSet>

#include <algorithm>

namespace {

using StoreCoding::Json;

template <typename T> Json encodeList(const QList<T> &list)
{
    // Starts as an array, not as a default JSON value, so that an empty list is written as [] and
    // not as null: a list emptied on purpose must stay distinct from one left out.
    Json array = Json::array();
    for (const T &element : list)
        array.push_back(element.toJson());
    return array;
}

// None and an empty list are different results: none when the object has no such member, an empty
// list for []. A value of another type throws, and fromJson turns that into a refusal of the whole
// payload instead of dropping the part.
template <typename T> std::optional<QList<T>> decodeList(const Json &object, const char *key)
{
    const Json *value = StoreCoding::optionalMember(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_array())
        throw StoreCoding::DecodeError("not an array");
    QList<T> list;
    list.reserve(qsizetype(value->size()));
    for (const Json &element : *value)
        list.append(T::fromJson(element));
    return list;
}

// The nameOf overloads give refuseRepeated a readable label for the entry, whichever list it comes
// from.
QString nameOf(const SSHHost &host)
{
    return QStringLiteral("Profil „%1“").arg(host.displayName());
}
QString nameOf(const Snippet &snippet)
{
    return QStringLiteral("Snippet „%1“").arg(snippet.title);
}
QString nameOf(const PathBookmark &bookmark)
{
    return QStringLiteral("Lesezeichen „%1“").arg(bookmark.label);
}

// The first entry of the list whose id an earlier entry has.
template <typename T> const T *repeatedId(const std::optional<QList<T>> &list)
{
    if (!list)
        return nullptr;
    QSet<QUuid> seen;
    seen.reserve(list->size());
    for (const T &element : *list) {
        // For the ids A, B, A the third entry is returned. The pointer leads into the list itself,
        // so it holds only while the list is neither changed nor destroyed.
        if (seen.contains(element.id))
            return &element;
        seen.insert(element.id);
    }
    return nullptr;
}

} // namespace

// Only none is filled. A list that is set but empty counts as present, so the deletion of its last
// entry is not undone by the other payload.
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

Json AccountSyncPayload::toJson() const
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
    // A count of 0 is not written, and fromJson keeps the default 0 when the key is missing, so
    // both forms mean uncounted.
    if (generation > 0)
        root["generation"] = generation;
    root["updatedAt"] = JsonCoding::utf8(JsonCoding::isoDateText(updatedAt));
    root["device"] = JsonCoding::utf8(device);
    return root;
}

QByteArray AccountSyncPayload::encode() const
{
    return QByteArray::fromStdString(toJson().dump());
}

std::optional<AccountSyncPayload> AccountSyncPayload::decode(const QByteArray &bytes, QString *problem,
                                                             bool *repeatedIds)
{
    const Json root = JsonCoding::parse<Json>(bytes);
    if (root.is_discarded()) {
        if (problem)
            *problem = QStringLiteral("kein lesbares JSON");
        return std::nullopt;
    }
    return fromJson(root, problem, repeatedIds);
}

std::optional<AccountSyncPayload> AccountSyncPayload::fromJson(const Json &root, QString *problem, bool *repeatedIds)
{
    // Cleared before anything can fail, so that a flag the caller uses again does not keep the
    // answer of an earlier payload.
    if (repeatedIds)
        *repeatedIds = false;
    const auto refuse = [problem](const QString &why) -> std::optional<AccountSyncPayload> {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    AccountSyncPayload payload;
    try {
        if (!root.is_object())
            return refuse(QStringLiteral("unerwarteter Inhalt"));
        payload.schema = int(StoreCoding::int64(StoreCoding::member(root, "schema")));
        payload.hosts = decodeList<SSHHost>(root, "hosts");
        payload.snippets = decodeList<Snippet>(root, "snippets");
        payload.bookmarks = decodeList<PathBookmark>(root, "bookmarks");
        payload.fontName = StoreCoding::optionalString(root, "fontName");
        if (const Json *size = StoreCoding::optionalMember(root, "fontSize"))
            payload.fontSize = StoreCoding::number(*size);
        payload.themeID = StoreCoding::optionalString(root, "themeID");
        // A negative count is read as 0, so -3 is treated like a payload that did not count.
        if (const Json *generation = StoreCoding::optionalMember(root, "generation"))
            payload.generation = std::max<qint64>(0, StoreCoding::int64(*generation));
        const std::optional<QDateTime> updatedAt =
            JsonCoding::isoDate(StoreCoding::requireString(root, "updatedAt"));
        // A date text that cannot be read gives none here and not an exception, so it needs its
        // own refusal.
        if (!updatedAt)
            return refuse(QStringLiteral("unerwarteter Inhalt"));
        payload.updatedAt = *updatedAt;
        payload.device = StoreCoding::requireString(root, "device");
    } catch (const std::exception &) {
        return refuse(QStringLiteral("unerwarteter Inhalt"));
    }
    // Entries are matched by id on every side (the review, the merge, the stores' updates): a
    // second entry under an id would pass for the first.
    const auto refuseRepeated = [&](const QString &name) {
        if (repeatedIds)
            *repeatedIds = true;
        return refuse(QStringLiteral("zwei Einträge mit derselben ID (%1)").arg(name));
    };
    // Ids must be unique within one list only; a profile and a snippet may share one. The first
    // list with a repeat gives the reason.
    if (const SSHHost *host = repeatedId(payload.hosts))
        return refuseRepeated(nameOf(*host));
    if (const Snippet *snippet = repeatedId(payload.snippets))
        return refuseRepeated(nameOf(*snippet));
    if (const PathBookmark *bookmark = repeatedId(payload.bookmarks))
        return refuseRepeated(nameOf(*bookmark));
    return payload;
}

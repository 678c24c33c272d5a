#pragma once

#include "Services/JsonCoding.h"
#include "Services/StoreFile.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

// The decoding rules of the stored JSON files, and the load/save of a whole JSON array through
// StoreFile that the list stores (profiles, snippets, bookmarks, themes, command history) share.
// A list store's decoder is strict on purpose: one malformed record makes the whole file
// unreadable, so the store keeps that file untouched instead of saving a shortened list over it.
// The settings records of settings.json decode with the same rules; each record decides what a
// DecodeError costs (a lenient record takes defaults for absent keys, a strict one fails).
namespace StoreCoding {

using Json = nlohmann::ordered_json;

struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Only the canonical 36-character form, letters in either case; braces or other spellings that
// QUuid would also accept are not a UUID in these files.
std::optional<QUuid> parseUuid(const QString &text);

std::string uuidText(const QUuid &id);

const Json &member(const Json &object, const char *key);
// Missing or null reads as absent.
const Json *optionalMember(const Json &object, const char *key);

QString string(const Json &value);
QUuid uuid(const Json &value);
qint64 int64(const Json &value);
double number(const Json &value);
// A date as seconds since the reference date (JsonCoding), within the range a QDateTime holds.
double date(const Json &value);
bool boolean(const Json &value);
QStringList strings(const Json &value);

inline Json text(const QString &value) { return Json(value.toStdString()); }
Json textList(const QStringList &values);

// The raw value of an enumeration case: `fromRaw` gives none for an unknown text, which fails.
template <typename Enum, typename FromRaw> Enum enumValue(const Json &value, FromRaw fromRaw)
{
    const std::optional<Enum> parsed = fromRaw(string(value));
    if (!parsed)
        throw DecodeError("unknown enumeration value");
    return *parsed;
}

inline QString requireString(const Json &object, const char *key) { return string(member(object, key)); }
inline std::optional<QString> optionalString(const Json &object, const char *key)
{
    const Json *value = optionalMember(object, key);
    return value ? std::optional(string(*value)) : std::nullopt;
}

// The array in `bytes`, each element decoded by `decode` (which throws on a malformed element);
// none when the bytes are not such an array.
template <typename T, typename Decode>
std::optional<QList<T>> decodeArray(const QByteArray &bytes, Decode decode)
{
    try {
        const Json root = JsonCoding::parse<Json>(bytes);
        if (!root.is_array())
            return std::nullopt;
        QList<T> list;
        list.reserve(qsizetype(root.size()));
        for (const Json &element : root)
            list.append(decode(element));
        return list;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Compact JSON text of the value; none when encoding fails. An array's text is its elements' texts
// between "[" and "]", separated by ",".
inline std::optional<QByteArray> compactText(const Json &value)
{
    try {
        const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::strict);
        return QByteArray(text.data(), qsizetype(text.size()));
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Compact JSON text of the array; none when encoding fails.
template <typename T, typename Encode>
std::optional<QByteArray> encodeArray(const QList<T> &list, Encode encode)
{
    try {
        Json root = Json::array();
        for (const T &element : list)
            root.push_back(encode(element));
        return compactText(root);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// The stored list: none when the file is missing, and also when it exists but cannot be read or
// decoded; in that case the file is marked so that this run never writes it (file.isWritable()).
template <typename T, typename Decode>
std::optional<QList<T>> loadList(StoreFile &file, Decode decode)
{
    const std::optional<QByteArray> bytes = file.read();
    if (!bytes)
        return std::nullopt;
    std::optional<QList<T>> list = decodeArray<T>(*bytes, decode);
    if (!list)
        file.markUndecodable();
    return list;
}

// Encodes the whole list and hands it to the file's writer (StoreFile::writeLater): a failed write
// is kept and reported by the file, so the store itself goes on with its list.
template <typename T, typename Encode> void saveList(StoreFile &file, const QList<T> &list, Encode encode)
{
    if (!file.isWritable())
        return;
    if (std::optional<QByteArray> bytes = encodeArray<T>(list, encode))
        file.writeLater(std::move(*bytes));
}

// Notes in the log that `dropped` entries under ids an earlier entry of the file has were left out,
// and where the file that held them was kept.
void noteRepeatedIds(const StoreFile &file, qsizetype dropped, const std::optional<QString> &keptAt);

// The stored list as `loadList` reads it, with only the first entry of each id: wherever entries are
// matched by id (the sync between devices, its review, a store's update) a second entry under an id
// would pass for the first. A file that held such entries is kept beside under the name
// StoreFile::keepAside("doppelt") gives it, and the list without them is written in its place.
template <typename T, typename Decode, typename Encode>
std::optional<QList<T>> loadListById(StoreFile &file, Decode decode, Encode encode)
{
    std::optional<QList<T>> list = loadList<T>(file, decode);
    if (!list)
        return list;
    QSet<QUuid> seen;
    seen.reserve(list->size());
    const qsizetype before = list->size();
    list->removeIf([&seen](const T &element) {
        const bool repeated = seen.contains(element.id);
        seen.insert(element.id);
        return repeated;
    });
    if (list->size() == before)
        return list;
    const std::optional<QString> keptAt = file.keepAside(QStringLiteral("doppelt"));
    if (keptAt)
        saveList(file, *list, encode);
    noteRepeatedIds(file, before - list->size(), keptAt);
    return list;
}

// Sets the unreadable file aside (StoreFile::setAside) and writes the list in its place. Returns
// where the old file went; none when it was readable or could not be renamed.
template <typename T, typename Encode>
std::optional<QString> setAsideAndSave(StoreFile &file, const QList<T> &list, Encode encode)
{
    std::optional<QString> movedTo = file.setAside();
    if (movedTo)
        saveList(file, list, encode);
    return movedTo;
}

} // namespace StoreCoding

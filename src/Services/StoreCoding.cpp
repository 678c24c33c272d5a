/*
 * Checks and converts single JSON values for the stored files. The readers throw DecodeError on
 * the first value that does not fit; `decodeArray` turns that into no list, `loadList` then marks
 * the file, and `saveList` leaves it alone from there on. The readers build on one another, so
 * `uuid` and `strings` fail wherever `string` does. `textList` goes the other way, and
 * `noteRepeatedIds` logs what `loadListById` left out.
 */
#include "Services/StoreCoding.h"

#include "Logging/Logging.h"

#include <QFileInfo>

#include <cctype>
#include <cmath>
#include <limits>

namespace StoreCoding {

// Without `keptAt` the file could not be kept aside, so the shortened list was not saved either
// and the entries are still in the file. Only file names are logged, not their folders.
void noteRepeatedIds(const StoreFile &file, qsizetype dropped, const std::optional<QString> &keptAt)
{
    const QString name = QFileInfo(file.path()).fileName();
    if (keptAt)
        qCWarning(lcServices).noquote() << name << "held" << dropped
                                        << "entries under ids of earlier ones; they were left out, the file is kept as"
                                        << QFileInfo(*keptAt).fileName();
    else
        qCWarning(lcServices).noquote() << name << "holds" << dropped
                                        << "entries under ids of earlier ones; they are left out for this run";
}

std::optional<QUuid> parseUuid(const QString &text)
{
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // The hyphens of the 8-4-4-4-12 grouping sit at these indexes.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != QLatin1Char('-'))
                return std::nullopt;
        } else if (c.unicode() > 0x7F || !std::isxdigit(c.unicode())) {
            // The range test has to come first: `isxdigit` is defined only for values that fit an
            // unsigned char.
            return std::nullopt;
        }
    }
    // The nil UUID is a valid identity too; QUuid only reports it as null.
    return QUuid::fromString(text);
}

std::string uuidText(const QUuid &id) { return JsonCoding::uuidText(id).toStdString(); }

// The reference points into `object`, which must outlive it. A null member is returned like any
// other and is left to the value reader to refuse.
const Json &member(const Json &object, const char *key)
{
    if (!object.is_object())
        throw DecodeError("record is not an object");
    const auto it = object.find(key);
    if (it == object.end())
        throw DecodeError(std::string("missing key ") + key);
    return *it;
}

const Json *optionalMember(const Json &object, const char *key)
{
    // `find` on a non-object just finds nothing, so without this test a malformed record would
    // read as one with the key absent.
    if (!object.is_object())
        throw DecodeError("record is not an object");
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

QString string(const Json &value)
{
    if (!value.is_string())
        throw DecodeError("not a string");
    return QString::fromStdString(value.get_ref<const std::string &>());
}

QUuid uuid(const Json &value)
{
    const std::optional<QUuid> id = parseUuid(string(value));
    if (!id)
        throw DecodeError("not a UUID");
    return *id;
}

qint64 int64(const Json &value)
{
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number_unsigned()) {
        const auto raw = value.get<std::uint64_t>();
        if (raw > std::uint64_t(std::numeric_limits<qint64>::max()))
            throw DecodeError("integer out of range");
        return qint64(raw);
    }
    if (value.is_number_float()) {
        // Another encoder may write a whole number as 22.0; anything with a fraction is no integer.
        const double raw = value.get<double>();
        // The lower bound, -2^63, is a valid qint64 and is let through; the upper, 2^63, is one
        // too many and is refused. So 1e3 gives 1000, while 22.5 and 1e19 throw. The cast below
        // would be undefined for a value out of range.
        if (!std::isfinite(raw) || std::trunc(raw) != raw || raw < -9.2233720368547758e18 ||
            raw >= 9.2233720368547758e18)
            throw DecodeError("not an integer");
        return qint64(raw);
    }
    throw DecodeError("not a number");
}

double number(const Json &value)
{
    // Integers pass as well, so 5 reads as 5.0.
    if (!value.is_number())
        throw DecodeError("not a number");
    return value.get<double>();
}

double date(const Json &value)
{
    const double seconds = number(value);
    // Checked while decoding, so that an impossible date counts as a malformed record and not as a
    // wrong time later on.
    if (!JsonCoding::isDateInRange(seconds))
        throw DecodeError("date out of range");
    return seconds;
}

bool boolean(const Json &value)
{
    if (!value.is_boolean())
        throw DecodeError("not a boolean");
    return value.get<bool>();
}

QStringList strings(const Json &value)
{
    if (!value.is_array())
        throw DecodeError("not an array");
    QStringList list;
    list.reserve(qsizetype(value.size()));
    // One element that is not a string fails the whole list; nothing is skipped.
    for (const Json &element : value)
        list.append(string(element));
    return list;
}

Json textList(const QStringList &values)
{
    // Made as an array from the start, so that an empty list is written as [] and not as null,
    // which `strings` would refuse.
    Json array = Json::array();
    for (const QString &value : values)
        array.push_back(text(value));
    return array;
}

} // namespace StoreCoding

#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

// Decoding rules shared by the dictation settings records of settings.json. A record either
// decodes completely or throws DecodeError; callers decide what a failure costs (a lenient record
// takes defaults for absent keys, a strict one fails on them).
namespace SettingsCoding {

using Json = nlohmann::ordered_json;

struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The value under `key`; throws when the record is not an object or the key is missing or null.
const Json &required(const Json &object, const char *key);
// The value under `key`, or nullptr when the key is missing or null; throws when not an object.
const Json *present(const Json &object, const char *key);

QString string(const Json &value);
bool boolean(const Json &value);
QStringList strings(const Json &value);

inline QString requiredString(const Json &object, const char *key)
{
    return string(required(object, key));
}

inline Json text(const QString &value)
{
    return Json(value.toStdString());
}
Json textList(const QStringList &values);

// The raw value of an enumeration case: `fromRaw` gives none for an unknown text, which fails.
template <typename Enum, typename FromRaw> Enum enumValue(const Json &value, FromRaw fromRaw)
{
    const std::optional<Enum> parsed = fromRaw(string(value));
    if (!parsed)
        throw DecodeError("unknown enumeration value");
    return *parsed;
}

} // namespace SettingsCoding

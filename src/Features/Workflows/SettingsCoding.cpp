/*
 * Reads typed values out of parsed JSON and turns Qt strings back into JSON, throwing DecodeError
 * at the first value of the wrong kind. A key is looked up with required() or present(), and the
 * value found can then be given to a converter such as string() or strings().
 */
#include "Features/Workflows/SettingsCoding.h"

namespace SettingsCoding {

namespace {
// Needed before find(): on an array or a number find() merely reports the key as absent, and
// present() would return nullptr instead of failing.
void requireObject(const Json &object)
{
    if (!object.is_object())
        throw DecodeError("record is not an object");
}
} // namespace

const Json &required(const Json &object, const char *key)
{
    requireObject(object);
    const auto it = object.find(key);
    if (it == object.end())
        throw DecodeError(std::string("missing key ") + key);
    if (it->is_null())
        throw DecodeError(std::string("null value for ") + key);
    return *it;
}

const Json *present(const Json &object, const char *key)
{
    requireObject(object);
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    // Points into the caller's object, so it is valid only while that object lives unchanged.
    return &*it;
}

QString string(const Json &value)
{
    if (!value.is_string())
        throw DecodeError("not a string");
    return QString::fromStdString(value.get_ref<const std::string &>());
}

bool boolean(const Json &value)
{
    if (!value.is_boolean())
        throw DecodeError("not a boolean");
    return value.get<bool>();
}

// One element that is not a string fails the whole list; an empty array gives an empty list.
QStringList strings(const Json &value)
{
    if (!value.is_array())
        throw DecodeError("not an array");
    QStringList list;
    list.reserve(qsizetype(value.size()));
    for (const Json &element : value)
        list.append(string(element));
    return list;
}

Json textList(const QStringList &values)
{
    Json array = Json::array();
    for (const QString &value : values)
        array.push_back(text(value));
    return array;
}

} // namespace SettingsCoding

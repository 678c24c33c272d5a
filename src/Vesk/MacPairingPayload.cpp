/*
 * Converts the pairing data to JSON and back, and wraps that JSON as the text of the QR code.
 * Reading is strict: one missing or mistyped field rejects the whole payload.
 */
#include "Vesk/MacPairingPayload.h"

#include "Services/JsonCoding.h"

#include <nlohmann/json.hpp>

QByteArray MacPairingPayload::toJson() const
{
    // The ordered variant keeps the fields in the order written here; the plain one would sort
    // them by name.
    nlohmann::ordered_json object{{"v", v},
                                  {"host", host.toStdString()},
                                  {"port", port},
                                  {"user", user.toStdString()},
                                  {"key", key.toStdString()},
                                  {"tmux", tmux}};
    if (vesk)
        object["vesk"] = vesk->toStdString();
    return QByteArray::fromStdString(object.dump());
}

std::optional<MacPairingPayload> MacPairingPayload::fromJson(const QByteArray &json)
{
    const nlohmann::json object = JsonCoding::parse(json);
    if (!object.is_object())
        return std::nullopt;
    auto has = [&](const char *name, nlohmann::json::value_t type) {
        const auto it = object.find(name);
        if (it == object.end())
            return false;
        // The parser stores a non-negative number such as 22 as unsigned, a type of its own, so
        // comparing types directly would reject ordinary ports.
        if (type == nlohmann::json::value_t::number_integer)
            return it->is_number_integer();
        return it->type() == type;
    };
    using T = nlohmann::json::value_t;
    // These checks must precede the reads below: looking up a missing key in a const object is
    // undefined.
    if (!has("v", T::number_integer) || !has("host", T::string) || !has("port", T::number_integer)
        || !has("user", T::string) || !has("key", T::string) || !has("tmux", T::boolean))
        return std::nullopt;
    MacPairingPayload payload;
    payload.v = object["v"].get<qint64>();
    payload.host = QString::fromStdString(object["host"].get<std::string>());
    payload.port = object["port"].get<qint64>();
    payload.user = QString::fromStdString(object["user"].get<std::string>());
    payload.key = QString::fromStdString(object["key"].get<std::string>());
    payload.tmux = object["tmux"].get<bool>();
    if (const auto it = object.find("vesk"); it != object.end()) {
        // The field may be absent, but a null or a number in its place rejects the payload.
        if (!it->is_string())
            return std::nullopt;
        payload.vesk = QString::fromStdString(it->get<std::string>());
    }
    return payload;
}

QString MacPairingPayload::qrText() const
{
    // Base64 is pure ASCII, so Latin-1 converts it without loss.
    return QStringLiteral("quorvane-pair:") + QString::fromLatin1(toJson().toBase64());
}

/*
 * Turns one signalling text into a typed message. A text that is no object, or whose type is
 * missing or unknown, gives nothing, while an absent or wrongly typed member only leaves its
 * default, so receivers need no JSON checks of their own.
 */
#include "Support/SignalMessage.h"

#include "Services/JsonCoding.h"

namespace {

// Checks the type before reading, since get() would throw on a mismatch: a "reason" of 5 gives an
// empty string.
QString stringMember(const nlohmann::json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

} // namespace

std::optional<SignalMessage> SignalMessage::parse(const QByteArray &utf8)
{
    const nlohmann::json object = JsonCoding::parse(utf8);
    if (!object.is_object())
        return std::nullopt;
    const auto typeIt = object.find("type");
    if (typeIt == object.end() || !typeIt->is_string())
        return std::nullopt;
    // Refers into `object`, which must stay alive and unchanged through the comparisons below.
    const std::string &type = typeIt->get_ref<const std::string &>();

    SignalMessage message;
    if (type == "authed") {
        message.type = Type::authed;
    } else if (type == "auth-error") {
        message.type = Type::authError;
    } else if (type == "connect-pending") {
        message.type = Type::connectPending;
    } else if (type == "connect-error") {
        message.type = Type::connectError;
        message.reason = stringMember(object, "reason");
    } else if (type == "session-start") {
        message.type = Type::sessionStart;
        message.sessionId = stringMember(object, "sessionId");
        const auto servers = object.find("iceServers");
        if (servers != object.end() && servers->is_array()) {
            const bool allObjects =
                std::all_of(servers->begin(), servers->end(), [](const nlohmann::json &entry) { return entry.is_object(); });
            // All or nothing: one stray string among the servers leaves the list empty instead of
            // shortened.
            if (allObjects)
                message.iceServers = *servers;
        }
    } else if (type == "signal") {
        message.type = Type::signal;
        const auto data = object.find("data");
        // Otherwise the message is still returned, with an empty object as data.
        if (data != object.end() && data->is_object())
            message.data = *data;
    } else if (type == "session-end") {
        message.type = Type::sessionEnd;
        message.reason = stringMember(object, "reason");
    } else {
        return std::nullopt;
    }
    return message;
}

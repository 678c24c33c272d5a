#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// One message from the signalling service, read with the defaults its members fall back to.
struct SignalMessage {
    enum class Type { authed, authError, connectPending, connectError, sessionStart, signal, sessionEnd };

    Type type = Type::authed;
    QString reason;                                         // connect-error, session-end; "" when absent
    QString sessionId;                                      // session-start; "" when absent
    nlohmann::json iceServers = nlohmann::json::array();    // session-start: only objects, else empty
    nlohmann::json data = nlohmann::json::object();         // signal: an object, else empty

    // None for anything but a JSON object with a known, exactly spelled string "type".
    static std::optional<SignalMessage> parse(const QByteArray &utf8);
};

#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <variant>

// The JSON payloads that the two peers exchange through the signalling service, and the ICE-server
// entries handed to this side's peer. Pure values, so that what the other side sends is read in one
// place before any of it reaches the WebRTC stack.
namespace WebRTCPayload {

struct IceServer {
    QStringList urls;
    // Both set or both none: a user name without a credential is of no use to a TURN server.
    std::optional<QString> username;
    std::optional<QString> credential;

    bool operator==(const IceServer &) const = default;
};

// Entries in their order; one without "urls" is left out, a "urls" that is neither a string nor an
// array of strings counts as one empty URL.
QList<IceServer> iceServers(const nlohmann::json &entries);

struct Description {
    enum class Type { offer, answer, provisionalAnswer };
    Type type = Type::answer;
    QString sdp;
};

struct Candidate {
    QString candidate;
    unsigned mlineIndex = 0;
    std::optional<QString> mid;
};

using Remote = std::variant<std::monostate, Description, Candidate>;

// A description when "sdp" is an object with string "type" and "sdp"; else a candidate when
// "candidate" is an object with a string "candidate"; else nothing. A candidate whose
// "sdpMLineIndex" is not a 32-bit index of a media line (negative or too large) is nothing too.
Remote parseRemote(const nlohmann::json &payload);

nlohmann::json offer(const QString &sdp);
nlohmann::json candidate(const QString &line, unsigned mlineIndex, const std::optional<QString> &mid);

} // namespace WebRTCPayload

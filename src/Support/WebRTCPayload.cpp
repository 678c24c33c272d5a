/*
 * Converts between the signalling JSON and plain value types, sharing no state between calls.
 * Presence and type are tested before a value is read, so input of the wrong shape is skipped or
 * gives an empty result instead of an exception. offer() and candidate() write the same nesting
 * that parseRemote() reads.
 */
#include "Support/WebRTCPayload.h"

#include <limits>

namespace WebRTCPayload {

namespace {

// The value must be a string, as get() throws on any other type; callers test is_string() first.
QString text(const nlohmann::json &value) { return QString::fromStdString(value.get<std::string>()); }

} // namespace

QList<IceServer> iceServers(const nlohmann::json &entries)
{
    QList<IceServer> servers;
    if (!entries.is_array())
        return servers;
    for (const nlohmann::json &entry : entries) {
        if (!entry.is_object())
            continue;
        const auto urls = entry.find("urls");
        if (urls == entry.end())
            continue;
        IceServer server;
        // all_of is true for an empty array too, which is why emptiness is tested separately
        // below. A mixed array such as ["a", 5] is no string list and ends up as one empty URL.
        const bool stringList = urls->is_array() && std::all_of(urls->begin(), urls->end(), [](const nlohmann::json &url) {
                                    return url.is_string();
                                });
        // A server with no address at all is no server.
        if (stringList && urls->empty())
            continue;
        if (stringList) {
            for (const nlohmann::json &url : *urls)
                server.urls.append(text(url));
        } else {
            server.urls.append(urls->is_string() ? text(*urls) : QString());
        }
        const auto username = entry.find("username");
        const auto credential = entry.find("credential");
        // If either is missing or not a string, both stay unset, but the server is kept.
        if (username != entry.end() && username->is_string() && credential != entry.end() && credential->is_string()) {
            server.username = text(*username);
            server.credential = text(*credential);
        }
        servers.append(server);
    }
    return servers;
}

// A malformed "sdp" does not end the search: the payload may still hold a candidate. When both are
// well formed, the description wins.
Remote parseRemote(const nlohmann::json &payload)
{
    if (!payload.is_object())
        return {};
    const auto sdp = payload.find("sdp");
    if (sdp != payload.end() && sdp->is_object()) {
        const auto type = sdp->find("type");
        const auto body = sdp->find("sdp");
        if (type != sdp->end() && type->is_string() && body != sdp->end() && body->is_string()) {
            Description description;
            const std::string &name = type->get_ref<const std::string &>();
            // Every type other than "answer" and "offer" is taken as a provisional answer, not
            // refused.
            description.type = name == "answer" ? Description::Type::answer
                               : name == "offer" ? Description::Type::offer
                                                 : Description::Type::provisionalAnswer;
            description.sdp = text(*body);
            return description;
        }
    }
    const auto candidate = payload.find("candidate");
    if (candidate == payload.end() || !candidate->is_object())
        return {};
    const auto line = candidate->find("candidate");
    if (line == candidate->end() || !line->is_string())
        return {};
    Candidate result;
    result.candidate = text(*line);
    const auto index = candidate->find("sdpMLineIndex");
    // A missing index, or one that is no integer, such as 1.5, leaves the default 0; only an
    // integer out of range discards the candidate.
    if (index != candidate->end() && index->is_number_integer()) {
        // The other side's number: a media line index is never negative and fits the signed
        // 32 bits that browsers use; anything else would wrap into a bogus index.
        if (index->is_number_unsigned()) {
            // Compared in 64 bits before narrowing: 2147483647 passes, while 4294967296 is refused
            // instead of turning into 0.
            if (index->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int32_t>::max()))
                return {};
            result.mlineIndex = unsigned(index->get<std::uint64_t>());
        } else {
            // The parser stores negative numbers as signed, but JSON built in code may hold
            // positive ones that way too, so both bounds are tested.
            const std::int64_t value = index->get<std::int64_t>();
            if (value < 0 || value > std::numeric_limits<std::int32_t>::max())
                return {};
            result.mlineIndex = unsigned(value);
        }
    }
    const auto mid = candidate->find("sdpMid");
    if (mid != candidate->end() && mid->is_string())
        result.mid = text(*mid);
    return result;
}

nlohmann::json offer(const QString &sdp)
{
    return {{"sdp", {{"type", "offer"}, {"sdp", sdp.toStdString()}}}};
}

// Without a mid the key is still written, as null, which parseRemote() reads as unset.
nlohmann::json candidate(const QString &line, unsigned mlineIndex, const std::optional<QString> &mid)
{
    return {{"candidate",
             {{"candidate", line.toStdString()},
              {"sdpMLineIndex", mlineIndex},
              {"sdpMid", mid ? nlohmann::json(mid->toStdString()) : nlohmann::json(nullptr)}}}};
}

} // namespace WebRTCPayload

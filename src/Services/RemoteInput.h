#pragma once

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

// One mouse, scroll or key event for the screen of another computer: from the phone to this one
// (the phone link) and from this one to the computer being supported (remote support). Positions
// are fractions of the remote screen (0 at the left and top edges, 1 at the right and bottom ones);
// dx and dy are scroll steps; the flags name the modifiers held. Both links carry it as the same
// JSON object; their codecs (VeskInput, SupportInput) only frame it.
struct RemoteInput {
    enum class Kind { move, click, rightClick, doubleClick, dragStart, dragMove, dragEnd, scroll, text, key };

    Kind kind = Kind::move;
    double x = 0;
    double y = 0;
    double dx = 0;
    double dy = 0;
    std::optional<QString> text;
    std::optional<QString> keyName;
    bool command = false;
    bool option = false;
    bool controlKey = false;
    bool shift = false;

    bool operator==(const RemoteInput &) const = default;

    // The kind's name on the wire ("move", "rightClick", …).
    static QString kindName(Kind kind);
    // Every member but "text" and "keyName" is always written; those two whenever they are set.
    nlohmann::json toJson() const;
    // None unless the kind is known and every member but "text" and "keyName" is present with its
    // type. Those two may be absent or null (none); of any other type they fail the whole event.
    // Members beyond these are ignored.
    static std::optional<RemoteInput> fromJson(const nlohmann::json &object);
};

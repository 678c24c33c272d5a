#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// One mouse, scroll or key event for the other computer, sent as a JSON text on the peer's "input"
// channel. Positions are fractions of the remote screen (0 at the left and top edges, 1 at the
// right and bottom ones); the flags name the modifiers held.
struct SupportInput {
    QString kind; // "move", "dragStart", "dragMove", "dragEnd", "click", "rightClick", "scroll", "key", "text"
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

    bool operator==(const SupportInput &) const = default;

    // Every key but "text" and "keyName" is always written; those two only when set.
    nlohmann::json toJson() const;
    QByteArray encoded() const;
    // None unless every key but "text" and "keyName" is present with its type.
    static std::optional<SupportInput> fromJson(const nlohmann::json &object);
};

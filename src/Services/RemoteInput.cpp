/*
 * Turns an input event into its JSON object and back, with one name table serving both directions.
 * Writing looks up the kind's name and adds the two texts only when they are set. Reading first
 * collects the required fields as optionals and builds the event only when they are all there, so
 * the caller gets a whole event or none.
 */
#include "Services/RemoteInput.h"

#include <nlohmann/json.hpp>

#include <array>
#include <string>

namespace {

using Kind = RemoteInput::Kind;

// A new kind needs a row here and a larger array size. Without a row it is written with an empty
// name, which `fromJson` then rejects.
const std::array<std::pair<Kind, const char *>, 10> kindNames{{
    {Kind::move, "move"},
    {Kind::click, "click"},
    {Kind::rightClick, "rightClick"},
    {Kind::doubleClick, "doubleClick"},
    {Kind::dragStart, "dragStart"},
    {Kind::dragMove, "dragMove"},
    {Kind::dragEnd, "dragEnd"},
    {Kind::scroll, "scroll"},
    {Kind::text, "text"},
    {Kind::key, "key"},
}};

} // namespace

QString RemoteInput::kindName(Kind kind)
{
    for (const auto &[value, name] : kindNames)
        if (value == kind)
            return QString::fromLatin1(name);
    return {};
}

nlohmann::json RemoteInput::toJson() const
{
    nlohmann::json object = {
        {"kind", kindName(kind).toStdString()},
        {"x", x},
        {"y", y},
        {"dx", dx},
        {"dy", dy},
        {"command", command},
        {"option", option},
        {"controlKey", controlKey},
        {"shift", shift},
    };
    // A text that is set but empty is still written, as "", so it comes back as set and not as
    // none.
    if (text)
        object["text"] = text->toStdString();
    if (keyName)
        object["keyName"] = keyName->toStdString();
    return object;
}

std::optional<RemoteInput> RemoteInput::fromJson(const nlohmann::json &object)
{
    if (!object.is_object())
        return std::nullopt;
    // Whole numbers count too: 1 reads as 1.0, while a quoted "1" gives none and so fails the
    // event.
    const auto number = [&](const char *key) -> std::optional<double> {
        const auto it = object.find(key);
        if (it == object.end() || !it->is_number())
            return std::nullopt;
        return it->get<double>();
    };
    const auto flag = [&](const char *key) -> std::optional<bool> {
        const auto it = object.find(key);
        if (it == object.end() || !it->is_boolean())
            return std::nullopt;
        return it->get<bool>();
    };
    // `optionalText` gives none for an absent or null member as well, so a wrong type needs this
    // flag to be told apart.
    bool badText = false;
    const auto optionalText = [&](const char *key) -> std::optional<QString> {
        const auto it = object.find(key);
        if (it == object.end() || it->is_null())
            return std::nullopt;
        if (!it->is_string()) {
            badText = true;
            return std::nullopt;
        }
        return QString::fromStdString(it->get<std::string>());
    };

    const auto kindText = object.find("kind");
    if (kindText == object.end() || !kindText->is_string())
        return std::nullopt;
    // Stays empty for an unknown name, which the check below turns into no event.
    std::optional<Kind> kind;
    for (const auto &[value, name] : kindNames)
        if (kindText->get<std::string>() == name)
            kind = value;
    const auto x = number("x"), y = number("y"), dx = number("dx"), dy = number("dy");
    const auto command = flag("command"), option = flag("option"), controlKey = flag("controlKey"),
               shift = flag("shift");
    if (!kind || !x || !y || !dx || !dy || !command || !option || !controlKey || !shift)
        return std::nullopt;
    RemoteInput input;
    input.kind = *kind;
    input.x = *x;
    input.y = *y;
    input.dx = *dx;
    input.dy = *dy;
    input.text = optionalText("text");
    input.keyName = optionalText("keyName");
    input.command = *command;
    input.option = *option;
    input.controlKey = *controlKey;
    input.shift = *shift;
    // Has to come after both `optionalText` calls, which set the flag: a `keyName` of 5 fails the
    // event here even when `text` is valid.
    if (badText)
        return std::nullopt;
    return input;
}

#include "Support/SupportInput.h"

nlohmann::json SupportInput::toJson() const
{
    nlohmann::json object = {
        {"kind", kind.toStdString()},
        {"x", x},
        {"y", y},
        {"dx", dx},
        {"dy", dy},
        {"command", command},
        {"option", option},
        {"controlKey", controlKey},
        {"shift", shift},
    };
    if (text)
        object["text"] = text->toStdString();
    if (keyName)
        object["keyName"] = keyName->toStdString();
    return object;
}

QByteArray SupportInput::encoded() const
{
    // Replacing bad UTF-8 keeps a stray surrogate from a key event from throwing out of the encoder.
    return QByteArray::fromStdString(toJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<SupportInput> SupportInput::fromJson(const nlohmann::json &object)
{
    if (!object.is_object())
        return std::nullopt;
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
    const auto optionalText = [&](const char *key, bool *bad) -> std::optional<QString> {
        const auto it = object.find(key);
        if (it == object.end() || it->is_null())
            return std::nullopt;
        if (!it->is_string()) {
            *bad = true;
            return std::nullopt;
        }
        return QString::fromStdString(it->get<std::string>());
    };
    const auto kind = object.find("kind");
    if (kind == object.end() || !kind->is_string())
        return std::nullopt;
    const auto x = number("x"), y = number("y"), dx = number("dx"), dy = number("dy");
    const auto command = flag("command"), option = flag("option"), controlKey = flag("controlKey"),
               shift = flag("shift");
    if (!x || !y || !dx || !dy || !command || !option || !controlKey || !shift)
        return std::nullopt;
    bool bad = false;
    SupportInput input;
    input.kind = QString::fromStdString(kind->get<std::string>());
    input.x = *x;
    input.y = *y;
    input.dx = *dx;
    input.dy = *dy;
    input.text = optionalText("text", &bad);
    input.keyName = optionalText("keyName", &bad);
    input.command = *command;
    input.option = *option;
    input.controlKey = *controlKey;
    input.shift = *shift;
    if (bad)
        return std::nullopt;
    return input;
}

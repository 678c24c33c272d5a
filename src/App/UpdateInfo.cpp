/*
 * Turns one JSON object of the update feed into an `UpdateInfo`, rejecting the whole record when a
 * member has the wrong type.
 */
#include "App/UpdateInfo.h"

#include "Services/JsonCoding.h"

#include <nlohmann/json.hpp>

std::optional<UpdateInfo> UpdateInfo::decode(const QByteArray &json)
{
    const nlohmann::json root = JsonCoding::parse(json);
    if (root.is_discarded() || !root.is_object())
        return std::nullopt;
    // Absent and wrongly typed members both give none, so one check covers the two cases.
    const auto text = [&](const char *key) -> std::optional<QString> {
        const auto it = root.find(key);
        if (it == root.end() || !it->is_string())
            return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    };
    const auto build = root.find("build");
    const std::optional<QString> version = text("version");
    const std::optional<QString> url = text("dmgURL");
    const std::optional<QString> notes = text("notes");
    // The build must be a JSON integer: 12 passes, while 12.0 and "12" do not.
    if (!version || !url || !notes || build == root.end() || !build->is_number_integer())
        return std::nullopt;
    UpdateInfo info;
    info.version = *version;
    info.build = build->get<qint64>();
    info.dmgURL = *url;
    info.notes = *notes;
    const auto minOS = root.find("minOS");
    // Absent and null both leave `minOS` empty.
    if (minOS != root.end() && !minOS->is_null()) {
        if (!minOS->is_string())
            return std::nullopt;
        info.minOS = QString::fromStdString(minOS->get<std::string>());
    }
    return info;
}

/*
 * Converts a bookmark to and from a JSON object, with the same three keys in both directions.
 */
#include "Hosts/PathBookmark.h"

#include "Services/StoreCoding.h"

nlohmann::ordered_json PathBookmark::toJson() const
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["id"] = StoreCoding::uuidText(id);
    object["label"] = label.toStdString();
    object["path"] = path.toStdString();
    return object;
}

PathBookmark PathBookmark::fromJson(const nlohmann::ordered_json &object)
{
    using namespace StoreCoding;
    // The new bookmark starts with a random id, which the stored one replaces.
    PathBookmark bookmark;
    bookmark.id = uuid(member(object, "id"));
    bookmark.label = requireString(object, "label");
    bookmark.path = requireString(object, "path");
    return bookmark;
}

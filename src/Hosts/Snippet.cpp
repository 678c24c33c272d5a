/*
 * Turns snippets into JSON and back and handles the {{name}} markers in their command. One shared
 * expression finds the markers both for listing the names and for filling them in, and both trim a
 * captured name the same way, so a listed name is also the key that filling looks up. Trigger
 * texts go through one pair of conversions for writing and reading.
 */
#include "Hosts/Snippet.h"

#include "Services/StoreCoding.h"
#include "Services/TextBlanks.h"

#include <QRegularExpression>

namespace SnippetTriggers {

QString rawValue(SnippetTrigger trigger)
{
    // A new enumerator would be written as "manual" until it gets its own case here and in
    // fromRawValue.
    return trigger == SnippetTrigger::onConnect ? QStringLiteral("onConnect") : QStringLiteral("manual");
}

std::optional<SnippetTrigger> fromRawValue(const QString &raw)
{
    if (raw == QLatin1String("manual"))
        return SnippetTrigger::manual;
    if (raw == QLatin1String("onConnect"))
        return SnippetTrigger::onConnect;
    return std::nullopt;
}

} // namespace SnippetTriggers

namespace {

// \s must cover every Unicode space, not only the ASCII ones.
const QRegularExpression &markerExpression()
{
    // Needs at least one character between the braces: {{}} stays plain text, while {{ }} matches
    // with a blank name.
    static const QRegularExpression expression(QStringLiteral("\\{\\{\\s*([^}]+?)\\s*\\}\\}"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    return expression;
}

} // namespace

QStringList Snippet::placeholders() const
{
    QStringList names;
    if (!markerExpression().isValid())
        return names;
    auto matches = markerExpression().globalMatch(command);
    while (matches.hasNext()) {
        const QString name = TextBlanks::trim(matches.next().captured(1)).toString();
        if (!name.isEmpty() && !names.contains(name))
            names.append(name);
    }
    return names;
}

QString Snippet::filled(const QHash<QString, QString> &values) const
{
    if (!markerExpression().isValid())
        return command;
    QList<QRegularExpressionMatch> found;
    auto matches = markerExpression().globalMatch(command);
    while (matches.hasNext())
        found.append(matches.next());
    QString result = command;
    // From the last marker back, so the positions of the earlier ones stay valid.
    for (auto it = found.crbegin(); it != found.crend(); ++it) {
        const QString name = TextBlanks::trim(it->captured(1)).toString();
        // A name without a value yields an empty string, so "ls {{dir}}" becomes "ls " when dir is
        // missing.
        result.replace(it->capturedStart(0), it->capturedLength(0), values.value(name));
    }
    return result;
}

nlohmann::ordered_json Snippet::toJson() const
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["id"] = StoreCoding::uuidText(id);
    object["title"] = title.toStdString();
    object["command"] = command.toStdString();
    if (trigger)
        object["trigger"] = SnippetTriggers::rawValue(*trigger).toStdString();
    return object;
}

Snippet Snippet::fromJson(const nlohmann::ordered_json &object)
{
    using namespace StoreCoding;
    Snippet snippet;
    snippet.id = uuid(member(object, "id"));
    snippet.title = requireString(object, "title");
    snippet.command = requireString(object, "command");
    if (const Json *value = optionalMember(object, "trigger")) {
        snippet.trigger = SnippetTriggers::fromRawValue(string(*value));
        // fromRawValue gives no value for unknown text, which would otherwise look the same as an
        // absent trigger.
        if (!snippet.trigger)
            throw DecodeError("unknown trigger");
    }
    return snippet;
}

/*
 * Converts the text-improvement settings to and from their JSON record. The tone travels as text:
 * rawValue() writes it and toneFromRawValue() searches the same texts to read it back, so both
 * directions agree.
 */
#include "Features/Workflows/TextImprovementSettings.h"

using StoreCoding::Json;

const QList<TextImprovementSettings::TextTone> &TextImprovementSettings::allTones()
{
    static const QList<TextTone> tones = {TextTone::formal, TextTone::neutral, TextTone::casual};
    return tones;
}

QString TextImprovementSettings::rawValue(TextTone tone)
{
    switch (tone) {
    case TextTone::formal:
        return QStringLiteral("formal");
    case TextTone::neutral:
        return QStringLiteral("neutral");
    case TextTone::casual:
        return QStringLiteral("casual");
    }
    // Reached only by a value outside the enumeration, which yields a null string.
    return {};
}

// Tries each tone in allTones(), so a new tone must be added there as well as in rawValue() to be
// readable. The match is exact: "casual" is found, "Casual" is not.
std::optional<TextImprovementSettings::TextTone> TextImprovementSettings::toneFromRawValue(const QString &raw)
{
    for (const TextTone tone : allTones()) {
        if (rawValue(tone) == raw)
            return tone;
    }
    return std::nullopt;
}

TextImprovementSettings TextImprovementSettings::fromJson(const Json &json)
{
    TextImprovementSettings settings;
    settings.systemPrompt = StoreCoding::requireString(json, "systemPrompt");
    settings.customTerms = StoreCoding::strings(StoreCoding::member(json, "customTerms"));
    settings.context = StoreCoding::requireString(json, "context");
    settings.tone = StoreCoding::enumValue<TextTone>(StoreCoding::member(json, "tone"), toneFromRawValue);
    settings.customName = StoreCoding::requireString(json, "customName");
    return settings;
}

// Writes the same five keys that fromJson() demands; leaving one out here would make the saved
// record unreadable.
Json TextImprovementSettings::toJson() const
{
    Json json = Json::object();
    json["systemPrompt"] = StoreCoding::text(systemPrompt);
    json["customTerms"] = StoreCoding::textList(customTerms);
    json["context"] = StoreCoding::text(context);
    json["tone"] = StoreCoding::text(rawValue(tone));
    json["customName"] = StoreCoding::text(customName);
    return json;
}

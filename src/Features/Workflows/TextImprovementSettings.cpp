#include "Features/Workflows/TextImprovementSettings.h"

using SettingsCoding::Json;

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
    return {};
}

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
    settings.systemPrompt = SettingsCoding::requiredString(json, "systemPrompt");
    settings.customTerms = SettingsCoding::strings(SettingsCoding::required(json, "customTerms"));
    settings.context = SettingsCoding::requiredString(json, "context");
    settings.tone = SettingsCoding::enumValue<TextTone>(SettingsCoding::required(json, "tone"), toneFromRawValue);
    settings.customName = SettingsCoding::requiredString(json, "customName");
    return settings;
}

Json TextImprovementSettings::toJson() const
{
    Json json = Json::object();
    json["systemPrompt"] = SettingsCoding::text(systemPrompt);
    json["customTerms"] = SettingsCoding::textList(customTerms);
    json["context"] = SettingsCoding::text(context);
    json["tone"] = SettingsCoding::text(rawValue(tone));
    json["customName"] = SettingsCoding::text(customName);
    return json;
}

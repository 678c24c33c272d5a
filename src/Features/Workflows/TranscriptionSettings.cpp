#include "Features/Workflows/TranscriptionSettings.h"

using SettingsCoding::Json;

TranscriptionSettings TranscriptionSettings::fromJson(const Json &json)
{
    TranscriptionSettings settings;
    settings.language = SettingsCoding::requiredString(json, "language");
    return settings;
}

Json TranscriptionSettings::toJson() const
{
    Json json = Json::object();
    json["language"] = SettingsCoding::text(language);
    return json;
}

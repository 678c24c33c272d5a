/*
 * Reads and writes the one-key transcription record. The member's default "de" never stands in for
 * a missing key, because fromJson() demands it.
 */
#include "Features/Workflows/TranscriptionSettings.h"

using StoreCoding::Json;

TranscriptionSettings TranscriptionSettings::fromJson(const Json &json)
{
    TranscriptionSettings settings;
    settings.language = StoreCoding::requireString(json, "language");
    return settings;
}

Json TranscriptionSettings::toJson() const
{
    Json json = Json::object();
    json["language"] = StoreCoding::text(language);
    return json;
}

/*
 * Converts the settings to and from JSON and picks the profile in force. fromJson starts from
 * default settings and overwrites only what the JSON holds, so data that lacks a member still
 * loads. toJson writes the same nine members, so a new setting has to be added to both under the
 * same key.
 */
#include "Features/Workflows/AppSettings.h"

using StoreCoding::Json;

// The chosen id may name no profile, as neither loading nor choosing checks it. With profiles a
// and b and "c" chosen, the result is a; with an empty list it is the first built-in. If an id
// occurs twice, the first match wins.
PromptProfile AppSettings::activeProfile() const
{
    for (const PromptProfile &profile : promptProfiles) {
        if (profile.id == selectedProfileID)
            return profile;
    }
    if (!promptProfiles.isEmpty())
        return promptProfiles.first();
    return PromptProfile::defaults().first();
}

AppSettings AppSettings::fromJson(const Json &json)
{
    using namespace StoreCoding;
    AppSettings settings;
    if (const Json *value = optionalMember(json, "hotkeyMode"))
        settings.hotkeyMode = enumValue<HotkeyMode>(*value, HotkeyModes::fromRawValue);
    if (const Json *value = optionalMember(json, "hasSeenOnboarding"))
        settings.hasSeenOnboarding = boolean(*value);
    if (const Json *value = optionalMember(json, "secureLocalModeEnabled"))
        settings.secureLocalModeEnabled = boolean(*value);
    if (const Json *value = optionalMember(json, "selectedLocalTranscriptionModelName"))
        settings.selectedLocalTranscriptionModelName = string(*value);
    if (const Json *value = optionalMember(json, "hasAutoSelectedFastLocalModel"))
        settings.hasAutoSelectedFastLocalModel = boolean(*value);
    if (const Json *value = optionalMember(json, "soundFeedbackEnabled"))
        settings.soundFeedbackEnabled = boolean(*value);
    if (const Json *value = optionalMember(json, "promptProfiles")) {
        // An emptied list would leave the rewrite workflow without any style: the built-ins return.
        QList<PromptProfile> profiles = promptProfilesFromJson(*value);
        if (!profiles.isEmpty())
            settings.promptProfiles = std::move(profiles);
    }
    // Taken as it is, even when no loaded profile has this id; activeProfile deals with that case.
    if (const Json *value = optionalMember(json, "selectedProfileID"))
        settings.selectedProfileID = string(*value);
    if (const Json *value = optionalMember(json, "liveTranscriptionEnabled"))
        settings.liveTranscriptionEnabled = boolean(*value);
    return settings;
}

Json AppSettings::toJson() const
{
    Json json = Json::object();
    // Stored as the mode's raw value, the form fromRawValue reads back.
    json["hotkeyMode"] = StoreCoding::text(HotkeyModes::rawValue(hotkeyMode));
    json["hasSeenOnboarding"] = hasSeenOnboarding;
    json["secureLocalModeEnabled"] = secureLocalModeEnabled;
    json["selectedLocalTranscriptionModelName"] = StoreCoding::text(selectedLocalTranscriptionModelName);
    json["hasAutoSelectedFastLocalModel"] = hasAutoSelectedFastLocalModel;
    json["soundFeedbackEnabled"] = soundFeedbackEnabled;
    json["promptProfiles"] = promptProfilesToJson(promptProfiles);
    json["selectedProfileID"] = StoreCoding::text(selectedProfileID);
    json["liveTranscriptionEnabled"] = liveTranscriptionEnabled;
    return json;
}

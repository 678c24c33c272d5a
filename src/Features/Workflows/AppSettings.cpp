#include "Features/Workflows/AppSettings.h"

using SettingsCoding::Json;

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
    using namespace SettingsCoding;
    AppSettings settings;
    if (const Json *value = present(json, "hotkeyMode"))
        settings.hotkeyMode = enumValue<HotkeyMode>(*value, HotkeyModes::fromRawValue);
    if (const Json *value = present(json, "hasSeenOnboarding"))
        settings.hasSeenOnboarding = boolean(*value);
    if (const Json *value = present(json, "secureLocalModeEnabled"))
        settings.secureLocalModeEnabled = boolean(*value);
    if (const Json *value = present(json, "selectedLocalTranscriptionModelName"))
        settings.selectedLocalTranscriptionModelName = string(*value);
    if (const Json *value = present(json, "hasAutoSelectedFastLocalModel"))
        settings.hasAutoSelectedFastLocalModel = boolean(*value);
    if (const Json *value = present(json, "soundFeedbackEnabled"))
        settings.soundFeedbackEnabled = boolean(*value);
    if (const Json *value = present(json, "promptProfiles")) {
        // An emptied list would leave the rewrite workflow without any style: the built-ins return.
        QList<PromptProfile> profiles = promptProfilesFromJson(*value);
        if (!profiles.isEmpty())
            settings.promptProfiles = std::move(profiles);
    }
    if (const Json *value = present(json, "selectedProfileID"))
        settings.selectedProfileID = string(*value);
    if (const Json *value = present(json, "liveTranscriptionEnabled"))
        settings.liveTranscriptionEnabled = boolean(*value);
    return settings;
}

Json AppSettings::toJson() const
{
    Json json = Json::object();
    json["hotkeyMode"] = SettingsCoding::text(HotkeyModes::rawValue(hotkeyMode));
    json["hasSeenOnboarding"] = hasSeenOnboarding;
    json["secureLocalModeEnabled"] = secureLocalModeEnabled;
    json["selectedLocalTranscriptionModelName"] = SettingsCoding::text(selectedLocalTranscriptionModelName);
    json["hasAutoSelectedFastLocalModel"] = hasAutoSelectedFastLocalModel;
    json["soundFeedbackEnabled"] = soundFeedbackEnabled;
    json["promptProfiles"] = promptProfilesToJson(promptProfiles);
    json["selectedProfileID"] = SettingsCoding::text(selectedProfileID);
    json["liveTranscriptionEnabled"] = liveTranscriptionEnabled;
    return json;
}

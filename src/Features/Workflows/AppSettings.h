#pragma once

#include "Features/Workflows/HotkeyMode.h"
#include "Features/Workflows/PromptProfile.h"
#include "Services/StoreCoding.h"

#include <QList>
#include <QString>

// Section "app" of settings.json: the general dictation settings.
struct AppSettings {
    HotkeyMode hotkeyMode = HotkeyMode::hold;
    bool hasSeenOnboarding = false;
    // Transcription on this computer only; the three rewrite workflows are then unavailable.
    bool secureLocalModeEnabled = false;
    QString selectedLocalTranscriptionModelName = QStringLiteral("openai_whisper-small_216MB");
    // The one-time switch away from a slow large on-device model has been made.
    bool hasAutoSelectedFastLocalModel = false;
    bool soundFeedbackEnabled = true;
    // The text-improvement styles in the order they are offered.
    QList<PromptProfile> promptProfiles = PromptProfile::defaults();
    QString selectedProfileID = QStringLiteral("nachricht");
    // localTranscription runs as live transcription.
    bool liveTranscriptionEnabled = false;

    bool operator==(const AppSettings &) const = default;

    // The profile named by selectedProfileID, else the first of the list, else the first built-in.
    PromptProfile activeProfile() const;

    // Lenient: a missing or null key takes its default, and so does an empty profile list; a key
    // of the wrong type or an unknown hotkey mode fails the record. Throws StoreCoding::DecodeError.
    static AppSettings fromJson(const StoreCoding::Json &json);
    StoreCoding::Json toJson() const;
};

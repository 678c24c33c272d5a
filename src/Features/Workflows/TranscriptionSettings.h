#pragma once

#include "Features/Workflows/SettingsCoding.h"

#include <QString>

// Section "transcription" of settings.json.
struct TranscriptionSettings {
    // Language code for both transcription backends; empty means automatic detection.
    QString language = QStringLiteral("de");

    bool operator==(const TranscriptionSettings &) const = default;

    // Strict: "language" required. Throws SettingsCoding::DecodeError.
    static TranscriptionSettings fromJson(const SettingsCoding::Json &json);
    SettingsCoding::Json toJson() const;
};

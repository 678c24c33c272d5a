#pragma once

#include "Services/StoreCoding.h"

#include <QString>

// Section "transcription" of settings.json.
struct TranscriptionSettings {
    // Language code for both transcription backends; empty means automatic detection.
    QString language = QStringLiteral("de");

    bool operator==(const TranscriptionSettings &) const = default;

    // Strict: "language" required. Throws StoreCoding::DecodeError.
    static TranscriptionSettings fromJson(const StoreCoding::Json &json);
    StoreCoding::Json toJson() const;
};

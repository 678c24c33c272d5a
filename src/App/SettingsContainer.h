#pragma once

#include "Features/Workflows/AppSettings.h"
#include "Features/Workflows/DampfAblassenSettings.h"
#include "Features/Workflows/EmojiTextSettings.h"
#include "Features/Workflows/TextImprovementSettings.h"
#include "Features/Workflows/TranscriptionSettings.h"

#include <QByteArray>

#include <optional>

// The top-level object of settings.json: one section per dictation settings record. Any section
// may be missing or null (an older version or a hand edit leaves a file with only some of them),
// and each missing one takes its record's defaults while the others are kept. Unknown keys are
// ignored.
struct SettingsContainer {
    std::optional<AppSettings> app;
    TranscriptionSettings transcription;
    TextImprovementSettings textImprovement;
    std::optional<DampfAblassenSettings> dampfAblassen;
    std::optional<EmojiTextSettings> emojiText;

    bool operator==(const SettingsContainer &) const = default;

    // None when the bytes are not JSON, not an object, or any present section fails its record's
    // rules.
    static std::optional<SettingsContainer> decode(const QByteArray &bytes);
    // Compact JSON with the sections and fields in declaration order; none when encoding fails.
    std::optional<QByteArray> encode() const;
};

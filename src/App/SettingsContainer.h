#pragma once

#include "Features/Workflows/AppSettings.h"
#include "Features/Workflows/DampfAblassenSettings.h"
#include "Features/Workflows/EmojiTextSettings.h"
#include "Features/Workflows/TextImprovementSettings.h"
#include "Features/Workflows/TranscriptionSettings.h"

#include <QByteArray>
#include <QStringList>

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
    // What a damaged file still holds, read member by member: a member of the wrong type, an
    // unknown value or a required member that is missing takes its default and the rest of its
    // section is kept; of a file cut off in the middle, every member read whole before the cut is
    // kept. Never fails.
    struct Recovery;
    static Recovery recover(const QByteArray &bytes);

    // Compact JSON with the sections and fields in declaration order; none when encoding fails.
    std::optional<QByteArray> encode() const;
};

struct SettingsContainer::Recovery {
    SettingsContainer container;
    // Anything was not as written: not JSON, cut off, or a member taken at its default.
    bool damaged = false;
    // The file ends before its JSON does (or holds something after it).
    bool cutOff = false;
    // The settings that took their defaults, by the names the settings pages give them, in the
    // order of the file; "Alle Einstellungen" when nothing could be read.
    QStringList reset;
};

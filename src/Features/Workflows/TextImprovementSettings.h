#pragma once

#include "Services/StoreCoding.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Section "textImprovement" of settings.json: the rewrite settings, and the custom terms that
// every recording workflow hands to transcription.
struct TextImprovementSettings {
    // Kept in the file and offered in the settings, though no built prompt reads it.
    enum class TextTone { formal, neutral, casual };

    // The user's own prompt; the text-improvement workflow gets the active profile's prompt in its
    // place, and an empty prompt stands for the default one.
    QString systemPrompt;
    QStringList customTerms;
    // Extra context appended to the default rewrite prompt.
    QString context;
    TextTone tone = TextTone::neutral;
    // The user's name for the workflow; empty or blanks only means the built-in name.
    QString customName;

    bool operator==(const TextImprovementSettings &) const = default;

    static const QList<TextTone> &allTones();
    static QString rawValue(TextTone tone);
    static std::optional<TextTone> toneFromRawValue(const QString &raw);

    // Strict: all five keys required, "tone" one of its raw values. Throws StoreCoding::DecodeError.
    static TextImprovementSettings fromJson(const StoreCoding::Json &json);
    StoreCoding::Json toJson() const;
};

#pragma once

#include "Services/StoreCoding.h"

#include <QList>
#include <QString>

#include <optional>

// Section "emojiText" of settings.json.
struct EmojiTextSettings {
    // How many emojis the emoji workflow adds.
    enum class EmojiDensity { wenig, mittel, viel };

    EmojiDensity emojiDensity = EmojiDensity::mittel;
    // The user's name for the workflow; empty or blanks only means the built-in name.
    QString customName;

    bool operator==(const EmojiTextSettings &) const = default;

    static const QList<EmojiDensity> &allDensities();
    static QString rawValue(EmojiDensity density);
    static std::optional<EmojiDensity> densityFromRawValue(const QString &raw);

    // Strict: both keys required. Throws StoreCoding::DecodeError.
    static EmojiTextSettings fromJson(const StoreCoding::Json &json);
    StoreCoding::Json toJson() const;
};

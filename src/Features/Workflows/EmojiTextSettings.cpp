/*
 * Converts the emoji settings to and from JSON, storing the density as a word instead of a number.
 * One list and one switch serve both directions: writing uses the switch, reading searches the
 * list through it.
 */
#include "Features/Workflows/EmojiTextSettings.h"

using StoreCoding::Json;

const QList<EmojiTextSettings::EmojiDensity> &EmojiTextSettings::allDensities()
{
    static const QList<EmojiDensity> densities = {EmojiDensity::wenig, EmojiDensity::mittel, EmojiDensity::viel};
    return densities;
}

QString EmojiTextSettings::rawValue(EmojiDensity density)
{
    switch (density) {
    case EmojiDensity::wenig:
        return QStringLiteral("wenig");
    case EmojiDensity::mittel:
        return QStringLiteral("mittel");
    case EmojiDensity::viel:
        return QStringLiteral("viel");
    }
    // Reached only by a value outside the three enumerators; yields a null string.
    return {};
}

std::optional<EmojiTextSettings::EmojiDensity> EmojiTextSettings::densityFromRawValue(const QString &raw)
{
    // A density absent from allDensities() could be written but not read back. The match is exact:
    // "viel" is found third, "Viel" gives nullopt.
    for (const EmojiDensity density : allDensities()) {
        if (rawValue(density) == raw)
            return density;
    }
    return std::nullopt;
}

EmojiTextSettings EmojiTextSettings::fromJson(const Json &json)
{
    EmojiTextSettings settings;
    settings.emojiDensity =
        StoreCoding::enumValue<EmojiDensity>(StoreCoding::member(json, "emojiDensity"), densityFromRawValue);
    settings.customName = StoreCoding::requireString(json, "customName");
    return settings;
}

Json EmojiTextSettings::toJson() const
{
    Json json = Json::object();
    json["emojiDensity"] = StoreCoding::text(rawValue(emojiDensity));
    json["customName"] = StoreCoding::text(customName);
    return json;
}

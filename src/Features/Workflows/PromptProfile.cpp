/*
 * Holds the built-in rewrite styles and converts single profiles and whole lists to and from JSON.
 * The list functions delegate each element to the profile's own conversion and keep the order,
 * which matters because the first profile serves as a fallback elsewhere. A decoding error in an
 * element passes straight through the list reader, so no partial list is returned.
 */
#include "Features/Workflows/PromptProfile.h"

using StoreCoding::Json;

// The entries are filled by position (id, name, icon, prompt, smart), so reordering the struct's
// members would put values in the wrong place. RewritePrompts::defaultPrompt() takes the first
// entry, so moving another style to the front changes the default prompt too. The ids are what a
// stored selection refers to: renaming one leaves existing selections pointing at nothing. Only
// "aktion" sets smart.
QList<PromptProfile> PromptProfile::defaults()
{
    // The "nachricht" prompt doubles as the chat client's default rewrite prompt.
    return {
        {QStringLiteral("nachricht"), QStringLiteral("Nachricht"), QStringLiteral("text.bubble"),
         QString::fromUtf8(
             R"~(Transkribiere meine Sprache nicht wortwörtlich. Verstehe zuerst den Inhalt und formuliere daraus eine grammatikalisch korrekte, natürliche und gut lesbare deutsche Nachricht. Korrigiere Satzbau, Grammatik, Rechtschreibung und Zeichensetzung. Entferne unnötige Füllwörter und Wiederholungen. Der Sinn meiner Aussage muss gleich bleiben. Gib ausschließlich den fertigen Text aus, ohne Erklärung, ohne Überschrift und ohne Alternativen.)~"),
         false},
        {QStringLiteral("aktion"), QStringLiteral("Aktion"), QStringLiteral("wand.and.rays"),
         QString::fromUtf8(
             R"~(Behandle meine gesprochene Eingabe als Anweisung, nicht als Text zum Abtippen. Verstehe die Absicht und führe sie aus: Liefere das fertige, einsatzbereite Ergebnis auf Deutsch. Beispiele: "Antworte X, dass …" → schreibe die vollständige Nachricht oder E-Mail mit Anrede und Gruß. "Fasse zusammen …" → liefere die Zusammenfassung. "Mach eine Liste …" → liefere die Liste. Stelle keine Rückfragen. Gib ausschließlich das fertige Ergebnis aus, ohne Erklärung und ohne Einleitung.)~"),
         true},
        {QStringLiteral("email"), QStringLiteral("E-Mail formell"), QStringLiteral("envelope"),
         QString::fromUtf8(
             R"~(Formuliere aus meiner gesprochenen Eingabe eine professionelle, höfliche deutsche E-Mail. Verwende eine passende Anrede und Grußformel, einen klaren Aufbau und fehlerfreie Grammatik, Rechtschreibung und Zeichensetzung. Bleibe sachlich und freundlich. Gib ausschließlich den fertigen E-Mail-Text aus, ohne Betreffzeile, ohne Erklärung und ohne Alternativen.)~"),
         false},
        {QStringLiteral("whatsapp"), QStringLiteral("WhatsApp"), QStringLiteral("message"),
         QString::fromUtf8(
             R"~(Formuliere aus meiner Eingabe eine kurze, lockere und natürliche Nachricht wie für WhatsApp. Nutze die Du-Form, freundlich und knapp, mit korrekter Rechtschreibung und passenden Satzzeichen. Ein passendes Emoji ist erlaubt, aber sparsam. Gib ausschließlich die fertige Nachricht aus.)~"),
         false},
        {QStringLiteral("stichpunkte"), QStringLiteral("Stichpunkte"), QStringLiteral("list.bullet"),
         QString::fromUtf8(
             R"~(Fasse meine gesprochene Eingabe in klaren, knappen deutschen Stichpunkten zusammen. Jeder Punkt steht in einer eigenen Zeile und beginnt mit "- ". Nur das Wesentliche, korrekte Rechtschreibung. Gib ausschließlich die Stichpunkte aus, ohne Einleitung und ohne Erklärung.)~"),
         false},
    };
}

PromptProfile PromptProfile::fromJson(const Json &json)
{
    // The member initializers supply the fallbacks here: whatever is not assigned below keeps
    // "text.bubble" and false.
    PromptProfile profile;
    profile.id = StoreCoding::requireString(json, "id");
    profile.name = StoreCoding::requireString(json, "name");
    // A null pointer means there is nothing to read; a member that is found still has to decode as
    // a string.
    if (const Json *icon = StoreCoding::optionalMember(json, "icon"))
        profile.icon = StoreCoding::string(*icon);
    profile.prompt = StoreCoding::requireString(json, "prompt");
    if (const Json *smart = StoreCoding::optionalMember(json, "smart"))
        profile.smart = StoreCoding::boolean(*smart);
    return profile;
}

Json PromptProfile::toJson() const
{
    // All five keys are written, even where icon and smart equal their defaults, so a later change
    // of those defaults leaves stored profiles as they were.
    Json json = Json::object();
    json["id"] = StoreCoding::text(id);
    json["name"] = StoreCoding::text(name);
    json["icon"] = StoreCoding::text(icon);
    json["prompt"] = StoreCoding::text(prompt);
    json["smart"] = smart;
    return json;
}

QList<PromptProfile> promptProfilesFromJson(const Json &json)
{
    // Checked before the loop, because iterating a JSON null would simply yield no elements and
    // pass for an empty list, and iterating an object would visit its values.
    if (!json.is_array())
        throw StoreCoding::DecodeError("promptProfiles is not an array");
    QList<PromptProfile> profiles;
    // The JSON size is unsigned while QList counts in signed qsizetype, hence the cast.
    profiles.reserve(qsizetype(json.size()));
    for (const Json &element : json)
        profiles.append(PromptProfile::fromJson(element));
    return profiles;
}

Json promptProfilesToJson(const QList<PromptProfile> &profiles)
{
    // Starting from an explicit array makes an empty list come out as [] and not as null, which
    // promptProfilesFromJson() would reject.
    Json array = Json::array();
    for (const PromptProfile &profile : profiles)
        array.push_back(profile.toJson());
    return array;
}

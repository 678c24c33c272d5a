/*
 * Supplies the built-in prompt of this rewrite and converts its settings to and from JSON. Reading
 * and writing use the same two keys, so a key renamed in one function has to be renamed in the
 * other.
 */
#include "Features/Workflows/DampfAblassenSettings.h"

using StoreCoding::Json;

QString DampfAblassenSettings::defaultSystemPrompt()
{
    // The literal holds umlauts as UTF-8 bytes, hence the explicit decoding.
    return QString::fromUtf8(
        R"~(Du erhältst ein emotional gesprochenes Transkript. Erkenne zuerst das eigentliche Ziel, Anliegen und den wahren Frust der Person. Formuliere daraus eine klare, respektvolle und wirksame Nachricht, mit der die Person ihr Ziel eher erreicht. Bewahre relevante Fakten, konkrete Probleme, Grenzen, Erwartungen und die nötige Dringlichkeit. Entferne Beleidigungen, Drohungen, Sarkasmus, Unterstellungen und unnötige Eskalation. Wenn mehrere Vorwürfe genannt werden, verdichte sie auf die entscheidenden Kernpunkte. Der Ton soll ruhig, menschlich, bestimmt und lösungsorientiert sein. Gib NUR die fertige Nachricht zurück.)~");
}

DampfAblassenSettings DampfAblassenSettings::fromJson(const Json &json)
{
    // Begins with the built-in prompt, yet both members are overwritten below: the default never
    // stands in for a key that is absent.
    DampfAblassenSettings settings;
    settings.systemPrompt = StoreCoding::requireString(json, "systemPrompt");
    settings.customName = StoreCoding::requireString(json, "customName");
    return settings;
}

Json DampfAblassenSettings::toJson() const
{
    Json json = Json::object();
    json["systemPrompt"] = StoreCoding::text(systemPrompt);
    json["customName"] = StoreCoding::text(customName);
    return json;
}

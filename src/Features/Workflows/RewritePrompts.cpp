/*
 * Assembles the German system prompts for the text improvement and the emoji rewrite from fixed
 * sentences and the user's settings. Optional parts are appended only when they are not empty, so
 * no heading is left without content.
 */
#include "Features/Workflows/RewritePrompts.h"

#include "Features/Workflows/PromptProfile.h"

namespace {

QString termsSentence(const QStringList &terms)
{
    // Opens with a blank line to stand apart from the prompt before it; the terms "Qt" and "JSON"
    // end it as "werden: Qt, JSON".
    return QStringLiteral("\n\nWichtig: Diese Eigennamen und Fachbegriffe muessen exakt so geschrieben werden: ") +
           terms.join(QStringLiteral(", "));
}

} // namespace

namespace RewritePrompts {

QString defaultPrompt()
{
    // Builds the whole list and copies one prompt out before the temporary list is destroyed.
    return PromptProfile::defaults().first().prompt;
}

QString buildSystemPrompt(const TextImprovementSettings &settings)
{
    // A prompt of the user's own returns early, so the settings' context is left out on this path.
    if (!settings.systemPrompt.isEmpty()) {
        QString prompt = settings.systemPrompt;
        if (!settings.customTerms.isEmpty())
            prompt += termsSentence(settings.customTerms);
        return prompt;
    }
    QString prompt = defaultPrompt();
    if (!settings.customTerms.isEmpty())
        prompt += termsSentence(settings.customTerms);
    // The context comes last: with the term "Qt" and the context "Support", the result is default
    // prompt, terms sentence, then "Kontext: Support".
    if (!settings.context.isEmpty())
        prompt += QStringLiteral("\n\nKontext: ") + settings.context;
    return prompt;
}

QString buildEmojiSystemPrompt(EmojiTextSettings::EmojiDensity density)
{
    QString sentence;
    switch (density) {
    case EmojiTextSettings::EmojiDensity::wenig:
        sentence = QStringLiteral("Setze nur vereinzelt Emojis ein, maximal 1-2 pro Absatz.");
        break;
    case EmojiTextSettings::EmojiDensity::mittel:
        sentence = QStringLiteral("Setze regelmaessig passende Emojis ein, etwa alle 1-2 Saetze.");
        break;
    case EmojiTextSettings::EmojiDensity::viel:
        sentence = QStringLiteral("Setze grosszuegig Emojis ein, gerne mehrere pro Satz.");
        break;
    }
    // The surrounding parts bring the separating spaces, so the density sentences must neither
    // begin nor end with one.
    return QStringLiteral("Du erhaeltst ein gesprochenes Transkript. Gib den Text moeglichst originalgetreu "
                          "zurueck, aber fuege passende Emojis ein. ") +
           sentence +
           QStringLiteral(" Korrigiere offensichtliche Sprach- und Grammatikfehler. Behalte den Stil und die "
                          "Bedeutung bei. Gib NUR den Text mit Emojis zurueck, keine Erklaerungen.");
}

} // namespace RewritePrompts

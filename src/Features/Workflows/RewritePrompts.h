#pragma once

#include "Features/Workflows/EmojiTextSettings.h"
#include "Features/Workflows/TextImprovementSettings.h"

#include <QString>

// The system prompts of the rewrite workflows.
namespace RewritePrompts {

// The prompt the text improvement uses when the settings bring none of their own (the "nachricht"
// profile's prompt).
QString defaultPrompt();

// The settings' own prompt when it is not empty (blanks count as a prompt), else the default prompt
// followed by the settings' context; in both cases the terms sentence when there are terms. The
// tone is not consulted.
QString buildSystemPrompt(const TextImprovementSettings &settings);

// The emoji rewrite's prompt for that density.
QString buildEmojiSystemPrompt(EmojiTextSettings::EmojiDensity density);

} // namespace RewritePrompts

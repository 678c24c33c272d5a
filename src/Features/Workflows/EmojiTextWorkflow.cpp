/*
 * Joins the emoji settings to the base class's rewrite run, which receives the terms, language and
 * recorder.
 */
#include "Features/Workflows/EmojiTextWorkflow.h"

#include "Features/Workflows/RewritePrompts.h"

EmojiTextWorkflow::EmojiTextWorkflow(EmojiTextSettings settings, QStringList customTerms, QString language,
                                     std::unique_ptr<AudioRecording> recorder)
    : RewriteWorkflow(WorkflowType::emojiText, std::move(customTerms), std::move(language), std::move(recorder))
    , m_settings(std::move(settings))
{}

RewriteWorkflow::Rewrite EmojiTextWorkflow::rewrite() const
{
    // The prompt is built from the density on each call; the custom terms are not part of it.
    return {QStringLiteral("Emojis werden eingefügt ..."),
            RewritePrompts::buildEmojiSystemPrompt(m_settings.emojiDensity), RewriteModel::fastEdit, 0.3, true};
}

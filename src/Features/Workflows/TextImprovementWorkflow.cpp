#include "Features/Workflows/TextImprovementWorkflow.h"

#include "Features/Workflows/RewritePrompts.h"

TextImprovementWorkflow::TextImprovementWorkflow(TextImprovementSettings settings, QString language,
                                                 RewriteModel model, std::unique_ptr<AudioRecording> recorder)
    : RewriteWorkflow(WorkflowType::textImprover, settings.customTerms, std::move(language), std::move(recorder))
    , m_settings(std::move(settings))
    , m_model(model)
{}

RewriteWorkflow::Rewrite TextImprovementWorkflow::rewrite() const
{
    // The profile prompts ask for finished text only, so a marker in the answer is the user's text.
    return {QStringLiteral("Text wird verbessert ..."), RewritePrompts::buildSystemPrompt(m_settings), m_model, 0.3,
            false};
}

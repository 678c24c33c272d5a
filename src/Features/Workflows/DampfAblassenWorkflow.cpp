/*
 * Binds the base class's rewrite run to this workflow's settings: the custom terms, language and
 * recorder go to the base, and only the settings stay here.
 */
#include "Features/Workflows/DampfAblassenWorkflow.h"

DampfAblassenWorkflow::DampfAblassenWorkflow(DampfAblassenSettings settings, QStringList customTerms,
                                             QString language, std::unique_ptr<AudioRecording> recorder)
    : RewriteWorkflow(WorkflowType::dampfAblassen, std::move(customTerms), std::move(language), std::move(recorder))
    , m_settings(std::move(settings))
{}

RewriteWorkflow::Rewrite DampfAblassenWorkflow::rewrite() const
{
    // The stored prompt is passed on unchanged, without the custom terms.
    return {QStringLiteral("Wird umformuliert ..."), m_settings.systemPrompt, RewriteModel::rageMode, 0.4, true};
}

#pragma once

#include "Features/Workflows/RewriteWorkflow.h"
#include "Features/Workflows/TextImprovementSettings.h"

// Turns the dictation into finished text in the style of the active prompt profile. The owner
// passes the settings with the profile's prompt as `systemPrompt`, and the model its `smart` flag
// chooses.
class TextImprovementWorkflow : public RewriteWorkflow {
    Q_OBJECT
public:
    TextImprovementWorkflow(TextImprovementSettings settings, QString language, RewriteModel model,
                            std::unique_ptr<AudioRecording> recorder);

    const TextImprovementSettings &settings() const { return m_settings; }
    RewriteModel model() const { return m_model; }

protected:
    Rewrite rewrite() const override;

private:
    const TextImprovementSettings m_settings;
    const RewriteModel m_model;
};

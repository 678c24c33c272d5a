#pragma once

#include "Features/Workflows/DampfAblassenSettings.h"
#include "Features/Workflows/RewriteWorkflow.h"

// Turns an upset dictation into a calm, respectful and effective message.
class DampfAblassenWorkflow : public RewriteWorkflow {
    Q_OBJECT
public:
    DampfAblassenWorkflow(DampfAblassenSettings settings, QStringList customTerms, QString language,
                          std::unique_ptr<AudioRecording> recorder);

    const DampfAblassenSettings &settings() const { return m_settings; }

protected:
    Rewrite rewrite() const override;

private:
    const DampfAblassenSettings m_settings;
};

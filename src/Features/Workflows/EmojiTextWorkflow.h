#pragma once

#include "Features/Workflows/EmojiTextSettings.h"
#include "Features/Workflows/RewriteWorkflow.h"

// Keeps the dictated text and adds emojis at the chosen density.
class EmojiTextWorkflow : public RewriteWorkflow {
    Q_OBJECT
public:
    EmojiTextWorkflow(EmojiTextSettings settings, QStringList customTerms, QString language,
                      std::unique_ptr<AudioRecording> recorder);

    const EmojiTextSettings &settings() const { return m_settings; }

protected:
    Rewrite rewrite() const override;

private:
    const EmojiTextSettings m_settings;
};

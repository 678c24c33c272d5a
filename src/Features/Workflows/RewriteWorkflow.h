#pragma once

#include "Features/Workflows/RecordingWorkflow.h"
#include "Services/RewriteModel.h"

#include <QStringList>

// What the three rewrite workflows share: record, transcribe online, check the transcript, rewrite
// it with a chat model, hand the text out. Each subclass gives its prompt, model, temperature,
// running text and whether the no-speech marker of the model counts as an error.
class RewriteWorkflow : public RecordingWorkflow {
    Q_OBJECT
public:
    // What a rewrite prompt asks the model to answer when it finds no speech in the transcript.
    static constexpr auto noSpeechMarker = "KEINE_AUFNAHME_ERKANNT";

    const QString &language() const { return m_language; }

protected:
    RewriteWorkflow(WorkflowType type, QStringList customTerms, QString language,
                    std::unique_ptr<AudioRecording> recorder);

    struct Rewrite {
        QString runningText;
        QString systemPrompt;
        RewriteModel model = RewriteModel::fastEdit;
        double temperature = 0.3;
        bool noSpeechMarkerIsError = true;
    };
    virtual Rewrite rewrite() const = 0;

    QString processingStatus() const override;
    QCoro::Task<> process(Run run) override;

private:
    const QStringList m_customTerms;
    const QString m_language;
};

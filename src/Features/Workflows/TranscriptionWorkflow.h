#pragma once

#include "Features/Workflows/RecordingWorkflow.h"
#include "Logging/Logging.h"

#include <QStringList>

#include <functional>

// Plain dictation: record, transcribe (online or on this computer), reject what cannot be speech of
// that length, hand the text out.
class TranscriptionWorkflow : public RecordingWorkflow {
    Q_OBJECT
public:
    // The on-device transcriber: recording path, language, model name, the run's cancel token;
    // returns the transcript.
    using LocalTranscriber = std::function<QCoro::Task<QString>(QString path, QString language, QString modelName,
                                                                std::shared_ptr<CancelToken> cancel)>;

    // `type` is transcription or localTranscription.
    TranscriptionWorkflow(WorkflowType type, TranscriptionBackend backend, QStringList customTerms, QString language,
                          QString localModelName, std::unique_ptr<AudioRecording> recorder);

    TranscriptionBackend backend() const { return m_backend; }
    const QStringList &customTerms() const { return m_customTerms; }
    const QString &language() const { return m_language; }
    const QString &localModelName() const { return m_localModelName; }

    // The on-device transcriber; LocalTranscriptionService's until a test installs its own, and
    // again after an empty one.
    static void setLocalTranscriber(LocalTranscriber transcriber);

protected:
    QString processingStatus() const override;
    QCoro::Task<> process(Run run) override;

private:
    const TranscriptionBackend m_backend;
    const QStringList m_customTerms;
    const QString m_language;
    const QString m_localModelName;
};

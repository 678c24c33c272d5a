/*
 * Runs the processing half of a dictation that a chat model rewrites: the recording is transcribed
 * online, the transcript is checked, and then it is sent with the prompt, model and temperature
 * that the subclass returns from rewrite(). Without a failure a run ends in deliver(), in an error
 * phase, or quietly when it was cancelled during the transcription.
 */
#include "Features/Workflows/RewriteWorkflow.h"

#include "Services/CancelToken.h"
#include "Services/LLMService.h"
#include "Speech/TranscriptionQualityService.h"
#include "Speech/TranscriptionService.h"

RewriteWorkflow::RewriteWorkflow(WorkflowType type, QStringList customTerms, QString language,
                                 std::unique_ptr<AudioRecording> recorder)
    : RecordingWorkflow(type, std::move(recorder))
    , m_customTerms(std::move(customTerms))
    , m_language(std::move(language))
{}

QString RewriteWorkflow::processingStatus() const
{
    return QStringLiteral("Wird transkribiert ...");
}

QCoro::Task<> RewriteWorkflow::process(Run run)
{
    // Failures of either call become the error phase in RecordingWorkflow::runProcessing.
    const QString transcript =
        (co_await TranscriptionService::transcribe(run.recordingPath, termsFor(m_customTerms, run.duration),
                                                   m_language))
            .trimmed();
    if (TranscriptionQualityService::isLikelyArtifact(transcript, run.duration)) {
        setPhase(WorkflowPhase::error(QStringLiteral("Keine Aufnahme erkannt.")));
        co_return;
    }
    // Stopped during the upload: the transcript is not wanted, the phase stays as the stop left it.
    if (run.cancel->isCancelled())
        co_return;
    // Asked for only once the transcript has passed both checks, so a rejected or stopped run
    // never builds a prompt.
    const Rewrite plan = rewrite();
    setPhase(WorkflowPhase::running(plan.runningText));
    const QString answer =
        (co_await LLMService::complete(transcript, plan.systemPrompt, plan.model, plan.temperature, run.cancel))
            .trimmed();
    // The comparison is exact but works on the trimmed answer: a marker followed by a line break
    // still counts, while a marker inside a longer answer is delivered as text.
    if (plan.noSpeechMarkerIsError && answer == QLatin1String(noSpeechMarker)) {
        setPhase(WorkflowPhase::error(QStringLiteral("Keine Aufnahme erkannt.")));
        co_return;
    }
    deliver(answer);
}

/*
 * Turns a finished recording into text, through the online service or a replaceable on-device
 * transcriber, and shows the result or an error. process() brings both backends to one transcript,
 * then checks for cancellation, then whether the text is plausible for the length of the
 * recording. A QuorvaneError, including the one raised here for a stopped run, is caught in
 * process(), which logs a short kind and shows the description.
 */
#include "Features/Workflows/TranscriptionWorkflow.h"

#include "Services/CancelToken.h"
#include "Services/HttpClient.h"
#include "Speech/LocalTranscriptionService.h"
#include "Services/QuorvaneError.h"
#include "Speech/TranscriptionQualityService.h"
#include "Speech/TranscriptionService.h"

#include <QElapsedTimer>
#include <QNetworkReply>

#include <cmath>

namespace {

// The on-device speech service, unless a test put a transcriber of its own in its place.
QCoro::Task<QString> onDevice(QString path, QString language, QString modelName, std::shared_ptr<CancelToken> cancel)
{
    return LocalTranscriptionService::shared().transcribe(std::move(path), std::move(language), std::move(modelName),
                                                          std::move(cancel));
}

// One function object shared by all workflows of the process, created on first use. It is returned
// by reference so that setLocalTranscriber() can assign to it.
TranscriptionWorkflow::LocalTranscriber &localTranscriber()
{
    static TranscriptionWorkflow::LocalTranscriber instance = onDevice;
    return instance;
}

// Milliseconds, rounded half away from zero.
long milliseconds(qint64 nanoseconds)
{
    // 1,500,000 ns are 1.5 ms and give 2; 1,499,999 ns give 1.
    return long(std::llround(double(nanoseconds) / 1e6));
}

// The run was stopped while the transcript was awaited: it ends like a cancelled request.
class TranscriptionCancelled : public QuorvaneError {
public:
    QString description() const override
    {
        return HttpClient::transportText(QNetworkReply::OperationCanceledError, false);
    }
};

// Chooses the word for the log by the error's dynamic type, so the caller can pass a base-class
// reference.
const char *errorKind(const std::exception &error)
{
    if (const auto *transcription = dynamic_cast<const TranscriptionError *>(&error))
        return transcription->kindName();
    if (dynamic_cast<const TranscriptionCancelled *>(&error))
        return "cancelled";
    return "other";
}

} // namespace

// The backend is given apart from the type because the transcription type runs with either one;
// the backend alone decides the service and the status text.
TranscriptionWorkflow::TranscriptionWorkflow(WorkflowType type, TranscriptionBackend backend, QStringList customTerms,
                                             QString language, QString localModelName,
                                             std::unique_ptr<AudioRecording> recorder)
    : RecordingWorkflow(type, std::move(recorder))
    , m_backend(backend)
    , m_customTerms(std::move(customTerms))
    , m_language(std::move(language))
    , m_localModelName(std::move(localModelName))
{}

void TranscriptionWorkflow::setLocalTranscriber(LocalTranscriber transcriber)
{
    // Calling an empty std::function throws std::bad_function_call, so an empty argument is
    // replaced by the default before it is stored.
    localTranscriber() = transcriber ? std::move(transcriber) : TranscriptionWorkflow::LocalTranscriber(onDevice);
}

QString TranscriptionWorkflow::processingStatus() const
{
    return m_backend == TranscriptionBackend::local ? QStringLiteral("Wird lokal transkribiert ...")
                                                    : QStringLiteral("Wird transkribiert ...");
}

QCoro::Task<> TranscriptionWorkflow::process(Run run)
{
    // Covers the whole of process(), while sinceRequest starts just before the transcription call;
    // the success line logs both.
    QElapsedTimer sinceStart;
    sinceStart.start();
    const QStringList terms = termsFor(m_customTerms, run.duration);
    try {
        QElapsedTimer sinceRequest;
        sinceRequest.start();
        QString transcript;
        // The on-device call gets the run's cancel token but no custom terms. The online call gets
        // the terms but no token, so a stop during it is noticed only after it has returned.
        if (m_backend == TranscriptionBackend::local) {
            // Filled in the handler and thrown after it, so the outer catch receives the
            // cancellation in place of the engine's own error.
            std::optional<TranscriptionCancelled> cancelled;
            try {
                transcript = co_await localTranscriber()(run.recordingPath, m_language, m_localModelName, run.cancel);
            } catch (const QuorvaneError &) {
                // The engine stopped because the run was cancelled: it ends like any cancelled run.
                if (!run.cancel->isCancelled())
                    throw;
                cancelled.emplace();
            }
            if (cancelled)
                throw *cancelled;
        } else {
            transcript = co_await TranscriptionService::transcribe(run.recordingPath, terms, m_language);
        }
        // A transcript can still arrive after the run was stopped; without this test it would be
        // delivered.
        if (run.cancel->isCancelled())
            throw TranscriptionCancelled();
        // Both times are read before the artifact check, which therefore does not count in the
        // figures logged on success.
        const qint64 requestNs = sinceRequest.nsecsElapsed();
        const qint64 readyNs = sinceStart.nsecsElapsed();
        const QString trimmed = transcript.trimmed();
        // Judged on the trimmed text together with the recording's length. A rejected transcript
        // ends in an error phase and never reaches the output callback.
        if (TranscriptionQualityService::isLikelyArtifact(trimmed, run.duration)) {
            qCInfo(lcTranscription, "Transcription rejected short artifact after %ld ms",
                   milliseconds(sinceStart.nsecsElapsed()));
            setPhase(WorkflowPhase::error(QStringLiteral("Keine Aufnahme erkannt.")));
            co_return;
        }
        qCInfo(lcTranscription, "Transcription ready in %ld ms (request %ld ms)", milliseconds(readyNs),
               milliseconds(requestNs));
        deliver(trimmed);
    } catch (const QuorvaneError &error) {
        // The description may carry the server's words; the log keeps the kind only.
        qCWarning(lcTranscription, "Transcription failed after %ld ms: %s", milliseconds(sinceStart.nsecsElapsed()),
                  errorKind(error));
        // Other exception types are not caught here and leave process() for whoever awaits it.
        setPhase(WorkflowPhase::error(error.description()));
    }
}

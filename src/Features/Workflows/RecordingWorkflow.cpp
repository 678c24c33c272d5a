/*
 * Drives a recording from the microphone to the end of its processing. start() opens the recorder,
 * stop() either rejects the recording or hands it to beginProcessing(), and runProcessing() awaits
 * the subclass's process() and then deletes the file. Each run gets its own cancel token, through
 * which stop() and reset() reach a run in progress.
 */
#include "Features/Workflows/RecordingWorkflow.h"

#include "Speech/AudioRecording.h"
#include "Services/CancelToken.h"
#include "Services/QuorvaneError.h"

#include <QFile>

RecordingWorkflow::RecordingWorkflow(WorkflowType type, std::unique_ptr<AudioRecording> recorder)
    : Workflow(type)
    , m_recorder(std::move(recorder))
{
    Q_ASSERT(m_recorder);
}

RecordingWorkflow::~RecordingWorkflow() = default;

bool RecordingWorkflow::isRecording() const
{
    return m_recorder->isRecording();
}

// May be called again on the same workflow: the unique connection keeps repeated starts from
// stacking up calls of recorderFailed().
void RecordingWorkflow::start()
{
    // A recorder that fails while it records (the encoder refused the audio, the microphone went
    // away) ends the run there: a broken file is never sent. Queued, since the failure may be
    // reported from inside the recorder's own reading.
    connect(m_recorder.get(), &AudioRecording::errorMessageChanged, this, &RecordingWorkflow::recorderFailed,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    m_recorder->startRecording();
    setPhase(WorkflowPhase::running(QStringLiteral("Aufnahme läuft ...")));
    // A start that fails at once has to be shown here, since the queued recorderFailed() ignores a
    // recorder that is not recording.
    if (const std::optional<QString> &message = m_recorder->errorMessage())
        setPhase(WorkflowPhase::error(*message));
}

// Has two meanings: while recording it ends the recording and processes it; otherwise it cancels
// the current run and returns to idle.
void RecordingWorkflow::stop()
{
    if (m_recorder->isRecording()) {
        m_recorder->stopRecording();
        // Copied, so the text outlives whatever discardRecording() does to the recorder's message.
        if (const std::optional<QString> message = m_recorder->errorMessage()) {
            m_recorder->discardRecording();
            setPhase(WorkflowPhase::error(*message));
            return;
        }
        // 0.29 seconds is discarded here, 0.3 goes on to processing.
        if (m_recorder->lastRecordingDuration() < minimumRecordingSeconds) {
            m_recorder->discardRecording();
            setPhase(WorkflowPhase::error(QStringLiteral("Keine Aufnahme erkannt.")));
            return;
        }
        beginProcessing();
        return;
    }
    if (m_processing)
        m_processing->cancel();
    setPhase(WorkflowPhase::idle());
}

void RecordingWorkflow::recorderFailed()
{
    // The call is queued, so stop() or reset() may have ended the recording in the meantime; their
    // phase must not be overwritten.
    const std::optional<QString> message = m_recorder->errorMessage();
    if (!message || !m_recorder->isRecording())
        return;
    m_recorder->stopRecording();
    m_recorder->discardRecording();
    setPhase(WorkflowPhase::error(*message));
}

void RecordingWorkflow::reset()
{
    if (m_processing)
        m_processing->cancel();
    if (m_recorder->isRecording())
        m_recorder->stopRecording();
    m_recorder->discardRecording();
    setPhase(WorkflowPhase::idle());
}

QStringList RecordingWorkflow::termsFor(const QStringList &terms, double duration)
{
    // With terms given, 0.89 seconds yields an empty list and 0.9 the full one.
    return duration >= termsRecordingSeconds ? terms : QStringList();
}

void RecordingWorkflow::beginProcessing()
{
    const std::optional<QString> path = m_recorder->recordingPath();
    if (!path) {
        setPhase(WorkflowPhase::error(QStringLiteral("Keine Aufnahme vorhanden.")));
        return;
    }
    setPhase(WorkflowPhase::running(processingStatus()));
    m_processing = CancelToken::make();
    // Path and duration are copied into the run, which therefore does not need to ask the recorder
    // again.
    Run run{*path, m_recorder->lastRecordingDuration(), m_processing};
    // Ownership through shared_ptr keeps a superseded workflow alive until its run has ended.
    std::shared_ptr<Workflow> keepAlive = weak_from_this().lock();
    Q_ASSERT_X(keepAlive, "RecordingWorkflow", "workflows are created with std::make_shared");
    // The returned task is dropped on purpose: a QCoro coroutine starts at once and continues
    // without it.
    runProcessing(std::move(keepAlive), this, std::move(run));
}

// Static, with the owner as a parameter, because parameters live in the coroutine frame across
// suspensions, whereas a member coroutine would hold only a bare this.
QCoro::Task<> RecordingWorkflow::runProcessing(std::shared_ptr<Workflow> keepAlive, RecordingWorkflow *self, Run run)
{
    // Taken before run is moved into process(), as the path is still needed for the removal.
    const QString path = run.recordingPath;
    try {
        co_await self->process(std::move(run));
    } catch (const QuorvaneError &error) {
        self->setPhase(WorkflowPhase::error(error.description()));
    } catch (const std::exception &) {
        self->setPhase(WorkflowPhase::error(QStringLiteral("Unerwarteter Fehler bei der Verarbeitung.")));
    }
    // The recording is not needed once the run has ended; the upload may have removed it already.
    QFile::remove(path);
    // This may release the last owner and destroy self, so nothing after it may touch the
    // workflow.
    keepAlive.reset();
}

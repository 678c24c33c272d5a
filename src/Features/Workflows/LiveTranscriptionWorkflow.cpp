#include "Features/Workflows/LiveTranscriptionWorkflow.h"

#include "Services/ErrorText.h"
#include "Speech/LocalTranscriptionService.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStringList>
#include <QThread>

namespace {

// Ends a transcriber's stream in the background, keeping it alive until it has closed the
// microphone.
void stopInBackground(std::shared_ptr<LiveTranscriber> transcriber)
{
    if (!transcriber)
        return;
    LiveTranscriber *raw = transcriber.get();
    QCoro::connect(raw->stopStreaming(), raw, [keep = std::move(transcriber)] {});
}

} // namespace

LiveTranscriptionWorkflow::LiveTranscriptionWorkflow(QString modelName, QString language)
    : Workflow(WorkflowType::localTranscription)
    , m_modelName(std::move(modelName))
    , m_language(std::move(language))
{}

LiveTranscriptionWorkflow::~LiveTranscriptionWorkflow()
{
    // A workflow dropped while listening must not leave the microphone open.
    stopInBackground(std::move(m_transcriber));
}

QString LiveTranscriptionWorkflow::joinedText(const LiveTranscriber::State &state)
{
    QStringList texts;
    for (const LiveTranscriber::Segment &segment : state.confirmedSegments)
        texts.append(segment.text);
    for (const LiveTranscriber::Segment &segment : state.unconfirmedSegments)
        texts.append(segment.text);
    return texts.join(QLatin1Char(' '));
}

QString LiveTranscriptionWorkflow::tidiedText(const QString &joined)
{
    QString text;
    text.reserve(joined.size());
    for (qsizetype i = 0; i < joined.size(); ++i) {
        text.append(joined[i]);
        if (joined[i] == u' ' && i + 1 < joined.size() && joined[i + 1] == u' ')
            ++i;
    }
    return text.trimmed();
}

void LiveTranscriptionWorkflow::setLiveText(const QString &text)
{
    if (m_liveText == text)
        return;
    m_liveText = text;
    emit liveTextChanged();
}

void LiveTranscriptionWorkflow::start()
{
    if (m_recording)
        return;
    m_recording = true;
    ++m_run;
    setLiveText({});
    setPhase(WorkflowPhase::running(QStringLiteral("Höre zu …")));
    QCoro::connect(stream(m_run), this, [] {});
}

QCoro::Task<> LiveTranscriptionWorkflow::stream(quint64 run)
{
    QPointer<LiveTranscriptionWorkflow> self(this);
    const auto failed = [self, run](const std::exception_ptr &error) {
        // A failure after stop() or reset() belongs to a stream nobody listens to any more.
        if (!self || self->m_run != run || !self->m_recording)
            return;
        self->m_recording = false;
        self->setPhase(WorkflowPhase::error(QStringLiteral("Live-Mitschrift fehlgeschlagen: ") + errorText(error)));
    };

    const auto onState = [self, run](const LiveTranscriber::State &, const LiveTranscriber::State &now) {
        const QString text = tidiedText(joinedText(now));
        const auto apply = [self, run, text] {
            if (self && self->m_run == run)
                self->setLiveText(text);
        };
        // On the main thread the text lands at once, so the final pass of a stop is in the live
        // text before the stop reads it.
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            apply();
        else
            QMetaObject::invokeMethod(QCoreApplication::instance(), apply, Qt::QueuedConnection);
    };

    std::shared_ptr<LiveTranscriber> transcriber;
    try {
        transcriber = co_await LocalTranscriptionService::shared().makeLiveTranscriber(m_modelName, m_language,
                                                                                      onState);
    } catch (...) {
        failed(std::current_exception());
        co_return;
    }
    // Ready only after the dictation was stopped or abandoned (the model took its time to load):
    // it is stopped at once and never started, so the microphone is never opened for nobody.
    if (!self || self->m_run != run || !self->m_recording) {
        stopInBackground(std::move(transcriber));
        co_return;
    }
    m_transcriber = transcriber;
    try {
        co_await transcriber->startStreaming();
    } catch (...) {
        failed(std::current_exception());
    }
}

void LiveTranscriptionWorkflow::stop()
{
    if (!m_recording)
        return;
    m_recording = false;
    setPhase(WorkflowPhase::running(QStringLiteral("Verarbeite …")));
    QCoro::connect(finishStop(m_transcriber, m_run), this, [] {});
}

QCoro::Task<> LiveTranscriptionWorkflow::finishStop(std::shared_ptr<LiveTranscriber> transcriber, quint64 run)
{
    // The run that is processing keeps its workflow, so its text still reaches the owner.
    const std::shared_ptr<Workflow> keep = weak_from_this().lock();
    QPointer<LiveTranscriptionWorkflow> self(this);
    if (transcriber)
        co_await transcriber->stopStreaming();
    if (!self || m_run != run)
        co_return; // gone, or reset meanwhile
    const QString text = m_liveText.trimmed();
    if (text.isEmpty())
        setPhase(WorkflowPhase::error(QStringLiteral("Keine Aufnahme erkannt.")));
    else
        deliver(text);
}

void LiveTranscriptionWorkflow::reset()
{
    m_recording = false;
    ++m_run;
    stopInBackground(std::move(m_transcriber));
    m_transcriber.reset();
    setLiveText({});
    setPhase(WorkflowPhase::idle());
}

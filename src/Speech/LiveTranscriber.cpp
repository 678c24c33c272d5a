/*
 * Turns live audio into text by decoding a growing window again and again. Capture callbacks
 * append samples to m_window; the timer's tick either trims a silent window or starts a pass, and
 * confirmFrom moves settled segments into the state and cuts their audio off the front. At most
 * one pass runs at a time, guarded by m_passRunning. Stopping and failing both end in finish,
 * whose streamingEnded signal wakes the coroutine waiting in startStreaming.
 */
#include "Speech/LiveTranscriber.h"
#include "Speech/AudioRecording.h"

#include <QPointer>

#include <QCoro/QCoroSignal>

#include <algorithm>
#include <cmath>

namespace {

constexpr qsizetype kFrame = PcmCapture::sampleRate / 10; // 100 ms
// Speech must have paused this long before the last segment of a pass may be confirmed: until
// then the speaker may still be in the middle of it.
constexpr qsizetype kTrailingSilence = PcmCapture::sampleRate;
// Past this the window is cut at the last segment whatever the passes say, so that it stays
// inside the engine's 30 s window.
constexpr qsizetype kLongestWindow = 24 * PcmCapture::sampleRate;
// Silence kept before the window when nobody speaks: the first syllable's onset.
constexpr qsizetype kLeadIn = PcmCapture::sampleRate / 2;

} // namespace

LiveTranscriber::LiveTranscriber(std::shared_ptr<WhisperEngine> engine, QString language, Settings settings,
                                 StateCallback onState)
    : m_engine(std::move(engine))
    , m_language(std::move(language))
    , m_settings(settings)
    , m_onState(std::move(onState))
{
    m_passTimer.setInterval(m_settings.passIntervalMs);
    connect(&m_passTimer, &QTimer::timeout, this, &LiveTranscriber::tick);
}

LiveTranscriber::~LiveTranscriber()
{
    if (m_capture)
        m_capture->stop();
    // A stream awaited by someone ends with its transcriber rather than hanging for ever.
    if (m_streaming) {
        m_streaming = false;
        emit streamingEnded();
    }
}

// m_wasStarted is set only once the source has opened, so a failed open can be tried again, while
// a transcriber that has streamed once returns at once from every later call.
QCoro::Task<> LiveTranscriber::startStreaming()
{
    if (m_streaming || m_wasStarted)
        co_return;
    m_capture = PcmCapture::create();
    if (!m_capture)
        throw LiveCaptureError(QStringLiteral("Kein Mikrofon gefunden."));
    QPointer<LiveTranscriber> self(this);
    const std::optional<QString> failure = m_capture->start(
        [self](const float *samples, qsizetype count) {
            if (self)
                self->takeSamples(samples, count);
        },
        [self](const QString &message) {
            if (self)
                self->finish(std::make_exception_ptr(LiveCaptureError(message)));
        });
    if (failure) {
        m_capture.reset();
        throw LiveCaptureError(*failure);
    }
    m_wasStarted = true;
    m_streaming = true;
    m_error = nullptr;
    m_passTimer.start();
    // The coroutine sleeps here for the whole session. Afterwards `self` must be checked before
    // m_error is read, since the transcriber may be gone.
    co_await qCoro(this, &LiveTranscriber::streamingEnded);
    if (self && self->m_error)
        std::rethrow_exception(self->m_error);
}

QCoro::Task<> LiveTranscriber::stopStreaming()
{
    if (!m_streaming)
        co_return;
    QPointer<LiveTranscriber> self(this);
    // A second caller waits for the first one's stop to complete instead of starting another last
    // pass.
    if (m_stopping) {
        co_await qCoro(this, &LiveTranscriber::streamingEnded);
        co_return;
    }
    // m_stopping keeps tick from starting passes, while m_streaming stays true so that takeSamples
    // still accepts the audio handed over by stop().
    m_stopping = true;
    m_passTimer.stop();
    // Hands over what the source still buffers before it closes.
    m_capture->stop();
    while (self && self->m_passRunning)
        co_await qCoro(this, &LiveTranscriber::passEnded);
    if (!self)
        co_return;
    // A pass that failed during the wait has already cleared m_streaming, so no last pass follows,
    // and the finish(nullptr) below returns early and leaves its error in place.
    if (m_streaming && (!m_settings.useVAD || windowHasSpeech()))
        co_await runPass(true);
    if (!self)
        co_return;
    m_stopping = false;
    finish(nullptr);
}

void LiveTranscriber::takeSamples(const float *samples, qsizetype count)
{
    if (!m_streaming || count <= 0)
        return;
    m_window.insert(m_window.end(), samples, samples + count);
}

// Compares the RMS level of the samples in [start, end) with the threshold. With 0.3 the limit is
// −35 dB, an RMS of about 0.018. Pure zeros count as −160 dB, which avoids the logarithm of 0.
bool LiveTranscriber::isSpeech(qsizetype start, qsizetype end) const
{
    double energy = 0;
    for (qsizetype i = start; i < end; ++i)
        energy += double(m_window[size_t(i)]) * m_window[size_t(i)];
    const double rms = end > start ? std::sqrt(energy / double(end - start)) : 0;
    const double decibels = rms > 0 ? 20.0 * std::log10(rms) : -160.0;
    return AudioRecording::levelForPower(decibels) > m_settings.silenceThreshold;
}

bool LiveTranscriber::windowHasSpeech() const
{
    for (qsizetype start = 0; start < qsizetype(m_window.size()); start += kFrame) {
        if (isSpeech(start, std::min<qsizetype>(start + kFrame, qsizetype(m_window.size()))))
            return true;
    }
    return false;
}

// Steps back from the end in whole frames until one holds speech, so `end` may go below 0. With
// 1600-sample frames, 4000 silent samples take it through 2400 and 800 to −800, and the clamp
// makes the result 4000.
qsizetype LiveTranscriber::silentTail() const
{
    qsizetype end = qsizetype(m_window.size());
    while (end > 0 && !isSpeech(std::max<qsizetype>(end - kFrame, 0), end))
        end -= kFrame;
    return qsizetype(m_window.size()) - std::max<qsizetype>(end, 0);
}

void LiveTranscriber::dropSilentLeadIn()
{
    if (qsizetype(m_window.size()) > kLeadIn)
        m_window.erase(m_window.begin(), m_window.end() - kLeadIn);
    // The remembered texts belong to audio that is now gone; kept, they could count as agreement
    // for new speech.
    m_previousTexts.clear();
    m_agreement.clear();
}

void LiveTranscriber::tick()
{
    // A tick that falls into a running pass is dropped, not queued, so slow decoding merely spaces
    // the passes out.
    if (!m_streaming || m_stopping || m_passRunning || m_window.empty())
        return;
    if (m_settings.useVAD && !windowHasSpeech()) {
        dropSilentLeadIn();
        return;
    }
    QCoro::connect(runPass(false), this, [] {});
}

QCoro::Task<> LiveTranscriber::runPass(bool final)
{
    m_passRunning = true;
    QPointer<LiveTranscriber> self(this);
    // This local copy keeps the engine alive if the transcriber is destroyed while the pass is
    // suspended.
    const std::shared_ptr<WhisperEngine> engine = m_engine;
    QList<WhisperEngine::Segment> segments;
    std::exception_ptr error;
    try {
        segments = co_await engine->transcribe(m_window, m_language);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;
    m_passRunning = false;
    if (error)
        finish(error);
    else if (m_streaming)
        confirmFrom(segments, final);
    // Emitted last, so whoever waits for the pass finds the window already cut and the state
    // updated.
    emit passEnded();
}

// Example with two required passes: "A", "B" gives counts 1, 1; then "A", "C" gives 2, 1. "A" is
// confirmed and its audio cut, and "C" stays pending with count 1.
void LiveTranscriber::confirmFrom(const QList<WhisperEngine::Segment> &segments, bool final)
{
    // How many passes in a row gave each leading segment its text; a change resets it and every
    // segment after it.
    QList<int> agreement;
    bool prefixHolds = true;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        prefixHolds = prefixHolds && i < m_previousTexts.size() && m_previousTexts[i] == segments[i].text;
        agreement.append(prefixHolds ? m_agreement.value(i, 1) + 1 : 1);
    }

    qsizetype confirm = 0;
    if (final) {
        confirm = segments.size();
    } else {
        while (confirm < segments.size() && agreement[confirm] >= m_settings.requiredSegmentsForConfirmation)
            ++confirm;
        // The last segment may still grow while the speaker goes on.
        if (silentTail() < kTrailingSilence)
            confirm = std::min(confirm, segments.size() - 1);
        if (qsizetype(m_window.size()) > kLongestWindow)
            confirm = std::max(confirm, segments.size() - 1);
        // Without segments, size() - 1 is −1 and the minimum above can make `confirm` negative.
        confirm = std::max<qsizetype>(confirm, 0);
    }

    State next = m_state;
    if (confirm > 0) {
        // Segment times count from the window's start: an end at 2500 ms is sample 40000 at 16
        // kHz. The clamp covers an end beyond the audio. Samples that arrived during the pass lie
        // behind the cut and are kept, whereas the final pass clears everything.
        const qint64 cutMs = segments[confirm - 1].endMs;
        const qsizetype cut = final ? qsizetype(m_window.size())
                                    : std::clamp<qsizetype>(qsizetype(cutMs * PcmCapture::sampleRate / 1000), 0,
                                                            qsizetype(m_window.size()));
        if (cut == 0) {
            // A segment without a length cannot be cut off the window; it waits for the next pass.
            confirm = 0;
        } else {
            m_window.erase(m_window.begin(), m_window.begin() + cut);
            for (qsizetype i = 0; i < confirm; ++i)
                next.confirmedSegments.append({segments[i].text});
        }
    }
    next.unconfirmedSegments.clear();
    m_previousTexts.clear();
    m_agreement.clear();
    // The remaining segments are renumbered from 0, matching the next pass, which decodes from the
    // cut onwards.
    for (qsizetype i = confirm; i < segments.size(); ++i) {
        next.unconfirmedSegments.append({segments[i].text});
        m_previousTexts.append(segments[i].text);
        m_agreement.append(agreement[i]);
    }
    setState(std::move(next));
}

void LiveTranscriber::setState(State state)
{
    if (state == m_state)
        return;
    // m_state is replaced before the callback runs, so state() already returns the new value
    // inside it.
    const State old = std::exchange(m_state, std::move(state));
    if (m_onState)
        m_onState(old, m_state);
}

// Only the first call per session takes effect. It can run inside the capture's own failure
// callback, so the capture is stopped but not destroyed. m_error must be set before the signal,
// because startStreaming reads it on waking.
void LiveTranscriber::finish(std::exception_ptr error)
{
    if (!m_streaming)
        return;
    m_error = error;
    m_passTimer.stop();
    if (m_capture)
        m_capture->stop();
    m_streaming = false;
    emit streamingEnded();
}

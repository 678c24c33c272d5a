#pragma once

#include "Speech/PcmCapture.h"
#include "Services/QuorvaneError.h"
#include "Speech/WhisperEngine.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <vector>

// The live source could not be opened or broke off.
class LiveCaptureError : public QuorvaneError {
public:
    explicit LiveCaptureError(QString message) : m_message(std::move(message)) {}
    QString description() const override { return m_message; }

private:
    QString m_message;
};

// Streaming transcription on top of the whole-window engine: it captures audio, finds speech by
// its energy, re-decodes the pending (not yet confirmed) audio about once a second and confirms a
// leading segment once consecutive passes agree on it; confirmed audio is cut off the window, so
// each pass stays short. Stopping decodes what is left once more and confirms all of it. Every
// change of the confirmed or unconfirmed segments is reported with the old and the new state.
// Main thread only; the decoding runs on the engine's worker threads.
class LiveTranscriber : public QObject {
    Q_OBJECT
public:
    struct Segment {
        QString text;
        bool operator==(const Segment &) const = default;
    };
    struct State {
        QList<Segment> confirmedSegments;
        QList<Segment> unconfirmedSegments;
        bool operator==(const State &) const = default;
    };
    using StateCallback = std::function<void(const State &oldState, const State &newState)>;

    struct Settings {
        // Passes in a row that must give a segment the same text before it counts as confirmed.
        int requiredSegmentsForConfirmation = 2;
        // A 100 ms frame is speech when its level (AudioRecording::levelForPower) exceeds this.
        float silenceThreshold = 0.3f;
        // Without it every pass decodes, speech or not.
        bool useVAD = true;
        int passIntervalMs = 1000;
    };

    LiveTranscriber(std::shared_ptr<WhisperEngine> engine, QString language, Settings settings,
                    StateCallback onState);
    ~LiveTranscriber() override;

    // Opens the live source (PcmCapture::create()) and transcribes until stopStreaming(); returns
    // then, after the last pass. Throws LiveCaptureError when the source cannot open or breaks
    // off, WhisperEngineError when a pass fails. A second call while streaming returns at once.
    QCoro::Task<> startStreaming();
    // Closes the source, waits for a running pass, decodes the rest and confirms it. Harmless
    // when not streaming.
    QCoro::Task<> stopStreaming();

    bool isStreaming() const { return m_streaming; }
    const State &state() const { return m_state; }
    const Settings &settings() const { return m_settings; }

signals:
    void streamingEnded();
    void passEnded();

private:
    void takeSamples(const float *samples, qsizetype count);
    void tick();
    QCoro::Task<> runPass(bool final);
    void confirmFrom(const QList<WhisperEngine::Segment> &segments, bool final);
    bool isSpeech(qsizetype start, qsizetype end) const;
    bool windowHasSpeech() const;
    // Samples of silence at the end of the window.
    qsizetype silentTail() const;
    void dropSilentLeadIn();
    void setState(State state);
    void finish(std::exception_ptr error);

    std::shared_ptr<WhisperEngine> m_engine;
    const QString m_language;
    const Settings m_settings;
    StateCallback m_onState;
    std::unique_ptr<PcmCapture> m_capture;
    QTimer m_passTimer;

    // The pending window: audio after the last confirmed segment.
    std::vector<float> m_window;
    // Texts of the previous pass's segments, and for how many passes in a row each index has
    // kept its text.
    QList<QString> m_previousTexts;
    QList<int> m_agreement;
    State m_state;
    bool m_streaming = false;
    bool m_wasStarted = false;
    bool m_passRunning = false;
    bool m_stopping = false;
    std::exception_ptr m_error;
};

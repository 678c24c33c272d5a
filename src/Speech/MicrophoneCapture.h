#pragma once

#include "Speech/PcmCapture.h"

#include <QPointer>

#include <memory>

class QAudioSource;
class QIODevice;

// The microphone as a live sample source: Qt Multimedia's QAudioSource (PulseAudio, or PipeWire's
// Pulse service) at 16 kHz mono, handed on as floats as it arrives. Main thread only.
class MicrophoneCapture final : public PcmCapture {
    Q_OBJECT
public:
    MicrophoneCapture();
    ~MicrophoneCapture() override;

    std::optional<QString> start(SampleSink onSamples, FailureSink onFailure) override;
    void stop() override;

    // Installs the microphone as the source of every new live transcriber.
    static void install();

private:
    void readAvailable();

    std::unique_ptr<QAudioSource> m_source;
    QPointer<QIODevice> m_input;
    SampleSink m_onSamples;
    FailureSink m_onFailure;
    QByteArray m_partial; // an odd byte left over from the last read
};

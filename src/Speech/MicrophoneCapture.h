#pragma once

#include "Speech/Microphone.h"
#include "Speech/PcmCapture.h"

#include <memory>

// The microphone as a live sample source: the sound server's default source (Microphone) at 16 kHz
// mono, handed on as floats as it arrives. Main thread only.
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

    std::unique_ptr<Microphone> m_microphone;
    SampleSink m_onSamples;
    FailureSink m_onFailure;
    QByteArray m_partial; // an odd byte left over from the last read
};

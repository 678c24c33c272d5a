#pragma once

#include "Speech/AudioRecording.h"
#include "Speech/Microphone.h"

#include <QTimer>

#include <memory>
#include <vector>

// The microphone recorder: the sound server's default source (Microphone) at 16 kHz mono, encoded
// as it arrives by FFmpeg's native AAC encoder into an mp4 (.m4a) file.
// Stopping encodes the rest, flushes the encoder and writes the file's index before it returns, so
// an upload never sends an unfinished file. Main thread only.
class AudioRecorder final : public AudioRecording {
    Q_OBJECT
public:
    static constexpr int sampleRate = Microphone::sampleRate;
    static constexpr int levelIntervalMs = 50;

    AudioRecorder();
    ~AudioRecorder() override;

    void startRecording() override;
    void stopRecording() override;
    void discardRecording() override;

    // Installs this recorder as the one every new workflow gets.
    static void install();

private:
    struct Encoder;

    void readAvailable();
    void takeSamples(const char *data, qsizetype bytes);
    void meter();
    void abandon();

    std::unique_ptr<Microphone> m_microphone;
    std::unique_ptr<Encoder> m_encoder;
    QTimer m_levelTimer;
    std::optional<QString> m_currentFile;
    qint64 m_samples = 0;
    // Sum of squares and count of the samples since the last level tick.
    double m_levelEnergy = 0;
    qint64 m_levelSamples = 0;
};

#pragma once

#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QAudioSource;
class QIODevice;

// The microphone as the recorder and the live capture open it: Qt Multimedia's QAudioSource on the
// default input, 16 kHz mono in 16-bit samples, read through `input`.
//
// Qt's PulseAudio backend connects to the sound server (PulseAudio, or PipeWire's Pulse service)
// once per run and never again after a failed connect: a sound server that was away at that moment
// and is back now stays out of reach until the program starts anew. The failure says so.
namespace Microphone {

inline constexpr int sampleRate = 16000;

struct Opened {
    std::unique_ptr<QAudioSource> source;
    QPointer<QIODevice> input;
};

// The open microphone, or the German reason why it cannot be opened.
Opened open(QString *failure);

// Whether a Pulse sound server answers at the address clients use (PULSE_SERVER, else the user's
// runtime folder); none where that address is not a local socket.
std::optional<bool> soundServerAnswers();

} // namespace Microphone

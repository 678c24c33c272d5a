#pragma once

#include <QByteArray>
#include <QString>

// The short feedback sounds of dictation: "Pop" when it starts, "Glass" when its text arrives and
// "Basso" when it fails. They are synthesized here, so they sound the same on every desktop and
// need no sound theme, and play through the default output (PulseAudio or PipeWire's Pulse
// service). Main thread only.
namespace SystemSounds {

inline constexpr int sampleRate = 44100;

// The sound as signed 16-bit mono samples at sampleRate; empty for a name it does not know.
QByteArray samples(const QString &name);

// Starts playing the sound and returns at once; a sound already playing goes on. Without an
// output device, or for an unknown name, nothing happens.
void play(const QString &name);

} // namespace SystemSounds

/*
 * Renders short sounds as sums of decaying sine waves and plays them through Qt's audio output.
 * samples() picks the partials for a name and synthesize() computes them; play() puts the bytes
 * into a buffer that the sink reads from. Nothing is cached, so each call computes its sound anew.
 */
#include "Speech/SystemSounds.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace SystemSounds {

namespace {

struct Partial {
    double frequency; // Hz at the start
    double endFrequency; // Hz at the end (a glide when different)
    double amplitude;
    double decay; // seconds for the level to fall to 1/e
};

QByteArray synthesize(double seconds, std::initializer_list<Partial> partials)
{
    const int count = static_cast<int>(seconds * sampleRate);
    // Two bytes per sample: 0.07 s gives 3087 samples and 6174 bytes. The loop writes every one,
    // so the memory need not be cleared.
    QByteArray pcm(count * 2, Qt::Uninitialized);
    auto *out = reinterpret_cast<qint16 *>(pcm.data());
    std::vector<double> phase(partials.size(), 0.0);
    const double attack = 0.004 * sampleRate; // no click at the start
    const double release = 0.01 * sampleRate; // nor at the end
    for (int i = 0; i < count; ++i) {
        const double t = double(i) / sampleRate;
        double value = 0;
        std::size_t k = 0;
        for (const Partial &p : partials) {
            const double frequency = p.frequency + (p.endFrequency - p.frequency) * (double(i) / count);
            // The phase is summed step by step, since frequency times t would bend a glide.
            // Halfway through "Pop" the step is that of 650 Hz.
            phase[k] += 2 * std::numbers::pi * frequency / sampleRate;
            value += p.amplitude * std::exp(-t / p.decay) * std::sin(phase[k]);
            ++k;
        }
        // Rises from 0 over about 176 samples and falls over the last 441.
        const double envelope = std::min({1.0, i / attack, (count - i) / release});
        // Clamping before scaling keeps the result within ±26000, so the cast cannot overflow.
        out[i] = static_cast<qint16>(std::clamp(value * envelope, -1.0, 1.0) * 26000);
    }
    return pcm;
}

} // namespace

QByteArray samples(const QString &name)
{
    if (name == QLatin1String("Pop"))
        return synthesize(0.07, {{880, 420, 0.8, 0.025}});
    if (name == QLatin1String("Glass"))
        return synthesize(0.7, {{1318.5, 1318.5, 0.45, 0.22}, {2637, 2637, 0.25, 0.12}, {3951, 3951, 0.12, 0.07}});
    if (name == QLatin1String("Basso"))
        return synthesize(0.35, {{130, 122, 0.55, 0.2}, {390, 366, 0.3, 0.12}, {650, 610, 0.12, 0.08}});
    return {};
}

void play(const QString &name)
{
    const QByteArray pcm = samples(name);
    if (pcm.isEmpty())
        return;
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return;
    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format))
        return;

    // The sink and its buffer live until the sound has played out (or the device went away).
    auto *sink = new QAudioSink(device, format);
    // As the sink's child, the buffer is freed with it.
    auto *buffer = new QBuffer(sink);
    buffer->setData(pcm);
    buffer->open(QIODevice::ReadOnly);
    QObject::connect(sink, &QAudioSink::stateChanged, sink, [sink](QAudio::State state) {
        // Idle means the buffer has run out. stop() may change the state again and re-enter this
        // handler; a second deleteLater() does no harm.
        if (state == QAudio::IdleState || state == QAudio::StoppedState) {
            sink->stop();
            sink->deleteLater();
        }
    });
    sink->start(buffer);
}

} // namespace SystemSounds

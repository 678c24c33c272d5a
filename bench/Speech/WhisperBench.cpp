// On-device speech: prints whisper_rtf (the engine's processing time over the audio's length for
// 10 s of German speech from espeak-ng, ours and that of whisper.cpp's own command-line example on
// the same model file, audio, threads and decoding settings, and their ratio; the median of three
// alternating runs each) and live_first_text_ms (from the start of speech played into a private
// PulseAudio microphone to the live transcriber's first text). With
// QUORVANE_WHISPER_MODEL naming a ggml model file that model is measured, else the generated
// random-weight model, whose numbers only show the pipeline's own cost.
#include "Speech/AudioFileDecoder.h"
#include "Speech/LiveTranscriber.h"
#include "Speech/MicrophoneCapture.h"
#include "Speech/WhisperEngine.h"

#include "../BenchMedian.h"

#include "fixtures/PulseAudio.h"
#include "fixtures/SpeechAudio.h"
#include "fixtures/Spin.h"
#include "fixtures/WhisperTestModel.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRounds = 3;

const QString kSpeech = QStringLiteral(
    "Guten Morgen. Heute schreiben wir einen kurzen Bericht über das neue Projekt. Die Arbeit kommt gut voran, "
    "und wir rechnen damit, dass die erste Fassung am Freitag fertig ist. Bitte schickt mir eure Fragen bis morgen.");

// 16 kHz mono 16-bit WAV of the samples, the input the example tool reads.
bool writeWav(const QString &path, const std::vector<float> &samples)
{
    QByteArray data;
    data.reserve(qsizetype(samples.size() * 2));
    for (const float sample : samples) {
        const auto value = qint16(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
        data.append(char(value & 0xff)).append(char((value >> 8) & 0xff));
    }
    const auto le32 = [](quint32 v) {
        return QByteArray(1, char(v & 0xff)) + char((v >> 8) & 0xff) + char((v >> 16) & 0xff) + char(v >> 24);
    };
    const auto le16 = [](quint16 v) { return QByteArray(1, char(v & 0xff)) + char(v >> 8); };
    QByteArray wav = "RIFF" + le32(quint32(36 + data.size())) + "WAVEfmt " + le32(16) + le16(1) + le16(1) +
                     le32(WhisperEngine::sampleRate) + le32(WhisperEngine::sampleRate * 2) + le16(2) + le16(16) +
                     "data" + le32(quint32(data.size())) + data;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(wav) == wav.size();
}

// The example tool's own time for the run, in milliseconds; a negative value when it did not run.
double referenceMilliseconds(const QString &model, const QString &wav)
{
#ifdef QV_WHISPER_CLI
    QProcess cli;
    // Greedy with five candidates, temperature 0 raised by 0.2 per fallback, the same thresholds,
    // the same threads, German, on the processor: the settings of our engine's runs.
    cli.start(QStringLiteral(QV_WHISPER_CLI),
              {QStringLiteral("-m"), model, QStringLiteral("-f"), wav, QStringLiteral("-t"),
               QString::number(WhisperEngine::threadCount()), QStringLiteral("-l"), QStringLiteral("de"),
               QStringLiteral("-bs"), QStringLiteral("1"), QStringLiteral("-bo"), QStringLiteral("5"),
               QStringLiteral("-tp"), QStringLiteral("0"), QStringLiteral("-tpi"), QStringLiteral("0.2"),
               QStringLiteral("-et"), QStringLiteral("2.4"), QStringLiteral("-lpt"), QStringLiteral("-1"),
               QStringLiteral("-nth"), QStringLiteral("0.6"), QStringLiteral("-ng")});
    if (!cli.waitForFinished(600000) || cli.exitCode() != 0)
        return -1;
    const QString log = QString::fromLocal8Bit(cli.readAllStandardError());
    const auto timeOf = [&](const QString &name) {
        const QRegularExpressionMatch match =
            QRegularExpression(name + QStringLiteral(R"(\s*=\s*([0-9.]+) ms)")).match(log);
        return match.hasMatch() ? match.captured(1).toDouble() : -1.0;
    };
    // The stages the library times inside its run; the model load and the tool's own file reading
    // are left out, as they are from our measurement.
    double sum = 0;
    for (const char *stage : {"mel time", "sample time", "encode time", "decode time", "batchd time", "prompt time"}) {
        const double time = timeOf(QString::fromLatin1(stage));
        if (time < 0)
            return -1;
        sum += time;
    }
    return sum;
#else
    Q_UNUSED(model);
    Q_UNUSED(wav);
    return -1;
#endif
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;

    QString model = qEnvironmentVariable("QUORVANE_WHISPER_MODEL");
    if (model.isEmpty()) {
        model = dir.filePath(QStringLiteral("ggml-model.bin"));
        if (!WhisperTestModel::write(model)) {
            std::fprintf(stderr, "could not write the generated model\n");
            return 1;
        }
    }
    QString error;
    const QString m4a = dir.filePath(QStringLiteral("speech.m4a"));
    if (!SpeechAudio::toM4a(kSpeech, m4a, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    try {
        std::vector<float> samples = AudioFileDecoder::decode(m4a);
        samples.resize(size_t(10 * WhisperEngine::sampleRate), 0.0f); // exactly 10 s

        const std::shared_ptr<WhisperEngine> engine = WhisperEngine::loadBlocking(model);
        const QString referenceWav = dir.filePath(QStringLiteral("reference.wav"));
        const bool haveWav = writeWav(referenceWav, samples);
        // Ours and the reference take turns, and each side's median run counts.
        std::vector<double> ourRuns, referenceRuns;
        for (int round = 0; round < kRounds; ++round) {
            QElapsedTimer timer;
            timer.start();
            engine->transcribeBlocking(samples, QStringLiteral("de"));
            const double run = double(timer.nsecsElapsed()) / 1e6 / 10000.0;
            ourRuns.push_back(run);
            const double referenceRun = haveWav ? referenceMilliseconds(model, referenceWav) / 10000.0 : -1;
            if (referenceRun > 0)
                referenceRuns.push_back(referenceRun);
        }
        const double ours = Bench::median(ourRuns);
        const double reference = referenceRuns.empty() ? -1 : Bench::median(referenceRuns);
        if (reference > 0)
            std::printf("whisper_rtf ours=%.3f reference=%.3f ratio=%.2f\n", ours, reference, ours / reference);
        else
            std::printf("whisper_rtf ours=%.3f reference=none (whisper-cli not built)\n", ours);
        std::fflush(stdout);

        PulseAudio pulse;
        if (!pulse.start(&error)) {
            std::fprintf(stderr, "PulseAudio did not start: %s\n", qPrintable(error));
            return 1;
        }
        const QString wav = pulse.speak(kSpeech, &error);
        if (wav.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        MicrophoneCapture::install();
        QElapsedTimer sinceSpeech;
        qint64 firstText = -1;
        LiveTranscriber live(engine, QStringLiteral("de"), {},
                             [&](const LiveTranscriber::State &, const LiveTranscriber::State &now) {
                                 if (firstText < 0 && sinceSpeech.isValid() &&
                                     (!now.confirmedSegments.isEmpty() || !now.unconfirmedSegments.isEmpty()))
                                     firstText = sinceSpeech.elapsed();
                             });
        bool ended = false;
        QCoro::connect(live.startStreaming(), &app, [&] { ended = true; });
        Spin::wait(300);
        const auto player = pulse.play(wav);
        sinceSpeech.start();
        Spin::until([&] { return firstText >= 0; }, 60000);
        Spin::await(live.stopStreaming(), 60000);
        Spin::until([&] { return ended; }, 10000);
        player->kill();
        player->waitForFinished(5000);
        if (firstText < 0) {
            std::fprintf(stderr, "the live transcriber gave no text\n");
            return 1;
        }
        std::printf("live_first_text_ms=%lld\n", static_cast<long long>(firstText));
    } catch (const QuorvaneError &failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}

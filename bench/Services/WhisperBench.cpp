// On-device speech: prints whisper_rtf (the engine's processing time over the audio's length for
// 10 s of German speech from espeak-ng) and live_first_text_ms (from the start of speech played
// into a private PulseAudio microphone to the live transcriber's first text). With
// QUORVANE_WHISPER_MODEL naming a ggml model file that model is measured, else the generated
// random-weight model, whose numbers only show the pipeline's own cost.
#include "Services/AudioFileDecoder.h"
#include "Services/LiveTranscriber.h"
#include "Services/MicrophoneCapture.h"
#include "Services/WhisperEngine.h"

#include "fixtures/PulseAudio.h"
#include "fixtures/SpeechAudio.h"
#include "fixtures/Spin.h"
#include "fixtures/WhisperTestModel.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Both measurements use this text, first as an encoded file and then spoken into the microphone.
// Its language has to match the "de" given to the engine and to the live transcriber.
const QString kSpeech = QStringLiteral(
    "Guten Morgen. Heute schreiben wir einen kurzen Bericht über das neue Projekt. Die Arbeit kommt gut voran, "
    "und wir rechnen damit, dass die erste Fassung am Freitag fertig ist. Bitte schickt mir eure Fragen bis morgen.");

} // namespace

int main(int argc, char *argv[])
{
    // Qt picks its platform plugin while the application object is constructed, so this has to
    // come first; with "offscreen" no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;

    QString model = qEnvironmentVariable("QUORVANE_WHISPER_MODEL");
    // A variable that is set but empty counts as unset.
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
        // Longer speech is cut and shorter speech padded with silence, because the factor printed
        // below divides by a fixed 10,000 ms.
        samples.resize(size_t(10 * WhisperEngine::sampleRate), 0.0f); // exactly 10 s

        // Loaded before the timer starts, so neither figure includes loading the model: the live
        // transcriber gets this same engine.
        const std::shared_ptr<WhisperEngine> engine = WhisperEngine::loadBlocking(model);
        QElapsedTimer timer;
        timer.start();
        engine->transcribeBlocking(samples, QStringLiteral("de"));
        // Elapsed and audio time are both in milliseconds: 2,500 ms of processing gives 0.250, and
        // below 1 is faster than real time.
        std::printf("whisper_rtf=%.3f\n", double(timer.elapsed()) / 10000.0);
        // Piped output is buffered, so this gets the first figure out even if the live half hangs
        // or crashes.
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
        // -1 means no text yet, since 0 ms would be a valid reading.
        qint64 firstText = -1;
        LiveTranscriber live(engine, QStringLiteral("de"), {},
                             [&](const LiveTranscriber::State &, const LiveTranscriber::State &now) {
                                 // The clock is invalid until playback starts, so earlier text is
                                 // ignored; after that only the first text is recorded, confirmed
                                 // or not.
                                 if (firstText < 0 && sinceSpeech.isValid() &&
                                     (!now.confirmedSegments.isEmpty() || !now.unconfirmedSegments.isEmpty()))
                                     firstText = sinceSpeech.elapsed();
                             });
        bool ended = false;
        QCoro::connect(live.startStreaming(), &app, [&] { ended = true; });
        // Lets streaming get going before the speech plays; the clock is not yet running, so this
        // pause stays out of the figure.
        Spin::wait(300);
        const auto player = pulse.play(wav);
        // Starting the clock also arms the callback above.
        sinceSpeech.start();
        Spin::until([&] { return firstText >= 0; }, 60000);
        Spin::await(live.stopStreaming(), 60000);
        // The completion handler writes to the local `ended`, so the streaming task gets up to 10
        // s to finish while that variable still exists.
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

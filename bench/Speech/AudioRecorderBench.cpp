// Measures how long stopping the microphone recorder takes after a 60 s recording: the time from
// the stop call to a complete .m4a file (the rest encoded, the encoder flushed, the mp4 index
// written), which is what a dictation waits for before its upload. The recording hears pink noise
// played into a private PulseAudio server; the file is then checked with ffprobe.
#include "Speech/AudioRecorder.h"

#include "fixtures/PulseAudio.h"
#include "fixtures/Spin.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>

#include <cstdio>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const double seconds = argc > 1 ? QByteArray(argv[1]).toDouble() : 60.0;

    PulseAudio pulse;
    QString error;
    if (!pulse.start(&error)) {
        std::fprintf(stderr, "PulseAudio did not start: %s\n", qPrintable(error));
        return 1;
    }
    const QString noise = QDir(pulse.runtimeFolder()).filePath(QStringLiteral("noise.wav"));
    QProcess sox;
    sox.start(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("16000"),
                                      QStringLiteral("-c"), QStringLiteral("1"), noise, QStringLiteral("synth"),
                                      QString::number(seconds + 2), QStringLiteral("pinknoise"), QStringLiteral("vol"),
                                      QStringLiteral("0.3")});
    if (!sox.waitForFinished(30000) || sox.exitCode() != 0) {
        std::fprintf(stderr, "sox failed: %s\n", sox.readAllStandardError().constData());
        return 1;
    }

    AudioRecorder recorder;
    recorder.startRecording();
    if (recorder.errorMessage()) {
        std::fprintf(stderr, "%s\n", qPrintable(*recorder.errorMessage()));
        return 1;
    }
    const auto player = pulse.play(noise);
    Spin::wait(int(seconds * 1000));

    QElapsedTimer stopping;
    stopping.start();
    recorder.stopRecording();
    const double stopMs = double(stopping.nsecsElapsed()) / 1e6;
    player->kill();
    player->waitForFinished(2000);

    if (!recorder.recordingPath()) {
        std::fprintf(stderr, "no recording\n");
        return 1;
    }
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                              QStringLiteral("format=duration"), QStringLiteral("-of"),
                                              QStringLiteral("default=nw=1:nk=1"), *recorder.recordingPath()});
    ffprobe.waitForFinished(10000);
    const QByteArray fileDuration = ffprobe.readAllStandardOutput().trimmed();
    std::printf("recorder_stop_ms=%.2f recorded_s=%.2f file_duration_s=%s goal_ms=50\n", stopMs,
                recorder.lastRecordingDuration(), fileDuration.constData());
    recorder.discardRecording();
    return ffprobe.exitCode() == 0 && !fileDuration.isEmpty() ? 0 : 1;
}

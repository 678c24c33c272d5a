#include "Speech/AudioRecorder.h"
#include "Speech/MicrophoneCapture.h"

#include "fixtures/PulseAudio.h"
#include "fixtures/Spin.h"
#include "fixtures/StartPeer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>

#include <sys/stat.h>

namespace {

struct Probe {
    QString codec;
    int sampleRate = 0;
    int channels = 0;
    double duration = 0;
};

// What ffprobe reads from the file: a file without its index fails here.
std::optional<Probe> probe(const QString &path)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                   QStringLiteral("stream=codec_name,sample_rate,channels:format=duration,format_name"),
                   QStringLiteral("-of"), QStringLiteral("json"), path});
    if (!ffprobe.waitForFinished(10000) || ffprobe.exitCode() != 0)
        return std::nullopt;
    const QJsonObject root = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
    const QJsonObject stream = root.value(QStringLiteral("streams")).toArray().first().toObject();
    return Probe{stream.value(QStringLiteral("codec_name")).toString(),
                 stream.value(QStringLiteral("sample_rate")).toString().toInt(),
                 stream.value(QStringLiteral("channels")).toInt(),
                 root.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble()};
}

class AudioRecorderTest : public testing::Test {
protected:
    void SetUp() override { QV_START_PEER_OR_SKIP(m_pulse); }

    PulseAudio m_pulse;
};

TEST_F(AudioRecorderTest, RecordsSpokenGermanIntoACompleteAacFile)
{
    QString error;
    const QString speech = m_pulse.speak(QStringLiteral("Hallo Welt, dies ist ein Test der Aufnahme."), &error);
    ASSERT_FALSE(speech.isEmpty()) << error.toStdString();
    const std::optional<Probe> spoken = probe(speech);
    ASSERT_TRUE(spoken);

    AudioRecorder recorder;
    float loudest = 0;
    int levelUpdates = 0;
    QObject::connect(&recorder, &AudioRecording::audioLevelChanged, [&] {
        loudest = std::max(loudest, recorder.audioLevel());
        ++levelUpdates;
    });
    recorder.startRecording();
    ASSERT_FALSE(recorder.errorMessage()) << recorder.errorMessage()->toStdString();
    ASSERT_TRUE(recorder.isRecording());
    EXPECT_EQ(recorder.lastRecordingDuration(), 0);

    const auto player = m_pulse.play(speech);
    ASSERT_TRUE(Spin::until([&] { return player->state() == QProcess::NotRunning; }, 20000));
    // paplay ends when the sink has played the file; the monitor source still holds the last
    // buffer of it on the way to the recorder.
    Spin::wait(300); // for that buffer

    QElapsedTimer stopping;
    stopping.start();
    recorder.stopRecording();
    const qint64 stopMs = stopping.elapsed();
    EXPECT_LT(stopMs, 500);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(recorder.audioLevel(), 0);
    EXPECT_GT(loudest, 0.3f); // speech was heard
    EXPECT_GT(levelUpdates, 5);

    ASSERT_TRUE(recorder.recordingPath());
    const QString file = *recorder.recordingPath();
    const QFileInfo info(file);
    EXPECT_EQ(info.absolutePath(), QFileInfo(m_pulse.runtimeFolder()).absoluteFilePath());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^quorvane-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.m4a$"))
                    .match(info.fileName())
                    .hasMatch())
        << info.fileName().toStdString();
    struct stat mode {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &mode), 0);
    EXPECT_EQ(mode.st_mode & 0777, 0600u);

    const std::optional<Probe> recorded = probe(file);
    ASSERT_TRUE(recorded) << "ffprobe could not read the file";
    EXPECT_EQ(recorded->codec, "aac");
    EXPECT_EQ(recorded->sampleRate, 16000);
    EXPECT_EQ(recorded->channels, 1);
    EXPECT_GE(recorder.lastRecordingDuration(), spoken->duration);
    EXPECT_NEAR(recorded->duration, recorder.lastRecordingDuration(), 0.15);

    // A second recording gets a new name; discard removes the finished file, a second one does nothing.
    recorder.startRecording();
    ASSERT_TRUE(recorder.isRecording());
    EXPECT_FALSE(recorder.recordingPath());
    const auto again = m_pulse.play(speech);
    ASSERT_TRUE(Spin::until([&] { return again->state() == QProcess::NotRunning; }, 20000));
    Spin::wait(300); // for the monitor's last buffer
    recorder.stopRecording();
    ASSERT_TRUE(recorder.recordingPath());
    EXPECT_NE(*recorder.recordingPath(), file);
    const QString second = *recorder.recordingPath();
    EXPECT_GE(recorder.lastRecordingDuration(), spoken->duration);
    recorder.discardRecording();
    EXPECT_FALSE(QFile::exists(second));
    EXPECT_FALSE(recorder.recordingPath());
    recorder.discardRecording();
    EXPECT_TRUE(QFile::exists(file)); // the first belongs to whoever took it
}

TEST_F(AudioRecorderTest, StopWithoutStartAndDiscardWhileRecordingLeaveNothing)
{
    AudioRecorder recorder;
    recorder.stopRecording();
    EXPECT_EQ(recorder.lastRecordingDuration(), 0);
    EXPECT_FALSE(recorder.recordingPath());
    EXPECT_EQ(recorder.audioLevel(), 0);

    // A start over an unfinished recording deletes it.
    recorder.startRecording();
    ASSERT_TRUE(recorder.isRecording());
    const QStringList before = QDir(m_pulse.runtimeFolder()).entryList({QStringLiteral("quorvane-*.m4a")});
    ASSERT_EQ(before.size(), 1);
    recorder.startRecording();
    const QStringList after = QDir(m_pulse.runtimeFolder()).entryList({QStringLiteral("quorvane-*.m4a")});
    ASSERT_EQ(after.size(), 1);
    EXPECT_NE(after, before);
    recorder.stopRecording();
    recorder.discardRecording();
    EXPECT_TRUE(QDir(m_pulse.runtimeFolder()).entryList({QStringLiteral("quorvane-*.m4a")}).isEmpty());
}

// The sound server goes away while the program runs, in the middle of a recording, and comes back
// (the sound service restarted): the running recording and live capture end with a failure, a
// start while it is away says so and what helps, and once it is back the recorder and the live
// capture hear speech again, without a restart of the program.
TEST_F(AudioRecorderTest, ASoundServerThatGoesAwayAndComesBackIsReachedAgain)
{
    QString error;
    const QString speech = m_pulse.speak(QStringLiteral("Wieder da."), &error);
    ASSERT_FALSE(speech.isEmpty()) << error.toStdString();
    AudioRecorder recorder;
    MicrophoneCapture capture;
    float loudest = 0;
    QStringList captureFailures;
    const auto startCapture = [&] {
        return capture.start(
            [&](const float *samples, qsizetype count) {
                for (qsizetype i = 0; i < count; ++i)
                    loudest = std::max(loudest, std::abs(samples[i]));
            },
            [&](const QString &message) { captureFailures.append(message); });
    };
    // Speech played into the sound server reaches both.
    const auto bothHear = [&] {
        loudest = 0;
        recorder.startRecording();
        EXPECT_FALSE(recorder.errorMessage()) << recorder.errorMessage().value_or(QString()).toStdString();
        const std::optional<QString> captureError = startCapture();
        EXPECT_FALSE(captureError) << captureError.value_or(QString()).toStdString();
        const auto player = m_pulse.play(speech);
        EXPECT_TRUE(Spin::until([&] { return player->state() == QProcess::NotRunning; }, 20000));
        Spin::wait(300); // for the monitor's last buffer
        capture.stop();
        recorder.stopRecording();
        EXPECT_FALSE(recorder.errorMessage());
        EXPECT_GT(recorder.lastRecordingDuration(), 0.3);
        EXPECT_GT(loudest, 0.1f);
        recorder.discardRecording();
    };
    bothHear();

    // Away in the middle of a recording.
    recorder.startRecording();
    ASSERT_TRUE(recorder.isRecording());
    ASSERT_FALSE(startCapture());
    m_pulse.stopServer();
    EXPECT_TRUE(Spin::until([&] { return recorder.errorMessage().has_value(); }, 5000));
    EXPECT_EQ(recorder.errorMessage().value_or(QString()),
              QStringLiteral("Aufnahme fehlgeschlagen: Der Tondienst hat die Aufnahme beendet."));
    EXPECT_TRUE(Spin::until([&] { return !captureFailures.isEmpty(); }, 5000));
    EXPECT_EQ(captureFailures, QStringList{"Das Mikrofon ist ausgefallen."});
    recorder.stopRecording();
    recorder.discardRecording();
    capture.stop();

    // A start while it is away says so, and what helps.
    const QString away = QStringLiteral(
        "Der Tondienst (PulseAudio oder PipeWire) antwortet nicht. Sobald er wieder läuft (zum Beispiel nach "
        "„systemctl --user restart pipewire-pulse“ oder „pulseaudio --start“), nimmt die nächste Aufnahme wieder "
        "auf, ohne Neustart von Quorvane.");
    recorder.startRecording();
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(recorder.errorMessage().value_or(QString()),
              QStringLiteral("Aufnahme konnte nicht gestartet werden: ") + away);
    EXPECT_EQ(startCapture().value_or(QString()), away);
    EXPECT_TRUE(QDir(m_pulse.runtimeFolder()).entryList({QStringLiteral("quorvane-*.m4a")}).isEmpty());

    // Back: both hear again.
    ASSERT_TRUE(m_pulse.startServer(&error)) << error.toStdString();
    bothHear();
}

TEST(AudioLevelTest, PowerMapsLinearlyFromMinusFiftyToZeroDecibels)
{
    const QList<std::pair<double, float>> cases = {{-160, 0}, {-50, 0}, {-25, 0.5f}, {-10, 0.8f}, {0, 1}, {6, 1}};
    for (const auto &[decibels, level] : cases)
        EXPECT_FLOAT_EQ(AudioRecording::levelForPower(decibels), level) << decibels;
}

TEST(AudioLevelTest, WithoutAMicrophoneRecorderAStartFailsWithAMessage)
{
    AudioRecording::setFactory({});
    const auto recorder = AudioRecording::create();
    recorder->startRecording();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(recorder->recordingPath());
    ASSERT_TRUE(recorder->errorMessage());
    EXPECT_TRUE(recorder->errorMessage()->startsWith(QStringLiteral("Aufnahme konnte nicht gestartet werden: ")));
}

} // namespace

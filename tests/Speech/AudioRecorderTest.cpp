#include "Speech/AudioRecorder.h"
#include "Speech/MicrophoneCapture.h"

#include "fixtures/PulseAudio.h"
#include "fixtures/Spin.h"
#include "fixtures/StartPeer.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QRegularExpression>

#include <gtest/gtest.h>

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

// The sound server is away at the first dictation and comes back later (it restarted): the recorder
// and the live capture say so, and then that Quorvane reaches it again only after a restart (Qt's
// PulseAudio backend connects once per run and not again after a failed connect). Runs before
// anything else of Qt Multimedia in its process, as ctest runs each test.
TEST_F(AudioRecorderTest, ASoundServerThatWasAwayIsToldAndThatARestartReachesItAgain)
{
    m_pulse.stopServer();
    const QString back = QStringLiteral("Der Tondienst antwortet wieder, doch Quorvane erreicht ihn erst nach einem "
                                        "Neustart: Beende Quorvane und starte es neu.");
    AudioRecorder recorder;
    MicrophoneCapture capture;
    const auto captureFailure = [&] {
        return capture.start([](const float *, qsizetype) {}, [](const QString &) {}).value_or(QString());
    };
    recorder.startRecording();
    ASSERT_TRUE(recorder.errorMessage());
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_TRUE(recorder.errorMessage()->startsWith(QStringLiteral("Aufnahme konnte nicht gestartet werden: ")));
    const QString away = QStringLiteral("Der Tondienst (PulseAudio oder PipeWire) antwortet nicht.");
    EXPECT_TRUE(recorder.errorMessage()->endsWith(away)) << recorder.errorMessage()->toStdString();
    EXPECT_TRUE(captureFailure().endsWith(away));

    QString error;
    ASSERT_TRUE(m_pulse.startServer(&error)) << error.toStdString();
    recorder.startRecording();
    ASSERT_TRUE(recorder.errorMessage());
    EXPECT_TRUE(recorder.errorMessage()->endsWith(back)) << recorder.errorMessage()->toStdString();
    EXPECT_TRUE(captureFailure().endsWith(back));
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

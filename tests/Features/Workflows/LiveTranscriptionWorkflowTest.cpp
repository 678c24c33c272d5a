/*
 * Runs the live dictation workflow on a generated Whisper model and a capture that plays prepared
 * samples, and checks what its owner gets to see. The fixture's callbacks collect phase changes
 * and outputs in lists; a test starts a workflow, spins until a condition holds, and then compares
 * those lists. The model loads on a worker thread, so the capture opens some time after start()
 * has returned. Samples, failures and model files have to be in place before start(). The tests
 * without the fixture cover the joining of text and the factory's choice of workflow.
 */
#include "Features/Workflows/LiveTranscriptionWorkflow.h"
#include "Features/Workflows/WorkflowFactory.h"
#include "Speech/AudioFileDecoder.h"
#include "Speech/LocalTranscriptionModels.h"
#include "Speech/LocalTranscriptionService.h"

#include "fixtures/SamplesCapture.h"
#include "fixtures/SpeechAudio.h"
#include "fixtures/Spin.h"
#include "fixtures/WhisperTestModel.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

namespace Models = LocalTranscriptionModels;

const QString listening = QStringLiteral("running:Höre zu …");
const QString processing = QStringLiteral("running:Verarbeite …");
const QString noSpeech = QStringLiteral("error:Keine Aufnahme erkannt.");

QString show(const WorkflowPhase &phase)
{
    // Indexed by the integer value of the kind, so the order here must match the enumerators of
    // WorkflowPhase::Kind. A kind inserted in between would shift the prefixes without an error.
    static const char *const kinds[] = {"idle", "running:", "done:", "error:"};
    const QString kind = QString::fromLatin1(kinds[int(phase.kind)]);
    return phase.kind == WorkflowPhase::Kind::idle ? kind : kind + phase.text;
}

TEST(LiveTextTest, JoinsConfirmedThenPendingAndCollapsesPairsOfSpacesOnce)
{
    using State = LiveTranscriber::State;
    const struct {
        State state;
        QString joined;
        QString tidied;
    } cases[] = {
        {State{{{"Hallo"}, {"Welt"}}, {{"wie geht's"}}}, "Hallo Welt wie geht's", "Hallo Welt wie geht's"},
        // Whisper's segments start with a blank: one joining blank more makes a pair.
        {State{{{" Hallo"}}, {{" Welt"}}}, " Hallo  Welt", "Hallo Welt"},
        // A trailing and a leading blank around the joining one: three, and one pass leaves two.
        {State{{{"a "}}, {{" b"}}}, "a   b", "a  b"},
        {State{{}, {{" \n "}}}, " \n ", ""},
        {State{}, "", ""},
    };
    // tidiedText gets the joined text and not the state, so each row checks the two steps one
    // after the other. " Hallo  Welt" becomes "Hallo Welt": the ends are trimmed and the inner
    // pair becomes one blank. Trimming takes line breaks too, which leaves nothing of " \n ".
    for (const auto &c : cases) {
        EXPECT_EQ(LiveTranscriptionWorkflow::joinedText(c.state), c.joined);
        EXPECT_EQ(LiveTranscriptionWorkflow::tidiedText(c.joined), c.tidied);
    }
}

class LiveTranscriptionWorkflowTest : public testing::Test {
protected:
    void SetUp() override
    {
        // FailuresToStartBecomeTheErrorPhase relies on starting without a model; one left by an
        // earlier test would let its first start succeed.
        QDir(Models::engineDirectory()).removeRecursively();
        SamplesCapture::install(&m_capture);
    }
    // SetUp handed out a pointer to m_capture, which dies with the fixture, so the factory has to
    // go first.
    void TearDown() override { PcmCapture::setFactory({}); }

    // A failed ASSERT marks the test as failed but returns from this helper only; the calling test
    // runs on.
    void installGeneratedModel()
    {
        const QString folder = Models::modelDirectory(Models::smallModelId);
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(WhisperTestModel::write(folder + QLatin1Char('/') + Models::modelFileName));
    }

    // The callbacks write into the fixture's lists, so two workflows made in one test share them,
    // and the lists need clearing in between. The output callback also checks the order: the phase
    // is already done, with the same text, when the output arrives.
    std::shared_ptr<LiveTranscriptionWorkflow> make()
    {
        auto workflow = std::make_shared<LiveTranscriptionWorkflow>(Models::smallModelId, QStringLiteral("de"));
        workflow->setOnPhaseChange([this](Workflow *, const WorkflowPhase &phase) { m_phases.append(show(phase)); });
        workflow->setOnOutput([this](Workflow *sender, const QString &text) {
            EXPECT_EQ(show(sender->phase()), QStringLiteral("done:") + text);
            m_outputs.append(text);
        });
        return workflow;
    }

    // An empty list counts as not ended, while idle counts as ended. Only the last phase is looked
    // at, so one left over from an earlier workflow would satisfy this at once.
    bool ended() const { return !m_phases.isEmpty() && !m_phases.last().startsWith(QStringLiteral("running:")); }

    SamplesCapture::Shared m_capture;
    QStringList m_phases;
    QStringList m_outputs;
};

TEST_F(LiveTranscriptionWorkflowTest, SpeechThroughTheGeneratedModelEndsInItsLiveText)
{
    if (const QString reason = SpeechAudio::unavailableReason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    installGeneratedModel();
    QTemporaryDir dir;
    const QString m4a = dir.filePath(QStringLiteral("speech.m4a"));
    ASSERT_TRUE(SpeechAudio::toM4a(QStringLiteral("Hallo Welt, wie geht es dir?"), m4a));
    m_capture.samples = AudioFileDecoder::decode(m4a);

    const auto workflow = make();
    workflow->start();
    EXPECT_TRUE(workflow->isRecording());
    EXPECT_EQ(m_phases, QStringList{listening});
    // The listening phase shows as soon as start() returns, but the capture starts only once the
    // model is loaded, hence the long limit.
    ASSERT_TRUE(Spin::until([&] { return m_capture.started == 1; }, 60000));
    // A second start while listening changes nothing.
    workflow->start();
    EXPECT_EQ(m_phases, QStringList{listening});
    EXPECT_EQ(m_capture.created, 1);

    // The user says the sentence to its end.
    ASSERT_TRUE(Spin::until([&] { return m_capture.played == m_capture.samples.size(); }, 30000));
    // stop() ends the recording at once, while the last decoding runs on; the final phase
    // therefore needs the wait below.
    workflow->stop();
    EXPECT_FALSE(workflow->isRecording());
    ASSERT_TRUE(Spin::until([&] { return ended(); }, 120000)) << m_phases.join(" | ").toStdString();
    EXPECT_EQ(m_capture.stopped, 1);
    // Only the first two phases are fixed; the last one depends on what the model decodes.
    EXPECT_EQ(m_phases.mid(0, 2), (QStringList{listening, processing}));
    // The noise a random model decodes is text or nothing; either way the run ended in the one
    // way that matches the live text.
    if (workflow->liveText().isEmpty()) {
        EXPECT_EQ(m_phases.last(), noSpeech);
        EXPECT_TRUE(m_outputs.isEmpty());
    } else {
        EXPECT_EQ(m_outputs, QStringList{workflow->liveText()});
    }
    workflow->reset();
    EXPECT_EQ(m_phases.last(), QStringLiteral("idle"));
    EXPECT_TRUE(workflow->liveText().isEmpty());
}

TEST_F(LiveTranscriptionWorkflowTest, SilenceEndsWithoutOutput)
{
    installGeneratedModel();
    // sampleRate samples make one second, so this is two seconds of silence.
    m_capture.samples.assign(2 * PcmCapture::sampleRate, 0.0f);
    const auto workflow = make();
    workflow->start();
    ASSERT_TRUE(Spin::until([&] { return m_capture.started == 1; }, 60000));
    Spin::wait(1500); // the user is silent a while
    workflow->stop();
    ASSERT_TRUE(Spin::until([&] { return ended(); }, 60000));
    EXPECT_EQ(m_phases, (QStringList{listening, processing, noSpeech}));
    EXPECT_TRUE(m_outputs.isEmpty());
}

TEST_F(LiveTranscriptionWorkflowTest, FailuresToStartBecomeTheErrorPhase)
{
    const auto missing = make();
    missing->start();
    ASSERT_TRUE(Spin::until([&] { return ended(); }, 30000));
    EXPECT_EQ(m_phases.last(), QStringLiteral("error:Live-Mitschrift fehlgeschlagen: Lokales Modell fehlt: ") +
                                   Models::modelDirectory(Models::smallModelId));
    EXPECT_FALSE(missing->isRecording());

    installGeneratedModel();
    // Without this, ended() would be true at once because of the first workflow's error, and the
    // check would read the old message.
    m_phases.clear();
    // With the model now installed, the run gets past loading and fails at the capture instead.
    m_capture.failure = QStringLiteral("Kein Mikrofon gefunden.");
    const auto deaf = make();
    deaf->start();
    ASSERT_TRUE(Spin::until([&] { return ended(); }, 60000));
    EXPECT_EQ(m_phases.last(), QStringLiteral("error:Live-Mitschrift fehlgeschlagen: Kein Mikrofon gefunden."));
    EXPECT_FALSE(deaf->isRecording());
}

// The model loads on a worker thread; a dictation stopped or abandoned meanwhile must not open the
// microphone once the transcriber is ready. Each case uses a model that is not loaded yet.
TEST_F(LiveTranscriptionWorkflowTest, TranscriberReadyAfterStopOrResetNeverListens)
{
    installGeneratedModel();
    const QString tiny = QStringLiteral("openai_whisper-tiny");
    ASSERT_TRUE(QDir().mkpath(Models::modelDirectory(tiny)));
    ASSERT_TRUE(WhisperTestModel::write(Models::modelDirectory(tiny) + QLatin1Char('/') + Models::modelFileName, 2));
    for (const QString &model : {Models::smallModelId, tiny}) {
        const bool viaReset = model == tiny;
        m_phases.clear();
        // Built by hand because make() is tied to the small model.
        const auto workflow = std::make_shared<LiveTranscriptionWorkflow>(model, QStringLiteral("de"));
        workflow->setOnPhaseChange([this](Workflow *, const WorkflowPhase &phase) { m_phases.append(show(phase)); });
        workflow->setOnOutput([this](Workflow *, const QString &text) { m_outputs.append(text); });
        workflow->start();
        if (viaReset)
            workflow->reset();
        else
            workflow->stop();
        // Until the model is loaded, no microphone could open anyway; the check on created means
        // something only after this point.
        ASSERT_TRUE(Spin::until([&] { return LocalTranscriptionService::shared().loadedModelName() == model; }, 60000));
        Spin::wait(500); // for a microphone opened late
        EXPECT_EQ(m_capture.created, 0) << "reset: " << viaReset;
        // Nothing was recorded, so stop() passes through the processing phase to the no-speech
        // error, while reset() goes straight to idle and stays there.
        const QStringList expected = viaReset ? QStringList{listening, QStringLiteral("idle")}
                                              : QStringList{listening, processing, noSpeech};
        EXPECT_EQ(m_phases, expected);
        EXPECT_TRUE(m_outputs.isEmpty());
    }
}

TEST(LiveWorkflowFactoryTest, OnDeviceTypeIsLiveWhenLiveTranscriptionIsOn)
{
    DictationSettings settings;
    // A name made of blanks counts as no choice: the factory falls back to the small model, as
    // checked below.
    settings.app.selectedLocalTranscriptionModelName = QStringLiteral("  ");
    settings.transcription.language = QStringLiteral("de");
    settings.app.liveTranscriptionEnabled = true;
    const auto live = std::dynamic_pointer_cast<LiveTranscriptionWorkflow>(
        WorkflowFactory::make(WorkflowType::localTranscription, settings));
    ASSERT_TRUE(live);
    EXPECT_EQ(live->modelName(), Models::smallModelId);
    EXPECT_EQ(live->language(), QStringLiteral("de"));
    // The same workflow type now yields another class, so the cast gives null.
    settings.app.liveTranscriptionEnabled = false;
    EXPECT_FALSE(std::dynamic_pointer_cast<LiveTranscriptionWorkflow>(
        WorkflowFactory::make(WorkflowType::localTranscription, settings)));
}

} // namespace

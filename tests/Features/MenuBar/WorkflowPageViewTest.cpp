/*
 * Drives the workflow page inside a popover frame and compares what it shows with one short
 * string, such as "recording 0:00". The fixture replaces the dictation's factory, so starting a
 * workflow yields a fake whose phase, microphone and text the test sets by hand. The page asks the
 * fixture's clock for the time, so elapsed time moves only when a test changes m_now. Buttons are
 * pressed from the keyboard, and their effect is checked both on the page and in the fake's list
 * of calls. Screens are polled, since the page may need a turn of the event loop to follow a
 * change.
 */
#include "App/AppState.h"
#include "Features/MenuBar/RecordingHintView.h"
#include "Features/MenuBar/RunningWorkflowView.h"
#include "Features/MenuBar/WorkflowPageView.h"
#include "Features/Workflows/Workflow.h"
#include "Speech/AudioRecording.h"
#include "Services/KeychainService.h"

#include "Features/MenuBar/PopoverTestSupport.h"
#include "fixtures/SessionBus.h"
#include "fixtures/Spin.h"
#include "fixtures/StartPeer.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// A microphone that records when told to, or fails to start with the message given.
class FakeRecorder final : public AudioRecording {
public:
    // Empty means that the next start succeeds. It stays set until the test changes it, so each
    // further start fails as well.
    QString failure;
    // Counts attempts, failed ones included, because it goes up before the failure is looked at.
    int starts = 0;

    void startRecording() override
    {
        ++starts;
        // Clears the message of an earlier attempt, so that a start that works after a failed one
        // leaves no old error behind.
        setErrorMessage(std::nullopt);
        if (!failure.isEmpty()) {
            setErrorMessage(failure);
            // Returns before setRecording(true), so a failed start reports a message and no
            // recording.
            return;
        }
        setRecording(true);
    }
    void stopRecording() override { setRecording(false); }
    void discardRecording() override {}
    void level(float value) { setAudioLevel(value); }
};

// A workflow that only does what the test says, and notes what it was asked to do.
class FakeWorkflow : public Workflow {
    Q_OBJECT
public:
    // Without a recorder, recorder() and fakeRecorder() return null and isRecording() falls back
    // to m_listening.
    FakeWorkflow(WorkflowType type, bool withRecorder)
        : Workflow(type)
        , m_recorder(withRecorder ? std::make_unique<FakeRecorder>() : nullptr)
    {}

    bool isRecording() const override { return m_recorder ? m_recorder->isRecording() : m_listening; }
    AudioRecording *recorder() const override { return m_recorder.get(); }
    // Still owned by the workflow, and null if it was made without a recorder; the tests call it
    // only on workflows that have one.
    FakeRecorder *fakeRecorder() const { return m_recorder.get(); }

    // Sets the running phase even if the recorder failed to start, so the phase alone does not
    // tell whether the microphone runs.
    void start() override
    {
        calls.append(QStringLiteral("start"));
        if (m_recorder)
            m_recorder->startRecording();
        setPhase(WorkflowPhase::running(QStringLiteral("Aufnahme läuft ...")));
    }
    // Leaves the phase as it was. After start() and stop() it still says "Aufnahme läuft ..."
    // while isRecording() is false, and the page has to show processing from that pair.
    void stop() override
    {
        calls.append(QStringLiteral("stop"));
        if (m_recorder)
            m_recorder->stopRecording();
    }
    // Stops the recorder before the phase goes idle, so whoever reacts to the idle phase finds the
    // microphone off.
    void reset() override
    {
        calls.append(QStringLiteral("reset"));
        if (m_recorder)
            m_recorder->stopRecording();
        setPhase(WorkflowPhase::idle());
    }

    // Names of the calls in order. It is not cleared by reset(), so a test sees the whole life of
    // the workflow, for example start, reset, start.
    QStringList calls;

protected:
    // Stands in for the microphone when there is no recorder; with a recorder its value is
    // ignored.
    bool m_listening = false;

private:
    std::unique_ptr<FakeRecorder> m_recorder;
};

// A workflow that shows its text while the user speaks.
class FakeLiveWorkflow final : public FakeWorkflow {
    Q_OBJECT
    Q_PROPERTY(QString liveText READ liveText NOTIFY liveTextChanged)
    Q_PROPERTY(bool recording READ isRecording NOTIFY recordingChanged)
public:
    // Passes false for the recorder, so that isRecording() reads the flag that listen() sets.
    explicit FakeLiveWorkflow(WorkflowType type)
        : FakeWorkflow(type, false)
    {}

    QString liveText() const { return m_text; }
    // Stores the text before the signal, so a slot that reads liveText gets the new one. The
    // signal goes out even if the text is unchanged.
    void hear(const QString &text)
    {
        m_text = text;
        emit liveTextChanged();
    }
    void listen(bool on)
    {
        m_listening = on;
        emit recordingChanged();
    }
    // The base notes the call and sets the running phase first; listening turns on after that.
    // Neither stop() nor reset() turns it off again, so a test that needs it off calls
    // listen(false).
    void start() override
    {
        FakeWorkflow::start();
        listen(true);
    }

signals:
    void liveTextChanged();
    void recordingChanged();

private:
    QString m_text;
};

// Members are declared with the bus first, so it is destroyed last, after everything that might
// still talk to it.
class WorkflowPageViewTest : public testing::Test {
protected:
    void SetUp() override
    {
        QV_START_PEER_OR_SKIP(m_bus);
        // Online dictation is available with a key.
        Spin::await(KeychainService::save(KeychainKey::openAIAPIKey, QStringLiteral("sk-test-key")));
        // Has to happen before AppState is built, so that settings left by an earlier test cannot
        // reach this one.
        QFile::remove(AppState::settingsPath());
        m_state = std::make_unique<AppState>();
        // Runs inside startWorkflow and reads m_live and m_withRecorder at that moment, so they
        // must be set before the start.
        m_state->dictation()->makeWorkflow = [this](WorkflowType type, const DictationSettings &) -> std::shared_ptr<Workflow> {
            // A live workflow never gets a recorder, whatever m_withRecorder says.
            std::shared_ptr<FakeWorkflow> made = m_live ? std::make_shared<FakeLiveWorkflow>(type)
                                                        : std::make_shared<FakeWorkflow>(type, m_withRecorder);
            // A plain pointer that does not keep the workflow alive. It is good only while the
            // dictation holds the workflow, and the next start replaces it.
            m_workflow = made.get();
            return made;
        };
        m_page = new WorkflowPageView(m_state.get());
        // The lambda reads m_now on each call, so changing the member is enough to move the page's
        // time.
        m_page->setClock([this] { return m_now; });
        m_frame = std::make_unique<PopoverFrame>(m_page);
        m_frame->showAndWait();
    }
    void TearDown() override
    {
        // The frame goes before the state, because the page was given a plain pointer to the
        // state.
        m_frame.reset();
        m_state.reset();
    }

    // Sets both flags before starting, since the factory reads them during startWorkflow.
    // Afterwards m_workflow points to the new fake.
    void start(WorkflowType type, bool live = false, bool withRecorder = true)
    {
        m_live = live;
        m_withRecorder = withRecorder;
        m_state->dictation()->startWorkflow(type, WorkflowLaunchSource::manual);
        ASSERT_TRUE(m_state->dictation()->activeWorkflow());
    }

    template <typename T = QWidget>
    T *shown(const QString &name) const { return shownIn<T>(m_page, name); }
    // Where no such text is on the page the answer is "(none)", which the spinner-only row of the
    // phase table expects.
    QString shownText(const QString &name) const { return shownTextIn(m_page, name); }
    // The screen the page shows, with the text that goes with it.
    QString screen() const
    {
        // Without a running view there are two cases: the header still names a workflow ("no
        // content"), or there is no workflow at all ("empty").
        if (!m_page->runningView())
            return shown(QStringLiteral("workflowName")) ? QStringLiteral("no content") : QStringLiteral("empty");
        // The first visible view decides, so the recording view wins over the ones asked for
        // below.
        if (shown(QStringLiteral("recordingView")))
            return QStringLiteral("recording ") + shownText(QStringLiteral("elapsed"));
        // Shows the heard text if there is some and the placeholder otherwise, so both cases read
        // "live" plus what the user sees.
        if (shown(QStringLiteral("liveRecordingView")))
            return QStringLiteral("live ") + (shown(QStringLiteral("liveText")) ? shownText(QStringLiteral("liveText"))
                                                                                 : shownText(QStringLiteral("livePlaceholder")));
        if (shown(QStringLiteral("processingView")))
            return QStringLiteral("processing ") + shownText(QStringLiteral("processingText"));
        if (shown(QStringLiteral("pastedView")))
            return QStringLiteral("pasted ") + shownText(QStringLiteral("deliveredText"));
        if (shown(QStringLiteral("errorView")))
            return QStringLiteral("error ") + shownText(QStringLiteral("errorText"));
        // Equal to no expected value, so a running view with none of the known screens fails the
        // comparison and is readable in the message.
        return QStringLiteral("?");
    }
    // Tries again for up to three seconds and returns false on timeout; it does not fail the test
    // by itself, so callers wrap it in EXPECT_TRUE or ASSERT_TRUE.
    bool shows(const QString &expected) const { return Spin::until([&] { return screen() == expected; }, 3000); }

    SessionBus m_bus;
    std::unique_ptr<AppState> m_state;
    WorkflowPageView *m_page = nullptr;
    std::unique_ptr<PopoverFrame> m_frame;
    FakeWorkflow *m_workflow = nullptr;
    bool m_live = false;
    bool m_withRecorder = true;
    // The date itself does not matter, only differences count. It is fixed so that no run depends
    // on the real time.
    QDateTime m_now = QDateTime(QDate(2026, 3, 1), QTime(9, 0));
};

TEST(RecordingHintViewTest, ElapsedTimeReadsMinutesAndTwoDigitSeconds)
{
    // Parts of a second are cut off, not rounded: 999 ms is still 0:00. Minutes are not padded and
    // do not roll into hours: 725000 ms is 725 s, 12 times 60 plus 5, so 12:05. Negative values
    // read 0:00.
    const struct {
        qint64 ms;
        const char *text;
    } cases[] = {{0, "0:00"},       {999, "0:00"},      {7000, "0:07"},     {59000, "0:59"},  {60000, "1:00"},
                 {83000, "1:23"},   {600000, "10:00"},  {725000, "12:05"},  {-5000, "0:00"}};
    for (const auto &c : cases)
        EXPECT_EQ(RecordingHintView::elapsedText(c.ms), QString::fromUtf8(c.text)) << c.ms;
}

// The page follows the workflow's phase and microphone; each row sets the state of a fresh run.
TEST_F(WorkflowPageViewTest, ShowsTheRunningWorkflowByPhaseAndMicrophone)
{
    using Set = std::function<void(FakeWorkflow &)>;
    // Changes the phase alone, so the recorder that start() switched on keeps running.
    const auto phase = [](WorkflowPhase p) { return Set([p](FakeWorkflow &w) { w.setPhase(p); }); };
    // Needs a row with a recorder. The recorder stops before the phase is set, so the phase
    // arrives with the microphone already off.
    const auto stopped = [](WorkflowPhase p) {
        return Set([p](FakeWorkflow &w) {
            w.fakeRecorder()->stopRecording();
            w.setPhase(p);
        });
    };
    // Only for rows with live set to true, since the cast relies on the factory having made a
    // FakeLiveWorkflow.
    const auto heard = [](const QString &text, bool listening, WorkflowPhase p) {
        return Set([=](FakeWorkflow &w) {
            auto &live = static_cast<FakeLiveWorkflow &>(w);
            live.hear(text);
            live.listen(listening);
            live.setPhase(p);
        });
    };
    // Rows with the recorder still on expect the recording screen even in the idle phase. Once it
    // is off, a transcription shows one fixed text in both the running and the idle phase, while a
    // rewrite shows its own status, or none when idle. A rewrite type without a recorder has no
    // view to show and keeps only its name.
    const struct {
        const char *name;
        WorkflowType type;
        bool live;
        bool withRecorder;
        Set set;
        const char *expected;
    } cases[] = {
        {"recording", WorkflowType::transcription, false, true, phase(WorkflowPhase::running("Aufnahme läuft ...")),
         "recording 0:00"},
        {"idle while recording is still recording", WorkflowType::textImprover, false, true,
         phase(WorkflowPhase::idle()), "recording 0:00"},
        {"transcribing", WorkflowType::transcription, false, true,
         stopped(WorkflowPhase::running("Wird transkribiert ...")), "processing Wird transkribiert …"},
        {"transcription idle", WorkflowType::transcription, false, true, stopped(WorkflowPhase::idle()),
         "processing Wird transkribiert …"},
        {"rewrite shows its status", WorkflowType::textImprover, false, true,
         stopped(WorkflowPhase::running("Verbessere Text ...")), "processing Verbessere Text ..."},
        {"rewrite idle: spinner alone", WorkflowType::dampfAblassen, false, true, stopped(WorkflowPhase::idle()),
         "processing (none)"},
        {"done", WorkflowType::emojiText, false, true, stopped(WorkflowPhase::done("Hallo 👋")), "pasted Hallo 👋"},
        {"error", WorkflowType::transcription, false, true, stopped(WorkflowPhase::error("Kein Netz.")),
         "error Kein Netz."},
        {"live, nothing heard yet", WorkflowType::transcription, true, false,
         heard(QString(), true, WorkflowPhase::running("Höre zu …")), "live Sprich los …"},
        {"live text", WorkflowType::transcription, true, false,
         heard(QStringLiteral("Guten Morgen"), true, WorkflowPhase::running("Höre zu …")), "live Guten Morgen"},
        {"live processing", WorkflowType::transcription, true, false,
         heard(QStringLiteral("Guten Morgen"), false, WorkflowPhase::running("Verarbeite …")),
         "processing Verarbeite …"},
        {"live done", WorkflowType::transcription, true, false,
         heard(QStringLiteral("Guten Morgen"), false, WorkflowPhase::done("Guten Morgen")), "pasted Guten Morgen"},
        {"a rewrite type without a recorder", WorkflowType::textImprover, true, false,
         heard(QString(), true, WorkflowPhase::running("Höre zu …")), "no content"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start(c.type, c.live, c.withRecorder);
        c.set(*m_workflow);
        EXPECT_TRUE(shows(QString::fromUtf8(c.expected))) << screen().toStdString();
        EXPECT_EQ(shownText(QStringLiteral("workflowName")), m_state->displayName(c.type));
        // Ends the row's workflow, so that the next row starts from an empty page. From here until
        // the next start m_workflow must not be used.
        m_state->dictation()->resetCurrentWorkflow();
        EXPECT_TRUE(shows(QStringLiteral("empty")));
    }
}

// Follows one transcription through its buttons, with the elapsed time taken from the fixture's
// clock.
TEST_F(WorkflowPageViewTest, RecordingCountsTheTimeStopsAndGoesBack)
{
    start(WorkflowType::transcription);
    ASSERT_TRUE(shows(QStringLiteral("recording 0:00")));
    // A few frames of speech, so that the bars have something to show.
    for (int frame = 0; frame < 30; ++frame) {
        // The remainder runs through all ten digits in mixed order, so the level jumps between 0.2
        // and 0.74. Frame 1 gives 7, so 0.2 + 0.6 * 0.7 = 0.62.
        m_workflow->fakeRecorder()->level(float(0.2 + 0.6 * ((frame * 7) % 10) / 10.0));
        Spin::wait(34); // a frame's time
    }
    for (const bool dark : {false, true})
        m_frame->screenshot(QStringLiteral("workflow-recording"), dark);

    // The time follows the clock at each tick, and a clock put back reads 0:00.
    m_now = m_now.addSecs(83);
    // 83 seconds are one minute and 23 seconds.
    EXPECT_TRUE(shows(QStringLiteral("recording 1:23")));
    // Now 117 seconds before the start (83 - 200), which must not show as a negative time.
    m_now = m_now.addSecs(-200);
    EXPECT_TRUE(shows(QStringLiteral("recording 0:00")));
    m_now = m_now.addSecs(200);

    // The stop button (from the keyboard) stops the workflow, which then processes.
    pressWithKeyboard(shown<QAbstractButton>(QStringLiteral("stopButton")));
    EXPECT_EQ(m_workflow->calls, (QStringList{"start", "stop"}));
    // The fake's phase still says that it records, so this text follows from the stopped
    // microphone and the workflow's type.
    EXPECT_TRUE(shows(QStringLiteral("processing Wird transkribiert …")));

    // Back drops the workflow: the page is empty and the popover returns to its main page.
    pressWithKeyboard(shown<QAbstractButton>(QStringLiteral("backButton")));
    EXPECT_FALSE(m_state->dictation()->activeWorkflow());
    EXPECT_EQ(m_state->page(), PopoverPage::main);
    EXPECT_TRUE(shows(QStringLiteral("empty")));
}

// Retry restarts the same workflow in place: reset, the recorder again, the recording phase; a
// recorder that cannot start shows its own message.
TEST_F(WorkflowPageViewTest, RetryRestartsTheSameWorkflowInPlace)
{
    start(WorkflowType::textImprover);
    // Kept to prove below that retry goes on with this very object and does not make another.
    FakeWorkflow *workflow = m_workflow;
    // The microphone has to be off first: while it runs, the page may stay on the recording screen
    // whatever phase is set.
    workflow->fakeRecorder()->stopRecording();
    workflow->setPhase(WorkflowPhase::error(QStringLiteral("Zeitüberschreitung.")));
    ASSERT_TRUE(shows(QStringLiteral("error Zeitüberschreitung.")));
    // Moves the clock on, so a start time kept from the first run would show 0:30 after the retry.
    m_now = m_now.addSecs(30);
    pressWithKeyboard(shown<QAbstractButton>(QStringLiteral("retry")));
    EXPECT_EQ(m_state->dictation()->activeWorkflow(), workflow) << "no new start";
    // No second "start": with a recorder, retry resets the workflow and then starts the recorder
    // directly, which is why the starts counter goes to 2.
    EXPECT_EQ(workflow->calls, (QStringList{"start", "reset"}));
    EXPECT_EQ(workflow->fakeRecorder()->starts, 2);
    EXPECT_EQ(workflow->phase(), WorkflowPhase::running(QStringLiteral("Aufnahme läuft ...")));
    EXPECT_TRUE(shows(QStringLiteral("recording 0:00"))) << "the time starts again";

    workflow->fakeRecorder()->stopRecording();
    workflow->setPhase(WorkflowPhase::error(QStringLiteral("Zeitüberschreitung.")));
    ASSERT_TRUE(shows(QStringLiteral("error Zeitüberschreitung.")));
    // Set after the first retry, so only the second one meets a microphone that fails.
    workflow->fakeRecorder()->failure = QStringLiteral("Kein Mikrofon gefunden.");
    pressWithKeyboard(shown<QAbstractButton>(QStringLiteral("retry")));
    EXPECT_EQ(workflow->phase(), WorkflowPhase::error(QStringLiteral("Kein Mikrofon gefunden.")));
    EXPECT_TRUE(shows(QStringLiteral("error Kein Mikrofon gefunden.")));

    // The live workflow restarts itself.
    m_state->dictation()->resetCurrentWorkflow();
    start(WorkflowType::transcription, true, false);
    // The fake does not stop listening by itself, so the test ends it before it sets the error.
    static_cast<FakeLiveWorkflow *>(m_workflow)->listen(false);
    m_workflow->setPhase(WorkflowPhase::error(QStringLiteral("Modell fehlt.")));
    ASSERT_TRUE(shows(QStringLiteral("error Modell fehlt.")));
    pressWithKeyboard(shown<QAbstractButton>(QStringLiteral("retry")));
    // Unlike the workflow with a recorder, this one gets a second start() after the reset, and
    // that turns listening on again.
    EXPECT_EQ(m_workflow->calls, (QStringList{"start", "reset", "start"}));
    EXPECT_TRUE(shows(QStringLiteral("live Sprich los …")));
}

} // namespace

#include "WorkflowPageViewTest.moc"

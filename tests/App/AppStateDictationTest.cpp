#include "App/AppState.h"
#include "Services/KeychainService.h"

#include "Features/Workflows/ScriptedRecorder.h"
#include "fixtures/ManualClock.h"
#include "fixtures/OpenAIStub.h"
#include "fixtures/SessionBus.h"
#include "fixtures/Spin.h"
#include "fixtures/StartPeer.h"

#include <QFile>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

QString show(const MenuBarStatus &status)
{
    static const char *kinds[] = {"recording", "processing", "success", "error", "idle"};
    QString text = QString::fromLatin1(kinds[int(status.kind)]);
    if (status.type)
        text += QLatin1Char(':') + WorkflowTypes::rawValue(*status.type);
    return text;
}

// The desktop of the paste tests: which window is active is scripted, every request is counted.
class ScriptedDesktop final : public DesktopPaste {
public:
    explicit ScriptedDesktop(const ManualClock &clock)
        : m_clock(clock)
    {}

    std::optional<PasteTarget> activeWindow() override
    {
        ++checks;
        lastCheckAt = m_clock.now();
        if (comesToFrontOnCheck > 0 && checks >= comesToFrontOnCheck)
            active = target;
        return active;
    }
    void activate(const PasteTarget &) override { ++activations; }
    void writeSensitiveText(const QString &text) override { clipboard = clipboardWorks ? text : QString(); }
    bool clipboardHolds(const QString &text) override { return clipboard == text; }
    void paste(const PasteTarget &, const QString &text, PasteDone done) override
    {
        ++pastes;
        pasted = text;
        done(pasteWorks);
    }
    bool isTrusted(bool) override { return trusted; }

    PasteTarget target{QStringLiteral("Editor"), 4242, 0x400001};
    std::optional<PasteTarget> active;
    int comesToFrontOnCheck = 0;
    int checks = 0;
    int activations = 0;
    int pastes = 0;
    bool trusted = true;
    bool pasteWorks = true;
    bool clipboardWorks = true;
    QString clipboard;
    QString pasted;
    double lastCheckAt = 0;

private:
    const ManualClock &m_clock;
};

class AppStateDictationTest : public testing::Test {
protected:
    void SetUp() override
    {
        QV_START_PEER_OR_SKIP(m_bus);
        ASSERT_TRUE(m_stub.startAsOpenAI());
        QFile::remove(AppState::settingsPath());
        QFile::remove(HistoryStore::defaultPath());
        QFile::remove(UsageTracker::defaultPath());
        AudioRecording::setFactory([recorded = m_recorded] { return std::make_unique<ScriptedRecorder>(recorded); });
        m_state = std::make_unique<AppState>();
        m_state->dictation()->setClock(&m_clock);
        // Our main window has the focus where the tests dictate, unless a test says otherwise.
        m_ownWindow.active = PasteTarget{QStringLiteral("quorvane"), qint64(::getpid()), 0x500001};
        m_state->dictation()->setDesktop(&m_ownWindow);
        m_state->onMenuBarStatusChange = [this](const MenuBarStatus &status) { m_statuses.append(show(status)); };
        m_state->dictation()->playSound = [this](const QString &name) { m_sounds.append(name); };
        // The main window shows a tab of ours, which takes what is typed into it.
        m_state->dictation()->sessionShownIn = [this](quint64 window) -> std::optional<QUuid> {
            if (window != m_ownWindow.active->window || m_shownSession.isNull())
                return std::nullopt;
            return m_shownSession;
        };
        m_state->dictation()->sessionTextSink = [this](const QString &text, const QUuid &session) {
            if (!m_openSessions.contains(session))
                return DictationController::SessionDelivery::closed;
            m_delivered.append(text);
            m_deliveredInto.append(session);
            return DictationController::SessionDelivery::typed;
        };
        QObject::connect(m_state->dictation(), &DictationController::dictationNotice,
                         [this](const QString &message) { m_notices.append(message); });
    }
    void TearDown() override
    {
        m_state.reset();
        AudioRecording::setFactory({});
    }

    // The recording of the active workflow lasts `seconds` of the recorders' clock, then stops.
    void speak(double seconds)
    {
        *m_recorded += seconds;
        m_state->dictation()->activeWorkflow()->stop();
    }
    bool finished(Workflow *workflow)
    {
        return Spin::until([&] {
            const auto kind = workflow->phase().kind;
            return kind == WorkflowPhase::Kind::done || kind == WorkflowPhase::Kind::error;
        });
    }
    QStringList takeStatuses() { return std::exchange(m_statuses, {}); }

    SessionBus m_bus;
    OpenAIStub m_stub;
    ManualClock m_clock;
    ScriptedDesktop m_ownWindow{m_clock};
    std::shared_ptr<double> m_recorded = std::make_shared<double>(0);
    std::unique_ptr<AppState> m_state;
    QStringList m_statuses;
    QStringList m_sounds;
    QUuid m_shownSession = QUuid::createUuid();
    QList<QUuid> m_openSessions{m_shownSession};
    QStringList m_delivered;
    QList<QUuid> m_deliveredInto;
    QStringList m_notices;
};

// A hotkey dictation: recording, processing, success, delivered; the success shows 1.05 s, then
// the workflow is gone and the status rests.
TEST_F(AppStateDictationTest, DeliveredDictationIsCleanedUpAfterItsSuccessShowed)
{
    m_state->setPage(PopoverPage::settings);
    m_state->dictation()->startWorkflow(WorkflowType::transcription, WorkflowLaunchSource::hotkeyBackground);
    Workflow *workflow = m_state->dictation()->activeWorkflow();
    ASSERT_TRUE(workflow);
    EXPECT_EQ(m_state->page(), PopoverPage::main);
    speak(1.0);
    ASSERT_TRUE(finished(workflow));
    EXPECT_EQ(takeStatuses(), (QStringList{"recording:transcription", "processing:transcription",
                                           "success:transcription"}));
    EXPECT_EQ(m_delivered, QStringList{"Hallo Welt"});
    EXPECT_EQ(m_sounds, (QStringList{"Pop", "Glass"}));
    EXPECT_EQ(m_state->usage()->totalCount(), 1);
    EXPECT_EQ(m_state->usage()->totalCharacters(), 10);
    ASSERT_EQ(m_state->history()->entries().size(), 1);
    EXPECT_EQ(m_state->history()->entries().first().text, QStringLiteral("Hallo Welt"));

    m_clock.advance(1.04);
    EXPECT_EQ(m_state->dictation()->activeWorkflow(), workflow);
    m_clock.advance(0.01);
    EXPECT_EQ(m_state->dictation()->activeWorkflow(), nullptr);
    EXPECT_EQ(m_state->dictation()->activeLaunchSource(), WorkflowLaunchSource::manual);
    EXPECT_EQ(takeStatuses(), QStringList{"idle"});
}

// A failure: a background run is dropped at once and rests 1.6 s later; a popover run keeps its
// error (and the workflow) until it is reset.
TEST_F(AppStateDictationTest, FailuresRestAfterTheirDelayOnlyForBackgroundRuns)
{
    struct Case {
        const char *name;
        WorkflowLaunchSource source;
        bool keptAfterError;
        QStringList afterDelay;
    };
    const QList<Case> cases = {
        {"hotkey", WorkflowLaunchSource::hotkeyBackground, false, {"idle"}},
        {"popover", WorkflowLaunchSource::manual, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_sounds.clear();
        m_state->dictation()->startWorkflow(WorkflowType::transcription, c.source);
        ASSERT_TRUE(m_state->dictation()->activeWorkflow());
        EXPECT_EQ(m_state->page(), c.source == WorkflowLaunchSource::manual ? PopoverPage::workflow : PopoverPage::main);
        takeStatuses();
        speak(0.1); // too short: "Keine Aufnahme erkannt."
        EXPECT_EQ(takeStatuses(), QStringList{"error:transcription"});
        EXPECT_EQ(m_state->dictation()->activeWorkflow() != nullptr, c.keptAfterError);
        EXPECT_EQ(m_sounds, (QStringList{"Pop", "Basso"}));
        m_clock.advance(1.59);
        EXPECT_TRUE(takeStatuses().isEmpty());
        m_clock.advance(0.01);
        EXPECT_EQ(takeStatuses(), c.afterDelay);
        m_state->dictation()->resetCurrentWorkflow();
        EXPECT_EQ(m_state->menuBarStatus(), MenuBarStatus::idle());
        EXPECT_EQ(m_state->page(), PopoverPage::main);
        takeStatuses();
    }
    EXPECT_TRUE(m_delivered.isEmpty());
}

// What cannot run does not start: from the popover the user lands on the settings, from a hotkey
// nothing at all happens.
TEST_F(AppStateDictationTest, UnavailableWorkflowsNeverStart)
{
    AppSettings local = m_state->appSettings();
    local.secureLocalModeEnabled = true;
    m_state->setAppSettings(local);
    m_state->dictation()->startWorkflow(WorkflowType::textImprover, WorkflowLaunchSource::hotkeyBackground);
    EXPECT_EQ(m_state->page(), PopoverPage::main);
    // The hotkey is not silent: the status flashes the error and a notice says why.
    EXPECT_EQ(takeStatuses(), QStringList{"error:textImprover"});
    EXPECT_EQ(m_notices, QStringList{"Im lokalen Modus gibt es nur das Diktat ohne Umschreiben."});
    m_state->dictation()->startWorkflow(WorkflowType::localTranscription, WorkflowLaunchSource::hotkeyBackground);
    EXPECT_EQ(m_notices.last(), QStringLiteral("Kein lokales Sprachmodell ist installiert. In den Einstellungen "
                                               "lässt sich eines installieren."));
    m_clock.advance(DictationController::statusResetDelay);
    EXPECT_EQ(m_state->menuBarStatus(), MenuBarStatus::idle());
    m_state->dictation()->startWorkflow(WorkflowType::textImprover, WorkflowLaunchSource::manual);
    EXPECT_EQ(m_state->page(), PopoverPage::settings);
    EXPECT_FALSE(m_state->dictation()->activeWorkflow());
    EXPECT_TRUE(m_sounds.isEmpty());
    EXPECT_EQ(m_state->workflowSubtitle(WorkflowType::textImprover), QStringLiteral("Im lokalen Modus pausiert."));
    EXPECT_EQ(m_state->workflowSubtitle(WorkflowType::transcription), QStringLiteral("Lokales Whisper-Modell fehlt."));

    local.secureLocalModeEnabled = false;
    m_state->setAppSettings(local);
    Spin::await(m_state->apiKey()->remove());
    m_state->dictation()->startWorkflow(WorkflowType::transcription, WorkflowLaunchSource::hotkeyBackground);
    EXPECT_FALSE(m_state->dictation()->activeWorkflow());
    EXPECT_EQ(m_notices.last(),
              QStringLiteral("Kein OpenAI-Schlüssel ist hinterlegt. In den Einstellungen lässt er sich eintragen."));
    EXPECT_EQ(m_state->workflowSubtitle(WorkflowType::transcription), QStringLiteral("Online: Whisper über OpenAI."));
}

// A second start while the first still records: the first goes on to transcribe and its text is
// delivered, but its phases and its end leave the new workflow, its status and its clean-up alone.
TEST_F(AppStateDictationTest, ASupersededWorkflowLeavesTheNewOneAlone)
{
    m_stub.setTranscriptionResponse({200, "Erster Text", 300, false, "text/plain"});
    m_state->dictation()->startWorkflow(WorkflowType::transcription, WorkflowLaunchSource::hotkeyBackground);
    std::weak_ptr<Workflow> first = m_state->dictation()->activeWorkflow()->shared_from_this();
    *m_recorded += 1.0;
    m_state->dictation()->startWorkflow(WorkflowType::textImprover, WorkflowLaunchSource::hotkeyBackground);
    Workflow *second = m_state->dictation()->activeWorkflow();
    ASSERT_TRUE(second && second != first.lock().get());
    ASSERT_TRUE(Spin::until([&] { return !m_delivered.isEmpty(); }));

    EXPECT_EQ(m_delivered, QStringList{"Erster Text"});
    // Recorded as what it was, not as the workflow that runs now.
    ASSERT_FALSE(m_state->history()->entries().isEmpty());
    EXPECT_EQ(m_state->history()->entries().first().text, QStringLiteral("Erster Text"));
    EXPECT_EQ(m_state->history()->entries().first().workflowRaw, QStringLiteral("transcription"));
    EXPECT_EQ(m_statuses.last(), QStringLiteral("recording:textImprover"));
    m_clock.advance(5);
    EXPECT_EQ(m_state->dictation()->activeWorkflow(), second);
    EXPECT_TRUE(second->isRecording());
    EXPECT_EQ(m_state->menuBarStatus(), MenuBarStatus::recording(WorkflowType::textImprover));

    // A superseded run that fails does not drop the active one either.
    m_stub.setTranscriptionResponse({502, "<html>Bad Gateway</html>", 300, false, "text/html"});
    *m_recorded += 1.0;
    m_state->dictation()->startWorkflow(WorkflowType::transcription, WorkflowLaunchSource::hotkeyBackground);
    Workflow *third = m_state->dictation()->activeWorkflow();
    std::weak_ptr<Workflow> superseded = second->shared_from_this();
    ASSERT_TRUE(Spin::until([&] {
        const auto workflow = superseded.lock();
        return !workflow || workflow->phase().kind == WorkflowPhase::Kind::error;
    }));
    EXPECT_EQ(m_state->dictation()->activeWorkflow(), third);
    EXPECT_EQ(m_state->menuBarStatus(), MenuBarStatus::recording(WorkflowType::transcription));
}

// The paste keystroke only into the window of the dictation, tried 23 times over about 0.585 s; a window that
// never comes to the front gets nothing, and the status says so.
TEST_F(AppStateDictationTest, PasteWaitsForTheTargetWindowWithBackOff)
{
    struct Case {
        const char *name;
        int comesToFrontOnCheck; // 1: already in front; 0: never
        bool trusted;
        bool pasteWorks;
        int activations;
        int pastes;
        double seconds; // from the first check to the last
        QStringList statuses;
    };
    const QList<Case> cases = {
        {"already in front", 1, true, true, 0, 1, 0, {}},
        {"in front on the third attempt", 3, true, true, 2, 1, 0.03, {}},
        {"never in front", 0, true, true, 23, 0, 0.585, {"error"}},
        {"no right to type", 1, false, true, 0, 0, 0, {"error"}},
        {"the keystroke cannot be sent", 1, true, false, 0, 1, 0, {"error"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDesktop desktop(m_clock);
        desktop.comesToFrontOnCheck = c.comesToFrontOnCheck;
        desktop.trusted = c.trusted;
        desktop.pasteWorks = c.pasteWorks;
        desktop.active = PasteTarget{QStringLiteral("Editor"), 4242, 0x400002}; // the same program's other window
        m_state->dictation()->setDesktop(&desktop);
        takeStatuses();
        const double start = m_clock.now();
        m_state->dictation()->pasteAtCursor(QStringLiteral("Diktat"), desktop.target);
        m_clock.advance(10);
        EXPECT_EQ(desktop.clipboard, QStringLiteral("Diktat"));
        EXPECT_EQ(desktop.activations, c.activations);
        EXPECT_EQ(desktop.pastes, c.pastes);
        if (c.trusted) {
            EXPECT_NEAR(desktop.lastCheckAt - start, c.seconds, 1e-6);
        }
        EXPECT_EQ(takeStatuses(), c.statuses);
        m_state->dictation()->setDesktop(nullptr);
        m_state->setMenuBarStatus(MenuBarStatus::idle());
        takeStatuses();
    }
}

// The target fetches the clipboard only when it handles the paste keystroke: a second text, also
// one that comes after the first was pasted, takes the clipboard only once the first had its
// moment, and the texts go out in their order. A text that went out without keys does not hold.
TEST_F(AppStateDictationTest, ATextPastedKeepsTheClipboardUntilItsTargetHadTime)
{
    ScriptedDesktop desktop(m_clock);
    desktop.active = desktop.target;
    m_state->dictation()->setDesktop(&desktop);
    DictationController *dictation = m_state->dictation();
    const double hold = DictationController::clipboardHoldDelay;

    dictation->pasteAtCursor(QStringLiteral("eins"), desktop.target);
    EXPECT_EQ(desktop.pastes, 1);
    dictation->pasteAtCursor(QStringLiteral("zwei"), desktop.target);
    dictation->pasteAtCursor(QStringLiteral("drei"), desktop.target);
    m_clock.advance(hold - 0.01);
    EXPECT_EQ(desktop.clipboard, QStringLiteral("eins"));
    EXPECT_EQ(desktop.pastes, 1);
    m_clock.advance(0.02);
    EXPECT_EQ(desktop.clipboard, QStringLiteral("zwei"));
    EXPECT_EQ(desktop.pasted, QStringLiteral("zwei"));
    m_clock.advance(hold + 0.01);
    EXPECT_EQ(desktop.pasted, QStringLiteral("drei"));
    EXPECT_EQ(desktop.pastes, 3);

    // Nothing was pasted: the next text need not wait.
    m_clock.advance(hold + 0.01);
    desktop.pasteWorks = false;
    dictation->pasteAtCursor(QStringLiteral("vier"), desktop.target);
    desktop.pasteWorks = true;
    dictation->pasteAtCursor(QStringLiteral("fünf"), desktop.target);
    EXPECT_EQ(desktop.clipboard, QStringLiteral("fünf"));
    EXPECT_EQ(desktop.pastes, 5);
    m_clock.advance(hold);
    dictation->setDesktop(nullptr);
}

// A text that reaches no window is a failed dictation: no success sound, the failure sound, the
// error status, a notice that says where the text is; it stays in the clipboard and the history.
// The success sound comes only once the paste went out.
TEST_F(AppStateDictationTest, ATextThatCannotBeDeliveredIsAFailure)
{
    struct Case {
        const char *name;
        int comesToFrontOnCheck;
        bool pasteWorks;
        QStringList sounds;
        QStringList notices;
        bool clipboardWorks = true;
    };
    const QList<Case> cases = {
        {"pasted", 1, true, {"Pop", "Glass"}, {}},
        {"target never in front", 0, true, {"Pop", "Basso"},
         {"Das Zielfenster kam nicht nach vorn. Der Text liegt in der Zwischenablage."}},
        {"keystroke refused", 1, false, {"Pop", "Basso"},
         {"Der Text ließ sich nicht einfügen. Er liegt in der Zwischenablage."}},
        // The desktop refused the clipboard (wlroots, to a program that had no input): the message
        // says where the text really is.
        {"keystroke and clipboard refused", 1, false, {"Pop", "Basso"},
         {"Der Text ließ sich nicht einfügen. Der Text steht im Verlauf."}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDesktop desktop(m_clock);
        desktop.active = desktop.target;
        m_state->dictation()->setDesktop(&desktop);
        m_state->history()->clear();
        m_sounds.clear();
        m_notices.clear();
        m_state->dictation()->startWorkflow(WorkflowType::transcription, WorkflowLaunchSource::hotkeyBackground);
        Workflow *workflow = m_state->dictation()->activeWorkflow();
        ASSERT_TRUE(workflow);
        // The user went to another window of the same program meanwhile.
        desktop.active = PasteTarget{QStringLiteral("Editor"), 4242, 0x400002};
        desktop.comesToFrontOnCheck = c.comesToFrontOnCheck;
        desktop.pasteWorks = c.pasteWorks;
        desktop.clipboardWorks = c.clipboardWorks;
        speak(1.0);
        ASSERT_TRUE(Spin::until([&] { return !m_state->history()->entries().isEmpty(); }));
        m_clock.advance(1.0);
        EXPECT_EQ(m_sounds, c.sounds);
        EXPECT_EQ(m_notices, c.notices);
        EXPECT_EQ(desktop.clipboard, c.clipboardWorks ? QStringLiteral("Hallo Welt") : QString());
        EXPECT_EQ(m_state->history()->entries().first().text, QStringLiteral("Hallo Welt"));
        if (c.notices.isEmpty()) {
            EXPECT_EQ(desktop.pasted, QStringLiteral("Hallo Welt"));
            EXPECT_EQ(m_state->menuBarStatus(), MenuBarStatus::success(WorkflowType::transcription));
        } else {
            EXPECT_EQ(m_state->menuBarStatus(), MenuBarStatus::error(WorkflowType::transcription));
            EXPECT_FALSE(m_state->dictation()->activeWorkflow());
        }
        m_clock.advance(5);
        EXPECT_EQ(m_state->menuBarStatus(), MenuBarStatus::idle());
        m_state->dictation()->setDesktop(nullptr);
    }
}

// Dictation begun over our own main window (from the popover, say) goes to the tab that window
// showed when it began, never through keystrokes, whichever tab it shows when the text comes; where
// that tab is closed, or none was shown, the run fails, the text stays in the history and on the
// clipboard, and the user is told.
TEST_F(AppStateDictationTest, OurOwnWindowsTextGoesToTheTabWhereItBegan)
{
    ScriptedDesktop desktop(m_clock);
    desktop.active = m_ownWindow.active;
    m_state->dictation()->setDesktop(&desktop);
    const QUuid began = m_shownSession;
    const QUuid later = QUuid::createUuid();
    m_openSessions.append(later);
    const auto dictate = [&] {
        m_state->dictation()->resetCurrentWorkflow();
        m_state->prepareForPopoverPresentation();
        m_state->setPopoverShown(true);
        m_state->dictation()->startWorkflow(WorkflowType::transcription, WorkflowLaunchSource::manual);
        return m_state->dictation()->activeWorkflow();
    };

    Workflow *workflow = dictate();
    ASSERT_TRUE(m_state->dictation()->lastPopoverPasteTarget());
    EXPECT_TRUE(m_state->dictation()->lastPopoverPasteTarget()->own);
    // The user opens another tab while speaking.
    m_shownSession = later;
    speak(1.0);
    ASSERT_TRUE(finished(workflow));
    EXPECT_EQ(m_delivered, QStringList{"Hallo Welt"});
    EXPECT_EQ(m_deliveredInto, QList<QUuid>{began});
    EXPECT_EQ(desktop.pastes, 0);
    EXPECT_EQ(m_sounds, (QStringList{"Pop", "Glass"}));

    struct Case {
        const char *what;
        std::function<void()> meanwhile;
        QString message;
    };
    const Case cases[] = {
        {"the tab closed while the text was on its way", [&] { m_openSessions.removeAll(later); },
         QStringLiteral("Der Tab, in dem das Diktat begann, ist geschlossen. Der Text steht im Verlauf und liegt "
                        "in der Zwischenablage.")},
        {"no tab shown at the start",
         {},
         QStringLiteral("Beim Start des Diktats war kein Terminal gewählt. Der Text steht im Verlauf und liegt in der "
                        "Zwischenablage.")},
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.what);
        m_sounds.clear();
        m_notices.clear();
        m_delivered.clear();
        desktop.clipboard.clear();
        if (!each.meanwhile)
            m_shownSession = QUuid();
        workflow = dictate();
        if (each.meanwhile)
            each.meanwhile();
        m_shownSession = began;
        speak(1.0);
        ASSERT_TRUE(Spin::until([&] { return workflow->phase().kind == WorkflowPhase::Kind::error; }));
        EXPECT_EQ(workflow->phase().text, each.message);
        EXPECT_EQ(m_notices, QStringList{each.message});
        EXPECT_EQ(m_sounds, (QStringList{"Pop", "Basso"}));
        EXPECT_TRUE(m_delivered.isEmpty());
        EXPECT_EQ(desktop.clipboard, QStringLiteral("Hallo Welt"));
        EXPECT_EQ(m_state->history()->entries().first().text, QStringLiteral("Hallo Welt"));
        EXPECT_EQ(desktop.pastes, 0);
        // A popover run keeps its failure on its page until it is reset.
        m_clock.advance(5);
        EXPECT_EQ(m_state->dictation()->activeWorkflow(), workflow);
    }
    m_state->dictation()->setDesktop(nullptr);
}

// A run that already transcribes is not cancelled by the next recording: its text still arrives.
TEST_F(AppStateDictationTest, ANewRecordingLetsTheRunningTranscriptionFinish)
{
    m_stub.setTranscriptionResponse({200, "Erster Text", 300, false, "text/plain"});
    m_state->dictation()->startWorkflow(WorkflowType::transcription, WorkflowLaunchSource::hotkeyBackground);
    std::weak_ptr<Workflow> first = m_state->dictation()->activeWorkflow()->shared_from_this();
    speak(1.0);
    ASSERT_EQ(first.lock()->phase(), WorkflowPhase::running(QStringLiteral("Wird transkribiert ...")));
    m_state->dictation()->startWorkflow(WorkflowType::transcription, WorkflowLaunchSource::hotkeyBackground);
    Workflow *second = m_state->dictation()->activeWorkflow();
    ASSERT_TRUE(second && second != first.lock().get());
    ASSERT_TRUE(Spin::until([&] { return !m_delivered.isEmpty(); }));
    EXPECT_EQ(m_delivered, QStringList{"Erster Text"});
    EXPECT_TRUE(second->isRecording());
}

} // namespace

namespace {

// Two dictations, the second ended while the first still transcribes: their texts arrive in the
// order they were spoken, whichever answer comes first. One that fails lets the other through and
// is told; one that takes longer than the bound is overtaken, said so, and still arrives.
TEST_F(AppStateDictationTest, TextsArriveInTheOrderTheirDictationsBegan)
{
    const QByteArray upload = "/v1/audio/transcriptions";
    const auto twoDictations = [&](const OpenAIStub::Response &first, const OpenAIStub::Response &second) {
        const qsizetype before = m_stub.requestsTo(upload).size();
        m_stub.setTranscriptionResponse(first);
        m_state->dictation()->startWorkflow(WorkflowType::transcription, WorkflowLaunchSource::hotkeyBackground);
        speak(1.0);
        ASSERT_TRUE(Spin::until([&] { return m_stub.requestsTo(upload).size() == before + 1; }));
        m_stub.setTranscriptionResponse(second);
        m_state->dictation()->startWorkflow(WorkflowType::transcription, WorkflowLaunchSource::hotkeyBackground);
        speak(1.0);
    };
    const auto texts = [&] {
        QStringList oldestFirst;
        for (const HistoryEntry &entry : m_state->history()->entries())
            oldestFirst.prepend(entry.text);
        return oldestFirst;
    };

    // The second answer comes first; it waits for the first, and is in the history file while it
    // waits (a program ended now keeps it).
    twoDictations({200, "Erster Text.", 800, false, "text/plain"}, {200, "Zweiter Text.", 0, false, "text/plain"});
    const auto storedTexts = [] {
        QStringList stored;
        const HistoryStore store(HistoryStore::defaultPath());
        for (const HistoryEntry &entry : store.entries())
            stored.append(entry.text);
        return stored;
    };
    ASSERT_TRUE(Spin::until([&] { return storedTexts().contains(QStringLiteral("Zweiter Text.")); }));
    EXPECT_TRUE(m_delivered.isEmpty());
    ASSERT_TRUE(Spin::until([&] { return m_delivered.size() == 2; }));
    EXPECT_EQ(m_delivered, (QStringList{"Erster Text.", "Zweiter Text."}));
    EXPECT_EQ(texts(), (QStringList{"Zweiter Text.", "Erster Text."}));
    EXPECT_TRUE(m_notices.isEmpty()) << m_notices.join(u'\n').toStdString();

    // The first fails: the second goes on, and the user hears what became of the first.
    m_delivered.clear();
    twoDictations({502, "<html>Bad Gateway</html>", 600, false, "text/html"},
                  {200, "Dritter Text.", 0, false, "text/plain"});
    ASSERT_TRUE(Spin::until([&] { return m_delivered.size() == 1; }));
    EXPECT_EQ(m_delivered, QStringList{"Dritter Text."});
    ASSERT_EQ(m_notices.size(), 1);
    EXPECT_TRUE(m_notices.first().startsWith(QStringLiteral("Ein früheres Diktat ist fehlgeschlagen: ")))
        << m_notices.first().toStdString();

    // The first takes longer than the bound: the second goes first, said so; the first follows.
    m_delivered.clear();
    m_notices.clear();
    twoDictations({200, "Langsamer Text.", 1500, false, "text/plain"},
                  {200, "Schneller Text.", 0, false, "text/plain"});
    ASSERT_TRUE(Spin::until([&] { return m_stub.requestsTo(upload).size() == 6; }));
    Spin::until([&] { return !m_delivered.isEmpty(); }, 300);
    EXPECT_TRUE(m_delivered.isEmpty());
    m_clock.advance(DictationController::orderWaitDelay);
    EXPECT_EQ(m_delivered, QStringList{"Schneller Text."});
    EXPECT_EQ(m_notices, QStringList{"Ein früheres Diktat wird noch verarbeitet. Der Text des späteren kommt zuerst."});
    ASSERT_TRUE(Spin::until([&] { return m_delivered.size() == 2; }));
    EXPECT_EQ(m_delivered.last(), QStringLiteral("Langsamer Text."));
}

// A text goes where the user was when the dictation began: not into our terminal when our window
// came to the front meanwhile (a first start that restores its tabs), and nowhere when that is not
// known; then it waits in the history, and the user is told.
TEST_F(AppStateDictationTest, ATextGoesOnlyWhereItsDictationBegan)
{
    ScriptedDesktop desktop(m_clock);
    m_state->dictation()->setDesktop(&desktop);
    desktop.active = desktop.target;
    m_state->dictation()->startWorkflow(WorkflowType::transcription, WorkflowLaunchSource::hotkeyBackground);
    Workflow *workflow = m_state->dictation()->activeWorkflow();
    // Our main window with its terminal takes the focus before the text is there.
    desktop.active = m_ownWindow.active;
    desktop.comesToFrontOnCheck = desktop.checks + 3;
    speak(1.0);
    ASSERT_TRUE(finished(workflow));
    // The paste loop's attempts follow the test's clock.
    for (int step = 0; step < 10 && desktop.pastes == 0; ++step)
        m_clock.advance(0.05);
    EXPECT_EQ(desktop.pastes, 1);
    EXPECT_TRUE(m_delivered.isEmpty());
    EXPECT_EQ(desktop.pasted, QStringLiteral("Hallo Welt"));
    EXPECT_GE(desktop.activations, 1);

    // Nothing had the focus at the start.
    m_clock.advance(DictationController::clipboardHoldDelay);
    m_state->dictation()->resetCurrentWorkflow();
    desktop.active.reset();
    desktop.comesToFrontOnCheck = 0;
    m_state->dictation()->startWorkflow(WorkflowType::transcription, WorkflowLaunchSource::hotkeyBackground);
    desktop.active = m_ownWindow.active;
    speak(1.0);
    ASSERT_TRUE(Spin::until([&] { return !m_notices.isEmpty(); }));
    EXPECT_EQ(m_notices, QStringList{"Wo du beim Start des Diktats warst, ist nicht bekannt, darum wurde nichts "
                                     "eingefügt. Der Text steht im Verlauf und liegt in der Zwischenablage."});
    EXPECT_TRUE(m_delivered.isEmpty());
    EXPECT_EQ(desktop.pastes, 1);
    EXPECT_EQ(m_state->history()->entries().size(), 2);
    m_state->dictation()->setDesktop(nullptr);
}

} // namespace

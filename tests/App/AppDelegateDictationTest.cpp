// The application delegate's dictation wiring, through the real objects: the delegate after its
// start-up, its hotkey service fed the key changes the X watcher would report, the workflows with
// a recorder on a test clock, the stand-in transcription service on loopback, and desktop
// notifications to python3-dbusmock's daemon on a private session bus.
#include "App/AppDelegate.h"
#include "App/AppState.h"
#include "App/SessionManager.h"
#include "Platform/SingleInstance.h"
#include "Features/MenuBar/MenuBarPopover.h"
#include "Services/KeychainService.h"
#include "Terminal/LocalSession.h"
#include "Terminal/Engine/TerminalEmulator.h"

#include "Features/Workflows/ScriptedRecorder.h"
#include "fixtures/LaunchAgain.h"
#include "fixtures/NotificationDaemon.h"
#include "fixtures/OpenAIStub.h"
#include "fixtures/SessionBus.h"
#include "fixtures/Spin.h"
#include "fixtures/StartPeer.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include "fixtures/XTestKeyboard.h"

namespace {

constexpr unsigned chord = HotkeyService::control | HotkeyService::alt | HotkeyService::super;
const QByteArray uploadPath = "/v1/audio/transcriptions";

class AppDelegateDictationTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (const QString reason = NotificationDaemon::unavailableReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        QV_START_PEER_OR_SKIP(m_bus);
        ASSERT_TRUE(m_notifications.start(m_bus.address()));
        ASSERT_TRUE(m_stub.startAsOpenAI());
        QFile::remove(AppState::settingsPath());
        AudioRecording::setFactory([recorded = m_recorded] { return std::make_unique<ScriptedRecorder>(recorded); });
        m_delegate = std::make_unique<AppDelegate>();
        m_delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(Spin::until([&] { return m_delegate->sessions()->mainWindow() != nullptr; }));
        if (QWidget *tips = m_delegate->sessions()->window(SessionManager::WindowKind::tips))
            tips->close();
        // The sounds are heard here instead of played.
        dictation()->playSound = [this](const QString &name) { m_sounds.append(name); };
    }
    void TearDown() override
    {
        m_delegate.reset();
        AudioRecording::setFactory({});
    }

    DictationController *dictation() const { return m_delegate->appState()->dictation(); }
    HotkeyService *hotkeys() const { return m_delegate->appState()->hotkeyService(); }
    // Holds the chord of the plain transcription until it has settled: the hold mode's start.
    bool holdChord()
    {
        hotkeys()->handleModifiers(chord);
        return Spin::until([&] { return dictation()->activeWorkflow() && dictation()->activeWorkflow()->isRecording(); });
    }
    // Presses and lets go of the chord before it settles.
    void tapChord()
    {
        hotkeys()->handleModifiers(chord);
        hotkeys()->handleModifiers(0);
    }
    QStringList recordings() const
    {
        return QDir(AudioRecording::recordingsFolder()).entryList({QStringLiteral("quorvane-*.m4a")}, QDir::Files);
    }

    SessionBus m_bus;
    NotificationDaemon m_notifications{QStringLiteral("dictation-notifications")};
    OpenAIStub m_stub;
    std::shared_ptr<double> m_recorded = std::make_shared<double>(0);
    std::unique_ptr<AppDelegate> m_delegate;
    QStringList m_sounds;
};

// What went wrong reaches the desktop's notifications, since no window of ours may be open: a
// chord that cannot start says why, and a text that could not be delivered says where it is.
TEST_F(AppDelegateDictationTest, FailuresAreToldAsDesktopNotifications)
{
    Spin::await(m_delegate->appState()->apiKey()->remove());
    hotkeys()->handleModifiers(chord);
    ASSERT_TRUE(Spin::until([&] { return m_notifications.bodies().size() == 1; }));
    EXPECT_EQ(m_notifications.bodies(),
              QStringList{"Kein OpenAI-Schlüssel ist hinterlegt. In den Einstellungen lässt er sich eintragen."});
    const NotificationDaemon::Call notify = m_notifications.calls(QStringLiteral("Notify")).constFirst();
    EXPECT_EQ(notify.value(3).toString(), QStringLiteral("Diktat"));
    EXPECT_FALSE(dictation()->activeWorkflow());
    hotkeys()->handleModifiers(0);

    // Transcribed, but no window was known to be in front when it began: the text waits on the
    // clipboard and in the history.
    Spin::await(m_delegate->appState()->apiKey()->save(QStringLiteral("sk-test-key")));
    ASSERT_TRUE(holdChord());
    *m_recorded += 1.0;
    hotkeys()->handleModifiers(0);
    ASSERT_TRUE(Spin::until([&] { return m_notifications.bodies().size() == 2; }));
    EXPECT_EQ(m_notifications.bodies().last(),
              QStringLiteral("Wo du beim Start des Diktats warst, ist nicht bekannt, darum wurde nichts eingefügt. Der "
                             "Text steht im Verlauf und liegt in der Zwischenablage."));
    EXPECT_EQ(m_sounds, (QStringList{"Pop", "Basso"}));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Hallo Welt"));
    ASSERT_EQ(m_delegate->appState()->history()->entries().size(), 1);
    EXPECT_EQ(m_delegate->appState()->history()->entries().first().text, QStringLiteral("Hallo Welt"));
    EXPECT_TRUE(recordings().isEmpty());
}

// Another key pressed while the chord's modifiers are held makes it someone else's shortcut: a
// dictation it started goes without an upload and without a further sound, the user is told, and
// before the chord settled nothing starts at all.
TEST_F(AppDelegateDictationTest, AChordWithAnotherKeyIsDiscardedUnsentAndTold)
{
    ASSERT_TRUE(holdChord());
    EXPECT_EQ(m_sounds, QStringList{"Pop"});
    *m_recorded += 1.0;
    hotkeys()->handleOtherKey();
    EXPECT_FALSE(dictation()->activeWorkflow());
    hotkeys()->handleModifiers(0);
    Spin::wait(300); // for an upload or a sound
    EXPECT_TRUE(m_stub.requestsTo(uploadPath).isEmpty());
    EXPECT_EQ(m_sounds, QStringList{"Pop"});
    EXPECT_TRUE(m_delegate->appState()->history()->entries().isEmpty());
    ASSERT_TRUE(Spin::until([&] { return m_notifications.bodies().size() == 1; }));
    EXPECT_EQ(m_notifications.bodies(), QStringList{"Die Aufnahme wurde verworfen: Zu Strg + Alt + Super kam eine "
                                                    "andere Taste, das war ein anderes Tastenkürzel."});
    EXPECT_EQ(m_delegate->appState()->menuBarStatus(), MenuBarStatus::idle());
    EXPECT_TRUE(recordings().isEmpty());

    // Strg + Alt + Super + T typed quickly: nothing starts, nothing sounds.
    hotkeys()->handleModifiers(chord);
    hotkeys()->handleOtherKey();
    Spin::wait(HotkeyService::settleDelayMs + 150); // past the moment the chord would have settled
    EXPECT_FALSE(dictation()->activeWorkflow());
    hotkeys()->handleModifiers(0);
    EXPECT_EQ(m_sounds, QStringList{"Pop"});
    EXPECT_TRUE(m_stub.requestsTo(uploadPath).isEmpty());
    EXPECT_EQ(m_notifications.bodies().size(), 1);
}

// How long the chord is held decides, as the user hears it: the microphone opens as soon as the keys
// are complete, so a dictation keeps what was said from that moment, not from when the chord
// settled; a hold too short to settle is no dictation, and the user is told so.
TEST_F(AppDelegateDictationTest, TheMicrophoneOpensWithTheChordAndATooShortOneIsTold)
{
    // The recordings last as long as they really do.
    AudioRecording::setFactory([] { return std::make_unique<ScriptedRecorder>(nullptr); });
    const struct {
        int holdMs;
        bool dictation;
    } table[] = {{300, false}, {600, false}, {1000, true}, {3000, true}};
    for (const auto &row : table) {
        SCOPED_TRACE(row.holdMs);
        const qsizetype notices = m_notifications.bodies().size();
        const qsizetype texts = m_delegate->appState()->history()->entries().size();
        QElapsedTimer held;
        held.start();
        hotkeys()->handleModifiers(chord);
        // The user holds the keys that long.
        Spin::wait(row.holdMs); // the hold
        const double heldSeconds = double(held.elapsed()) / 1000;
        Workflow *workflow = dictation()->activeWorkflow();
        hotkeys()->handleModifiers(0);
        if (!row.dictation) {
            EXPECT_FALSE(workflow);
            ASSERT_TRUE(Spin::until([&] { return m_notifications.bodies().size() == notices + 1; }));
            EXPECT_EQ(m_notifications.bodies().last(),
                      QStringLiteral("Strg + Alt + Super war zu kurz gedrückt für ein "
                                     "Diktat. Halte die Tasten, solange du sprichst."));
            EXPECT_TRUE(recordings().isEmpty());
            continue;
        }
        ASSERT_TRUE(workflow && workflow->recorder());
        EXPECT_NEAR(workflow->recorder()->lastRecordingDuration(), heldSeconds, 0.1);
        ASSERT_TRUE(Spin::until([&] { return m_delegate->appState()->history()->entries().size() == texts + 1; }));
    }
    EXPECT_EQ(m_stub.requestsTo(uploadPath).size(), 2);
    EXPECT_EQ(m_sounds, (QStringList{"Pop", "Basso", "Pop", "Basso"}));
}

// The command a desktop's key binding runs where no portal offers global shortcuts: the real
// program started again with --dictate hands it to the running one, which starts a dictation; the
// next run ends it and the text is transcribed. --dictate-rewrite starts the rewrite. The command is
// handed over before a GUI is built: it goes through also where none could be.
TEST_F(AppDelegateDictationTest, TheDictateCommandOfALaterLaunchStartsAndEndsADictation)
{
    QDBusConnection connection = QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("running-quorvane"));
    {
        SingleInstance instance(connection);
        ASSERT_EQ(instance.start({}), SingleInstance::Role::primary);
        m_delegate->acceptLaterLaunches(&instance);
        const auto launchAgain = [&](const QString &argument) {
            return launchProgramAgain(m_bus.address(), {argument}, LaunchDisplay::none);
        };
        ASSERT_TRUE(launchAgain(QStringLiteral("--dictate")));
        ASSERT_TRUE(Spin::until([&] { return dictation()->activeWorkflow() && dictation()->activeWorkflow()->isRecording(); }));
        EXPECT_EQ(dictation()->activeWorkflow()->type(), WorkflowType::transcription);
        EXPECT_EQ(dictation()->activeLaunchSource(), WorkflowLaunchSource::hotkeyBackground);
        EXPECT_EQ(m_sounds, QStringList{"Pop"});
        *m_recorded += 1.0;
        ASSERT_TRUE(launchAgain(QStringLiteral("--dictate")));
        ASSERT_TRUE(Spin::until([&] { return !m_delegate->appState()->history()->entries().isEmpty(); }));
        EXPECT_EQ(m_stub.requestsTo(uploadPath).size(), 1);
        EXPECT_EQ(m_delegate->appState()->history()->entries().first().text, QStringLiteral("Hallo Welt"));

        dictation()->resetCurrentWorkflow();
        ASSERT_TRUE(launchAgain(QStringLiteral("--dictate-rewrite")));
        ASSERT_TRUE(Spin::until([&] { return dictation()->activeWorkflow() && dictation()->activeWorkflow()->isRecording(); }));
        EXPECT_EQ(dictation()->activeWorkflow()->type(), WorkflowType::textImprover);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("running-quorvane"));
}

// The hotkey mode of the settings reaches the hotkey service at once: in hold mode a tap is no
// dictation; in toggle mode a tap starts one in the popover and the next tap ends it.
TEST_F(AppDelegateDictationTest, TheModeSwitchTakesEffectOnTheNextChord)
{
    tapChord();
    Spin::wait(HotkeyService::settleDelayMs + 100); // past the moment the chord would have settled
    EXPECT_FALSE(dictation()->activeWorkflow());

    AppSettings settings = m_delegate->appState()->appSettings();
    settings.hotkeyMode = HotkeyMode::toggle;
    m_delegate->appState()->setAppSettings(settings);
    tapChord();
    Workflow *workflow = dictation()->activeWorkflow();
    ASSERT_TRUE(workflow);
    EXPECT_TRUE(workflow->isRecording());
    EXPECT_EQ(dictation()->activeLaunchSource(), WorkflowLaunchSource::manual);
    EXPECT_TRUE(m_delegate->popover()->isVisible());
    EXPECT_EQ(m_delegate->appState()->page(), PopoverPage::workflow);
    *m_recorded += 1.0;
    tapChord();
    EXPECT_FALSE(workflow->isRecording());
    ASSERT_TRUE(Spin::until([&] { return !m_delegate->appState()->history()->entries().isEmpty(); }));
    EXPECT_EQ(m_stub.requestsTo(uploadPath).size(), 1);

    settings.hotkeyMode = HotkeyMode::hold;
    m_delegate->appState()->setAppSettings(settings);
    dictation()->resetCurrentWorkflow();
    tapChord();
    Spin::wait(HotkeyService::settleDelayMs + 100); // past the moment the chord would have settled
    EXPECT_FALSE(dictation()->activeWorkflow());
    EXPECT_EQ(m_stub.requestsTo(uploadPath).size(), 1);
}

// A dictation started from the popover while our own main window with a terminal tab is in front:
// the text goes into that tab's shell, not only to the clipboard. Needs a window manager that
// says which window is in front (tests/App/x-desktop.sh).
TEST_F(AppDelegateDictationTest, OurOwnWindowsSelectedTerminalTakesThePopoversDictation)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server";
    LocalSession *session = m_delegate->sessions()->openLocalSession();
    ASSERT_TRUE(session);
    QWidget *main = m_delegate->sessions()->mainWindow();
    main->show();
    main->activateWindow();
    ASSERT_TRUE(Spin::until([&] { return QApplication::activeWindow() == main; }));
    TerminalEmulator *terminal = session->terminal();
    const auto screenShows = [terminal](const QString &text) {
        for (int line = 0; line < terminal->scrollbackSize() + terminal->rows(); ++line) {
            if (terminal->lineText(line).contains(text))
                return true;
        }
        return false;
    };

    m_stub.setTranscript("echo diktat-$((6*7))");
    m_delegate->togglePopover();
    ASSERT_TRUE(Spin::until([&] { return m_delegate->popover()->isActiveWindow(); }));
    ASSERT_TRUE(dictation()->lastPopoverPasteTarget());
    EXPECT_TRUE(dictation()->lastPopoverPasteTarget()->own);
    dictation()->startWorkflow(WorkflowType::transcription, WorkflowLaunchSource::manual);
    ASSERT_TRUE(dictation()->activeWorkflow());
    *m_recorded += 1.0;
    dictation()->activeWorkflow()->stop();
    ASSERT_TRUE(Spin::until([&] { return screenShows(QStringLiteral("echo diktat-$((6*7))")); }, 15000));
    // Typed, not run: the shell waits for the user's Return.
    Spin::wait(300); // for a Return
    EXPECT_FALSE(screenShows(QStringLiteral("diktat-42")));
    EXPECT_FALSE(m_delegate->popover()->isVisible());
    EXPECT_TRUE(m_notifications.bodies().isEmpty());
    EXPECT_EQ(m_sounds, (QStringList{"Pop", "Glass"}));
}

// "Diktat ins Terminal" in one tab, and another tab opened while the answer is on its way: the text
// goes into the tab where the dictation began, not into the one shown when it comes. Where that
// tab was closed meanwhile, the text stays in the history and on the clipboard, and the user is
// told. Needs a window manager that says which window is in front (tests/App/x-desktop.sh).
TEST_F(AppDelegateDictationTest, TheTerminalsDictationGoesToTheTabWhereItBegan)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server";
    SessionManager *sessions = m_delegate->sessions();
    LocalSession *first = sessions->openLocalSession();
    QWidget *main = sessions->mainWindow();
    main->show();
    main->activateWindow();
    ASSERT_TRUE(Spin::until([&] { return QApplication::activeWindow() == main; }));
    const auto shows = [](LocalSession *session, const QString &text) {
        TerminalEmulator *terminal = session->terminal();
        for (int line = 0; line < terminal->scrollbackSize() + terminal->rows(); ++line) {
            if (terminal->lineText(line).contains(text))
                return true;
        }
        return false;
    };
    const auto dictateWhile = [&](const QByteArray &text, const std::function<void()> &meanwhile) {
        m_stub.setTranscriptionResponse({200, text, 400, false, "text/plain"});
        sessions->requestTerminalDictation();
        Workflow *workflow = dictation()->activeWorkflow();
        EXPECT_TRUE(workflow && workflow->isRecording());
        *m_recorded += 1.0;
        sessions->requestTerminalDictation();
        meanwhile();
        return Spin::until(
            [&] {
                return dictation()->activeWorkflow() != workflow ||
                       workflow->phase().kind != WorkflowPhase::Kind::running;
            },
            15000);
    };

    LocalSession *second = nullptr;
    ASSERT_TRUE(dictateWhile("echo erster-tab", [&] { second = sessions->openLocalSession(); }));
    EXPECT_EQ(sessions->selectedSessionID(), second->id());
    EXPECT_TRUE(Spin::until([&] { return shows(first, QStringLiteral("echo erster-tab")); }, 5000));
    EXPECT_FALSE(shows(second, QStringLiteral("erster-tab")));
    EXPECT_TRUE(m_notifications.bodies().isEmpty());

    dictation()->resetCurrentWorkflow();
    const QUuid secondID = second->id();
    ASSERT_TRUE(dictateWhile("echo zweiter-tab", [&] { sessions->close(secondID); }));
    const QString told = QStringLiteral("Der Tab, in dem das Diktat begann, ist geschlossen. Der Text steht im "
                                        "Verlauf und liegt in der Zwischenablage.");
    EXPECT_TRUE(Spin::until([&] { return m_notifications.bodies().contains(told); }, 5000))
        << m_notifications.bodies().join(u'\n').toStdString();
    EXPECT_FALSE(shows(first, QStringLiteral("zweiter-tab")));
    EXPECT_EQ(m_delegate->appState()->history()->entries().first().text, QStringLiteral("echo zweiter-tab"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("echo zweiter-tab"));
}

// Under a real X server, with the user's keys as XTest sends them and the delegate's own key
// watcher: a text field of another program has the focus.
class AppDelegateDictationX11Test : public AppDelegateDictationTest {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server";
        AppDelegateDictationTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_keyboard.ok());
        ASSERT_TRUE(hotkeys()->watcher() && hotkeys()->watcher()->isRunning()) << hotkeys()->errorText().toStdString();
        m_target.setProgram(QStringLiteral(QV_PASTE_TARGET_BINARY));
        m_target.start();
        ASSERT_TRUE(Spin::until([&] { return targetOutput().contains("ready\n"); }, 15000));
    }
    void TearDown() override
    {
        m_target.kill();
        m_target.waitForFinished(5000);
        AppDelegateDictationTest::TearDown();
    }
    QByteArray targetOutput()
    {
        m_output += m_target.readAllStandardOutput();
        return m_output;
    }
    void chord(bool down)
    {
        if (down)
            m_keyboard.keys({XK_Control_L, XK_Alt_L, XK_Super_L}, true);
        else
            m_keyboard.keys({XK_Super_L, XK_Alt_L, XK_Control_L}, false);
    }
    bool recording() const { return dictation()->activeWorkflow() && dictation()->activeWorkflow()->isRecording(); }

    XTestKeyboard m_keyboard;
    QProcess m_target;
    QByteArray m_output;
};

// A second chord held while the first dictation's slow answer comes in: the first text waits until
// the keys are up (Strg + Alt + Super + V would paste nothing), our own paste keystroke does not
// count as the user's key (it would throw the second recording away), and both texts arrive, in
// order, from two requests.
TEST_F(AppDelegateDictationX11Test, ASecondChordHeldOverTheFirstDeliveryLosesNeitherText)
{
    m_stub.setTranscriptionResponse({200, "eins", 1500, false, "text/plain; charset=utf-8"});
    chord(true);
    ASSERT_TRUE(Spin::until([&] { return recording(); }));
    *m_recorded += 1.0;
    chord(false);
    ASSERT_TRUE(Spin::until([&] { return m_stub.requestsTo(uploadPath).size() == 1; }));
    m_stub.setTranscriptionResponse({200, "zwei", 0, false, "text/plain; charset=utf-8"});

    chord(true);
    ASSERT_TRUE(Spin::until([&] { return recording(); }));
    // The first answer comes while the chord is held: nothing is pasted yet.
    ASSERT_TRUE(Spin::until([&] { return m_delegate->appState()->history()->entries().size() == 1; }));
    Spin::wait(500); // for a paste while the keys are down
    EXPECT_FALSE(targetOutput().contains("text:eins"));
    EXPECT_TRUE(recording());
    *m_recorded += 1.0;
    chord(false);

    EXPECT_TRUE(Spin::until([&] { return targetOutput().contains("text:einszwei\n"); }, 15000))
        << targetOutput().toStdString();
    EXPECT_EQ(m_stub.requestsTo(uploadPath).size(), 2);
    EXPECT_EQ(m_sounds, (QStringList{"Pop", "Pop", "Glass", "Glass"}));
    EXPECT_TRUE(m_notifications.bodies().isEmpty()) << m_notifications.bodies().join(u'\n').toStdString();
}

// `quorvane --dictate` while no Quorvane runs: the program starts with the command, as main() runs
// it (the command in the turn after launching, the restored tabs in the next), and its main window
// with the restored terminal comes to the front while the user speaks. The text goes to the window
// that was in front when the dictation began, not into the restored terminal.
TEST_F(AppDelegateDictationX11Test, TheDictateCommandOfAFirstStartTypesWhereTheUserWasNotIntoARestoredTab)
{
    // The last run left a local shell open.
    ASSERT_TRUE(m_delegate->sessions()->openLocalSession());
    m_delegate.reset();
    // The user works in another program.
    m_target.kill();
    m_target.waitForFinished(5000);
    m_output.clear();
    m_target.start();
    ASSERT_TRUE(Spin::until([&] { return targetOutput().contains("ready\n"); }, 15000));

    m_delegate = std::make_unique<AppDelegate>();
    dictation()->playSound = [this](const QString &name) { m_sounds.append(name); };
    AppDelegate *delegate = m_delegate.get();
    QMetaObject::invokeMethod(delegate, &AppDelegate::applicationDidFinishLaunching, Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        delegate, [delegate] { delegate->openArguments({QStringLiteral("--dictate")}); }, Qt::QueuedConnection);
    ASSERT_TRUE(Spin::until([&] { return recording() && m_delegate->sessions()->localSessions().size() == 1; }));
    if (QWidget *tips = m_delegate->sessions()->window(SessionManager::WindowKind::tips))
        tips->close();
    QWidget *main = m_delegate->sessions()->mainWindow();
    ASSERT_TRUE(main);
    main->activateWindow();
    ASSERT_TRUE(Spin::until([&] { return QApplication::activeWindow() == main; }));
    TerminalEmulator *terminal = m_delegate->sessions()->localSessions().first()->terminal();

    *m_recorded += 1.0;
    m_delegate->openArguments({QStringLiteral("--dictate")});
    EXPECT_TRUE(Spin::until([&] { return targetOutput().contains("text:Hallo Welt\n"); }, 15000))
        << targetOutput().toStdString();
    for (int line = 0; line < terminal->scrollbackSize() + terminal->rows(); ++line)
        EXPECT_FALSE(terminal->lineText(line).contains(QStringLiteral("Hallo Welt"))) << line;
    EXPECT_TRUE(m_notifications.bodies().isEmpty()) << m_notifications.bodies().join(u'\n').toStdString();
}

// Strg + Alt held a moment and then an arrow (switching workspaces): no microphone, no sound.
TEST_F(AppDelegateDictationX11Test, ControlAltHeldAMomentThenAnArrowStartsNothing)
{
    m_keyboard.keys({XK_Control_L, XK_Alt_L}, true);
    Spin::wait(600); // the user holds them a moment
    for (int i = 0; i < 2; ++i) {
        m_keyboard.key(XK_Left, true);
        m_keyboard.key(XK_Left, false);
    }
    Spin::wait(HotkeyService::settleDelayMs + 300); // past the moment a chord would have settled
    m_keyboard.keys({XK_Alt_L, XK_Control_L}, false);
    Spin::wait(200); // for a start once the keys are up
    EXPECT_FALSE(dictation()->activeWorkflow());
    EXPECT_TRUE(m_sounds.isEmpty());
    EXPECT_TRUE(recordings().isEmpty());
    EXPECT_TRUE(m_notifications.bodies().isEmpty());
}

} // namespace


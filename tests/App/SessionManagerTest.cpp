#include "App/SessionManager.h"
#include "App/HandoffActivity.h"
#include "App/QuorvaneShell.h"
#include "Files/FileSession.h"
#include "Hosts/HostStore.h"
#include "Hosts/View/HubTipsWindow.h"
#include "Hosts/View/MainWindowView.h"
#include "SSH/PTYSession.h"
#include "Terminal/Engine/TerminalEmulator.h"
#include "Terminal/LocalSession.h"
#include "Terminal/TerminalSessionController.h"
#include "Terminal/View/TerminalView.h"

#include "fixtures/ClaudePrompt.h"
#include "fixtures/Spin.h"
#include "fixtures/SshProfile.h"
#include "fixtures/SshServer.h"
#include "fixtures/StartPeer.h"

#include <QApplication>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QString upper(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QByteArray stored()
{
    return QSettings().value(QLatin1String(SessionManager::restoreKey)).toByteArray();
}
void store(const QByteArray &bytes)
{
    QSettings().setValue(QLatin1String(SessionManager::restoreKey), bytes);
}

QString screenText(TerminalEmulator *terminal)
{
    QString text;
    for (int i = 0; i < terminal->lineCount(); ++i)
        text += terminal->lineText(i) + QLatin1Char('\n');
    return text;
}

// A coordinator over a fresh workspace, with plain windows as the main window and the fleet window.
class SessionManagerTest : public testing::Test {
protected:
    void SetUp() override { rebuild(); }

    void TearDown() override
    {
        m_sessions.reset();
        m_shell.reset();
        Spin::wait(50); // deletions the teardown queued
    }

    // A new run: the previous coordinator and workspace go, their files and user defaults stay.
    void rebuild()
    {
        m_sessions.reset();
        m_shell.reset();
        m_shell = std::make_unique<QuorvaneShell>();
        m_sessions = std::make_unique<SessionManager>(m_shell.get());
        m_sessions->mainWindowFactory = [this] { return new MainWindowView(m_shell.get(), m_sessions.get()); };
        m_sessions->setWindowFactory(SessionManager::WindowKind::tips, [] { return HubTipsWindow::openIfNeeded(); });
        m_sessions->beep = [this] { ++m_beeps; };
    }

    static void closeAndWait(QPointer<QWidget> window)
    {
        window->close();
        ASSERT_TRUE(Spin::until([&] { return window.isNull(); }));
    }

    std::unique_ptr<QuorvaneShell> m_shell;
    std::unique_ptr<SessionManager> m_sessions;
    int m_beeps = 0;
};

TEST_F(SessionManagerTest, ClosingMovesTheSelectionOnlyWhenTheSelectedSessionGoes)
{
    LocalSession *first = m_sessions->openLocalSession();
    LocalSession *second = m_sessions->openLocalSession();
    LocalSession *third = m_sessions->openLocalSession();
    const QUuid firstID = first->id(), secondID = second->id(), thirdID = third->id();
    EXPECT_EQ(m_sessions->selectedSessionID(), thirdID);
    EXPECT_EQ(m_sessions->activeSessions().size(), 3);
    EXPECT_EQ(m_sessions->activeSessions().first().symbol, QStringLiteral("apple.terminal"));
    EXPECT_EQ(m_sessions->focusedTab(), nullptr); // a local shell is no tab

    m_sessions->close(firstID);
    EXPECT_EQ(m_sessions->selectedSessionID(), thirdID);
    m_sessions->close(thirdID);
    EXPECT_EQ(m_sessions->selectedSessionID(), secondID);
    m_sessions->close(secondID);
    EXPECT_EQ(m_sessions->selectedSessionID(), std::nullopt);
    EXPECT_TRUE(m_sessions->localSessions().isEmpty());
    EXPECT_EQ(stored(), QByteArray("[]"));
}

// A file session of its own closes like any session: it lets go of the connection, which it never
// closes, and leaves the list; it has no row and is not stored.
TEST_F(SessionManagerTest, ClosingAFileSessionDisconnectsIt)
{
    auto connection = std::make_shared<SSHConnection>(SSHCredentials{QStringLiteral("127.0.0.1"), 22,
                                                                      QStringLiteral("user"), SSHAuthMethod::password({})});
    auto files = std::make_shared<FileSession>(connection, SSHHost());
    m_sessions->addFileSession(files);
    LocalSession *local = m_sessions->openLocalSession();
    EXPECT_EQ(m_sessions->fileSessions(), QList<std::shared_ptr<FileSession>>{files});
    EXPECT_EQ(m_sessions->activeSessions().size(), 1);

    QSignalSpy changed(m_sessions.get(), &SessionManager::fileSessionsChanged);
    m_sessions->close(files->id());
    EXPECT_TRUE(m_sessions->fileSessions().isEmpty());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(files->connection(), nullptr);
    EXPECT_FALSE(files->connected());
    EXPECT_EQ(m_sessions->selectedSessionID(), local->id()); // another session's selection stays
    EXPECT_EQ(m_sessions->localSessions().size(), 1);
    EXPECT_EQ(stored(), QByteArray("[{\"kind\":\"local\"}]"));
    EXPECT_EQ(connection.use_count(), 1);
}

// One selection: a tab closed by any route hands it to the first remaining session, and the Handoff
// activity always names the host the main window shows (none for a local shell). An activity from
// another device shows the profile's open tab, else opens one: by id first, then by name.
TEST_F(SessionManagerTest, SelectionSurvivesEveryCloseAndHandoffNamesTheShownHost)
{
    QTcpServer probe; // a port where nothing listens: the tabs stay, never connected
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const auto profile = [&](const QString &name) {
        SSHHost host;
        host.name = name;
        host.host = QStringLiteral("127.0.0.1");
        host.port = probe.serverPort();
        host.username = QStringLiteral("nobody");
        return host;
    };
    probe.close();
    const SSHHost a = profile(QStringLiteral("a")), b = profile(QStringLiteral("b")), c = profile(QStringLiteral("c"));
    for (const SSHHost &host : {a, b, c})
        m_shell->hostStore()->add(host);
    const auto tabA = m_sessions->openSSHSession(a);
    LocalSession *local = m_sessions->openLocalSession();
    const auto tabB = m_sessions->openSSHSession(b);
    const auto tabC = m_sessions->openSSHSession(c);
    ASSERT_TRUE(tabA && tabB && tabC);
    const auto handoffHost = [&]() -> QString {
        HandoffActivity *activity = m_sessions->handoffActivity();
        if (!activity)
            return {};
        EXPECT_TRUE(activity->isCurrent());
        EXPECT_TRUE(activity->eligibleForHandoff);
        EXPECT_EQ(activity->title, QStringLiteral("Terminal: ") + activity->userInfo.value("hostName").toString());
        return activity->userInfo.value("hostID").toString() + QLatin1Char(' ') +
               activity->userInfo.value("hostName").toString();
    };
    const auto named = [](const SSHHost &host) { return upper(host.id) + QLatin1Char(' ') + host.name; };
    EXPECT_EQ(handoffHost(), named(c));
    m_sessions->showSession(tabA->id());
    EXPECT_EQ(m_sessions->selectedSessionID(), tabA->id());
    EXPECT_EQ(handoffHost(), named(a));
    m_sessions->showSession(local->id());
    EXPECT_EQ(m_sessions->handoffActivity(), nullptr);
    EXPECT_EQ(HandoffActivity::current(), nullptr);

    // Closed by the workspace itself, not through the coordinator: the selection does not name a
    // tab that is gone.
    m_sessions->showSession(tabA->id());
    m_shell->closeTab(tabA);
    EXPECT_EQ(m_sessions->selectedSessionID(), tabB->id());
    EXPECT_EQ(handoffHost(), named(b));
    m_shell->closeTab(tabC);
    EXPECT_EQ(m_sessions->selectedSessionID(), tabB->id());

    const auto activity = [](const QString &hostID, const QString &hostName) {
        return QVariantMap{{QStringLiteral("hostID"), hostID}, {QStringLiteral("hostName"), hostName}};
    };
    const QString type = HandoffActivity::sessionActivityType;
    EXPECT_TRUE(m_sessions->continueUserActivity(type, activity(upper(b.id), QStringLiteral("a"))));
    EXPECT_EQ(m_shell->tabs(), QList<std::shared_ptr<TerminalTab>>{tabB});
    EXPECT_TRUE(m_sessions->continueUserActivity(type, activity(upper(QUuid::createUuid()), QStringLiteral("c"))));
    ASSERT_EQ(m_shell->tabs().size(), 2);
    EXPECT_EQ(m_shell->tabs().last()->host().id, c.id);
    EXPECT_EQ(m_sessions->selectedSessionID(), m_shell->tabs().last()->id());
    EXPECT_EQ(handoffHost(), named(c));
    // The id must be the upper-case form; an unknown name and another type open nothing.
    EXPECT_TRUE(m_sessions->continueUserActivity(type, activity(upper(a.id).toLower(), QStringLiteral("zzz"))));
    EXPECT_FALSE(m_sessions->continueUserActivity(QStringLiteral("other.type"), activity(upper(a.id), "a")));
    EXPECT_EQ(m_shell->tabs().size(), 2);

    m_sessions->close(m_shell->tabs().last()->id());
    m_sessions->close(tabB->id());
    EXPECT_EQ(m_sessions->selectedSessionID(), local->id());
    m_sessions->close(local->id());
    EXPECT_EQ(m_sessions->selectedSessionID(), std::nullopt);
    EXPECT_EQ(HandoffActivity::current(), nullptr);
}

// What a stored list restores, and how it is stored back.
TEST_F(SessionManagerTest, RestoreTakesWhatStillExistsAndStoresItBack)
{
    const QString deleted = upper(QUuid::createUuid());
    struct Case {
        QByteArray stored;
        int locals;
        QByteArray storedBack;
    };
    const QList<Case> cases = {
        {"[{\"kind\":\"local\"},{\"kind\":\"local\"}]", 2, "[{\"kind\":\"local\"},{\"kind\":\"local\"}]"},
        // Deleted profiles, unknown kinds and an ssh entry without a host are dropped.
        {"[{\"kind\":\"ssh\",\"hostID\":\"" + deleted.toLatin1() + "\"},{\"kind\":\"files\",\"hostID\":\"" +
             deleted.toLatin1() + "\"},{\"kind\":\"vesk\"},{\"kind\":\"ssh\"},{\"kind\":\"local\"}]",
         1, "[{\"kind\":\"local\"}]"},
        {"[{\"kind\":\"ssh\",\"hostID\":\"" + deleted.toLatin1() + "\"}]", 0, "[]"},
        // Nothing to restore: the stored value stays as it is.
        {"[]", 0, "[]"},
        {"kaputt", 0, "kaputt"},
        {"{\"kind\":\"local\"}", 0, "{\"kind\":\"local\"}"},
        {"[{\"kind\":\"local\",\"hostID\":42}]", 0, "[{\"kind\":\"local\",\"hostID\":42}]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        rebuild();
        store(c.stored);
        m_sessions->restoreSessions();
        EXPECT_EQ(m_sessions->localSessions().size(), c.locals);
        EXPECT_TRUE(m_shell->tabs().isEmpty());
        EXPECT_EQ(stored(), c.storedBack);
        if (c.locals > 0) {
            EXPECT_EQ(m_sessions->selectedSessionID(), m_sessions->localSessions().last()->id());
        }
    }
}

TEST_F(SessionManagerTest, WindowsAreBuiltAnewAfterTheyCloseAndSetTheActivationPolicy)
{
    using Policy = SessionManager::ActivationPolicy;
    EXPECT_EQ(m_sessions->activationPolicy(), Policy::accessory);

    // Without a registered view the entry point does nothing.
    m_sessions->openFleetWindow();
    EXPECT_EQ(m_sessions->window(SessionManager::WindowKind::fleet), nullptr);
    EXPECT_EQ(m_sessions->activationPolicy(), Policy::accessory);

    int fleetBuilds = 0;
    m_sessions->setWindowFactory(SessionManager::WindowKind::fleet, [&] {
        ++fleetBuilds;
        auto *window = new QWidget;
        window->setWindowTitle(QStringLiteral("Fleet-Übersicht"));
        return window;
    });

    m_sessions->showMainWindow();
    QPointer<QWidget> main = m_sessions->mainWindow();
    ASSERT_TRUE(main);
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(main->windowTitle(), QStringLiteral("QUORVANE"));
    EXPECT_EQ(m_sessions->activationPolicy(), Policy::regular);
    m_sessions->showMainWindow();
    EXPECT_EQ(m_sessions->mainWindow(), main.data());

    // A minimised main window comes back (a second start, a click on a notification), and a
    // maximised one stays maximised.
    for (const Qt::WindowStates before : {Qt::WindowStates(Qt::WindowNoState), Qt::WindowStates(Qt::WindowMaximized)}) {
        main->setWindowState(before | Qt::WindowMinimized);
        ASSERT_TRUE(Spin::until([&] { return main->isMinimized(); }));
        m_sessions->showMainWindow();
        ASSERT_TRUE(Spin::until([&] { return !main->isMinimized() && main->isActiveWindow(); }));
        EXPECT_EQ(main->windowState() & Qt::WindowMaximized, before & Qt::WindowMaximized);
        EXPECT_TRUE(main->isVisible());
        main->setWindowState(Qt::WindowNoState);
    }

    m_sessions->openFleetWindow();
    m_sessions->openFleetWindow();
    QPointer<QWidget> fleet = m_sessions->window(SessionManager::WindowKind::fleet);
    ASSERT_TRUE(fleet);
    EXPECT_EQ(fleetBuilds, 1);

    // The main window closes while the fleet window is open: still regular.
    closeAndWait(main);
    EXPECT_EQ(m_sessions->mainWindow(), nullptr);
    EXPECT_EQ(m_sessions->activationPolicy(), Policy::regular);
    closeAndWait(fleet);
    EXPECT_EQ(m_sessions->window(SessionManager::WindowKind::fleet), nullptr);
    EXPECT_EQ(m_sessions->activationPolicy(), Policy::accessory);

    m_sessions->openFleetWindow();
    EXPECT_EQ(fleetBuilds, 2);
    m_sessions->showMainWindow();
    EXPECT_NE(m_sessions->mainWindow(), nullptr);
}

TEST_F(SessionManagerTest, PaletteTogglesAndSitsAboveTheMiddleOfTheScreen)
{
    int builds = 0;
    m_sessions->setWindowFactory(SessionManager::WindowKind::palette, [&] {
        ++builds;
        auto *panel = new QWidget;
        panel->resize(560, 380);
        return panel;
    });
    m_sessions->toggleCommandPalette();
    QPointer<QWidget> panel = m_sessions->window(SessionManager::WindowKind::palette);
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    const QRectF area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(panel->pos(), QPoint(qRound(area.center().x() - 280.0), qRound(area.center().y() - 200.0)));

    m_sessions->toggleCommandPalette();
    EXPECT_EQ(m_sessions->window(SessionManager::WindowKind::palette), nullptr);
    ASSERT_TRUE(Spin::until([&] { return panel.isNull(); }));
    EXPECT_EQ(m_sessions->activationPolicy(), SessionManager::ActivationPolicy::accessory);
    m_sessions->toggleCommandPalette();
    EXPECT_EQ(builds, 2);
}

TEST_F(SessionManagerTest, TipsAppearAtTheFirstLaunchOnlyEvenWhenClosedAtOnce)
{
    m_sessions->openHubTipsIfNeeded();
    QPointer<QWidget> tips = m_sessions->window(SessionManager::WindowKind::tips);
    ASSERT_TRUE(tips);
    EXPECT_TRUE(QSettings().value(QLatin1String(HubTipsWindow::seenKey)).toBool());
    closeAndWait(tips);
    EXPECT_EQ(m_sessions->window(SessionManager::WindowKind::tips), nullptr);

    rebuild();
    m_sessions->openHubTipsIfNeeded();
    EXPECT_EQ(m_sessions->window(SessionManager::WindowKind::tips), nullptr);
}

// Dictated text goes into the session it was meant for, whichever the main window shows by then;
// the main window names the session it shows, other windows none.
TEST_F(SessionManagerTest, DictatedTextReachesItsOwnSessionWhicheverIsShown)
{
    LocalSession *first = m_sessions->openLocalSession();
    QWidget *main = m_sessions->mainWindow();
    ASSERT_TRUE(main);
    EXPECT_EQ(m_sessions->sessionShownIn(quint64(main->winId())), first->id());
    LocalSession *second = m_sessions->openLocalSession();
    EXPECT_EQ(m_sessions->sessionShownIn(quint64(main->winId())), second->id());
    QWidget other;
    EXPECT_EQ(m_sessions->sessionShownIn(quint64(other.winId())), std::nullopt);
    EXPECT_EQ(m_sessions->sessionShownIn(0), std::nullopt);

    // Dictation types into the first; the user presses Return there.
    EXPECT_TRUE(m_sessions->sendDictation(QStringLiteral("echo diktat-$((6*7))"), first->id()));
    first->terminal()->sendText(QStringLiteral("\r"));
    EXPECT_TRUE(Spin::until([&] { return screenText(first->terminal()).contains(QStringLiteral("diktat-42")); }));
    EXPECT_FALSE(screenText(second->terminal()).contains(QStringLiteral("diktat")));

    const QUuid gone = first->id();
    m_sessions->close(gone);
    EXPECT_FALSE(m_sessions->isOpen(gone));
    EXPECT_TRUE(m_sessions->isOpen(second->id()));
    EXPECT_FALSE(m_sessions->sendDictation(QStringLiteral("verloren"), gone));
}

// ---- against a real sshd ----

class SessionManagerSshTest : public SessionManagerTest {
protected:
    void SetUp() override
    {
        QV_START_PEER_OR_SKIP(m_server);
        SessionManagerTest::SetUp();
    }

    SSHHost profile(const QString &name) const { return sshProfile(m_server, name); }

    std::shared_ptr<TerminalTab> openConnected(const QString &name)
    {
        const std::shared_ptr<TerminalTab> tab = m_sessions->openSSHSession(profile(name));
        if (tab)
            Spin::until([&] { return tab->connected(); }, 20000);
        return tab;
    }

    // The main window in front with the selected session's terminal holding the keyboard focus.
    TerminalView *focusTerminal()
    {
        auto *main = qobject_cast<MainWindowView *>(m_sessions->mainWindow());
        if (!main)
            return nullptr;
        main->activateWindow();
        if (!Spin::until([&] { return QApplication::activeWindow() == main; }))
            return nullptr;
        TerminalView *terminal = main->currentTerminal();
        if (!terminal)
            return nullptr;
        terminal->setFocus();
        return Spin::until([&] { return QApplication::focusWidget() == terminal; }) ? terminal : nullptr;
    }

    static bool waitForOutput(const std::shared_ptr<TerminalTab> &tab, const QString &text)
    {
        return Spin::until([&] { return tab->controller()->transcript().contains(text); }, 15000);
    }

    SshServer m_server;
};

TEST_F(SessionManagerSshTest, OpenReuseStoreAndRestore)
{
    const SSHHost alpha = profile(QStringLiteral("alpha"));
    const SSHHost beta = profile(QStringLiteral("beta"));
    m_shell->hostStore()->add(alpha);
    m_shell->hostStore()->add(beta);

    const auto tabA = m_sessions->openSSHSession(alpha);
    ASSERT_TRUE(tabA);
    m_sessions->openLocalSession();
    const auto tabB = m_sessions->openSSHSession(beta);
    ASSERT_TRUE(tabB);
    EXPECT_EQ(m_sessions->selectedSessionID(), tabB->id());
    EXPECT_EQ(m_sessions->focusedTab(), tabB);
    // Local shells first, then the tabs; upper-case ids; compact.
    EXPECT_EQ(stored(), "[{\"kind\":\"local\"},{\"kind\":\"ssh\",\"hostID\":\"" + upper(alpha.id).toLatin1() +
                            "\"},{\"kind\":\"ssh\",\"hostID\":\"" + upper(beta.id).toLatin1() + "\"}]");
    QList<QString> symbols;
    for (const auto &row : m_sessions->activeSessions())
        symbols.append(row.symbol);
    EXPECT_EQ(symbols, QList<QString>({"server.rack", "server.rack", "apple.terminal"}));

    // An open profile is selected again, not reconnected, and the stored list is left alone.
    ASSERT_TRUE(Spin::until([&] { return tabA->connected(); }, 20000));
    store("marker");
    EXPECT_EQ(m_sessions->openSSHSession(alpha), tabA);
    EXPECT_EQ(m_shell->tabs().size(), 2);
    EXPECT_EQ(m_sessions->selectedSessionID(), tabA->id());
    EXPECT_EQ(stored(), QByteArray("marker"));

    // A path goes to the profile's tab as one quoted word and a space.
    tabA->controller()->terminal()->sendText(QStringLiteral("printf '<%s>\\n' "));
    m_sessions->setSelectedSessionID(tabB->id());
    EXPECT_TRUE(m_sessions->giveToTerminal(QStringLiteral("/tmp/a b'c"), alpha));
    EXPECT_EQ(m_sessions->selectedSessionID(), tabA->id());
    tabA->controller()->terminal()->sendText(QStringLiteral("\r"));
    EXPECT_TRUE(Spin::until([&] { return tabA->controller()->transcript().contains(QStringLiteral("</tmp/a b'c>")); }));
    // A control character is never typed, and a path of another server finds no terminal here,
    // though connected tabs are open.
    EXPECT_FALSE(m_sessions->giveToTerminal(QStringLiteral("/tmp/a\rb"), alpha));
    EXPECT_FALSE(m_sessions->giveToTerminal(QStringLiteral("/tmp/a\u009bb"), alpha));
    SSHHost elsewhere = alpha;
    elsewhere.id = QUuid::createUuid();
    elsewhere.host = QStringLiteral("192.0.2.1");
    EXPECT_FALSE(m_sessions->giveToTerminal(QStringLiteral("/tmp/x"), elsewhere));

    // Closing the selected tab selects the first remaining tab before any local shell.
    tabA->setMode(SessionMode::files);
    m_sessions->close(tabA->id());
    EXPECT_EQ(m_sessions->selectedSessionID(), tabB->id());
    tabB->setMode(SessionMode::files);
    m_sessions->openLocalSession();
    const QByteArray expected = "[{\"kind\":\"local\"},{\"kind\":\"local\"},{\"kind\":\"files\",\"hostID\":\"" +
                                upper(beta.id).toLatin1() + "\"}]";
    EXPECT_EQ(stored(), expected);

    // The next run: the same sessions, the files tab in files mode, the last one selected; "ssh" and
    // "files" for the same profile give one tab.
    store("[{\"kind\":\"ssh\",\"hostID\":\"" + upper(beta.id).toLatin1() + "\"}," + expected.mid(1));
    rebuild();
    m_sessions->restoreSessions();
    EXPECT_EQ(m_sessions->localSessions().size(), 2);
    ASSERT_EQ(m_shell->tabs().size(), 1);
    EXPECT_EQ(m_shell->tabs().first()->host().id, beta.id);
    EXPECT_EQ(m_shell->tabs().first()->mode(), SessionMode::files);
    EXPECT_EQ(m_sessions->selectedSessionID(), m_shell->tabs().first()->id());
    EXPECT_EQ(stored(), expected);
    EXPECT_EQ(m_beeps, 0);
}

// Dictated text reaches the shell of its tab without running anything on its own: bash takes
// several lines as one bracketed paste, which runs only on Return. A tab whose shell has ended
// takes nothing, so the text goes to the clipboard instead of being lost.
TEST_F(SessionManagerSshTest, DictationIntoATabRunsNothingByItself)
{
    const auto tab = openConnected(QStringLiteral("diktat"));
    ASSERT_TRUE(tab && tab->connected());
    ASSERT_TRUE(focusTerminal());
    ASSERT_TRUE(Spin::until([&] { return tab->controller()->terminal()->bracketedPaste(); }, 15000));

    // Sums whose results appear nowhere else on the screen (a login banner's clock could hold "42").
    EXPECT_TRUE(m_sessions->sendDictation(QStringLiteral("echo $((987000+654))\necho $((123000+456))\n"), tab->id()));
    ASSERT_TRUE(waitForOutput(tab, QStringLiteral("echo $((123000+456))")));
    Spin::wait(500); // for the lines to run
    EXPECT_FALSE(tab->controller()->transcript().contains(QStringLiteral("987654")));
    tab->controller()->terminal()->sendText(QStringLiteral("\r"));
    EXPECT_TRUE(waitForOutput(tab, QStringLiteral("987654")));
    EXPECT_TRUE(waitForOutput(tab, QStringLiteral("123456")));

    tab->controller()->terminal()->sendText(QStringLiteral("exit\r"));
    ASSERT_TRUE(Spin::until([&] {
        PTYSession *pty = tab->controller() ? tab->controller()->ptySession() : nullptr;
        return !pty || pty->isClosed();
    }, 15000));
    EXPECT_FALSE(m_sessions->sendDictation(QStringLiteral("verloren"), tab->id()));
    // The tab's flag follows the controller's status line, a step behind the channel: the channel
    // decides.
    tab->setConnected(true);
    EXPECT_FALSE(m_sessions->sendDictation(QStringLiteral("verloren"), tab->id()));
}

// A Claude Code prompt answered with a key in the terminal itself is answered: the badge and the
// phone poll stop, and an answer that comes later from elsewhere types nothing into Claude Code.
TEST_F(SessionManagerSshTest, ApprovalAnsweredInTheTerminalIsNoLongerPending)
{
    QSettings().setValue(QStringLiteral("push.enabled"), true);
    m_shell->fetchRemoteActions = []() -> QCoro::Task<QList<QuorvaneShell::RemoteAction>> { co_return {}; };
    const QString dir = m_server.makeRemoteDir();
    ASSERT_EQ(m_server.run(QStringLiteral("cat > '%1/prompt.txt'").arg(dir), claudePermissionPrompt).exitCode, 0);

    const auto tab = openConnected(QStringLiteral("claude"));
    ASSERT_TRUE(tab && tab->connected());
    TerminalView *terminal = focusTerminal();
    ASSERT_TRUE(terminal);
    tab->controller()->ptySession()->write(
        (showPromptAndTheAnswer(dir + QStringLiteral("/prompt.txt")) + QStringLiteral("\n")).toUtf8());
    ASSERT_TRUE(Spin::until([&] { return tab->awaitingApproval(); }));
    EXPECT_EQ(m_shell->dockBadgeLabel(), QStringLiteral("1"));
    EXPECT_TRUE(m_shell->actionPolling());
    const quint64 asked = tab->controller()->approvalId();

    QTest::keyClick(QApplication::focusWidget(), '1');
    EXPECT_FALSE(tab->awaitingApproval());
    EXPECT_FALSE(tab->approval().has_value());
    EXPECT_EQ(m_shell->dockBadgeLabel(), QString());
    EXPECT_FALSE(m_shell->actionPolling());
    tab->controller()->sendApproval(TerminalSessionController::allowAlways, asked);
    ASSERT_TRUE(waitForOutput(tab, QStringLiteral("KEY[1]")));
    EXPECT_TRUE(waitForOutput(tab, QStringLiteral("NEXT[none]")));
    // The answered prompt, still on screen, does not come back.
    Spin::wait(300); // for the prompt to come back
    EXPECT_FALSE(tab->awaitingApproval());
    QSettings().remove(QStringLiteral("push.enabled"));
}

// Broadcast copies what the user types, not what the terminal reports to its own program: a click
// and a focus change in one session's window reach that session alone.
TEST_F(SessionManagerSshTest, BroadcastCarriesNoFocusOrMouseReports)
{
    const auto own = openConnected(QStringLiteral("asks"));
    const auto other = openConnected(QStringLiteral("listens"));
    ASSERT_TRUE(own && own->connected() && other && other->connected());
    m_shell->setBroadcastInput(true);
    // Written straight to the shells, so that nothing of it is broadcast. Each shows the bytes it
    // read in three seconds (bash's `read -t` drops a partial line), behind a label that its
    // command line does not hold.
    const auto readAndShow = [](const QString &label, const QString &on, const QString &off) {
        return QStringLiteral("printf '%1'; stty raw -echo; x=$(timeout --foreground 3 cat); stty sane; printf '%2'; "
                              "printf '%s[%s]\\n' %3 \"$(printf %s \"$x\" | od -An -c | tr -d ' \\n')\"\n")
            .arg(on, off, label)
            .toUtf8();
    };
    other->controller()->ptySession()->write(readAndShow(QStringLiteral("GOT"), QString(), QString()));
    own->controller()->ptySession()->write(readAndShow(QStringLiteral("OWN"),
                                                       QStringLiteral("\\033[?1004h\\033[?1000h\\033[?1006h"),
                                                       QStringLiteral("\\033[?1004l\\033[?1000l\\033[?1006l")));
    ASSERT_TRUE(
        Spin::until([&] { return own->controller()->terminal()->mouseMode() != TerminalEmulator::MouseMode::None; }));

    m_sessions->setSelectedSessionID(own->id());
    TerminalView *terminal = focusTerminal();
    ASSERT_TRUE(terminal);
    ASSERT_EQ(terminal->emulator(), own->controller()->terminal());
    QTest::mouseClick(QApplication::focusWidget(), Qt::LeftButton, {}, QPoint(20, 20));
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    ASSERT_TRUE(Spin::until([&] { return QApplication::activeWindow() == &elsewhere; }));
    ASSERT_TRUE(focusTerminal());

    ASSERT_TRUE(waitForOutput(own, QStringLiteral("OWN[")));
    ASSERT_TRUE(waitForOutput(other, QStringLiteral("GOT[")));
    const QString reported = own->controller()->transcript();
    EXPECT_TRUE(reported.contains(QStringLiteral("033[<0;"))) << reported.right(300).toStdString();
    EXPECT_TRUE(reported.contains(QStringLiteral("033[O033[I"))) << reported.right(300).toStdString();
    EXPECT_TRUE(other->controller()->transcript().contains(QStringLiteral("GOT[]")))
        << other->controller()->transcript().right(300).toStdString();
}

} // namespace

#include "App/AppState.h"
#include "App/QuorvaneShell.h"
#include "App/SessionManager.h"
#include "Features/MenuBar/HubRow.h"
#include "Features/MenuBar/HubStyle.h"
#include "Features/MenuBar/SessionHubView.h"
#include "Hosts/HostStore.h"
#include "Views/HealthDot.h"
#include "SSH/PTYSession.h"
#include "Terminal/LocalSession.h"
#include "Terminal/TerminalSessionController.h"

#include "Features/MenuBar/PopoverTestSupport.h"
#include "fixtures/ClaudePrompt.h"
#include "fixtures/Spin.h"
#include "fixtures/SshProfile.h"
#include "fixtures/SshServer.h"
#include "fixtures/StartPeer.h"

#include <QAbstractButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

TEST(SessionHubTextTest, CountsAndShortcuts)
{
    EXPECT_EQ(SessionHubView::sessionCountText(0), "Alle Sitzungen, Profile & Dateien");
    EXPECT_EQ(SessionHubView::sessionCountText(1), "1 aktive Sitzung");
    EXPECT_EQ(SessionHubView::sessionCountText(2), "2 aktive Sitzungen");
    EXPECT_EQ(SessionHubView::sessionCountText(12), "12 aktive Sitzungen");
    EXPECT_EQ(SessionHubView::sessionCountText(3, 3), "3 aktive Sitzungen");
    // Restored tabs that wait for their server are not active.
    EXPECT_EQ(SessionHubView::sessionCountText(3, 0), "3 Sitzungen, keine verbunden");
    EXPECT_EQ(SessionHubView::sessionCountText(3, 1), "3 Sitzungen, 1 verbunden");
    EXPECT_EQ(SessionHubView::sessionCountText(1, 0), "1 Sitzung, nicht verbunden");
    EXPECT_EQ(SessionHubView::shortcutText(QStringLiteral("k")), "Strg+Umschalt+K");
    EXPECT_EQ(SessionHubView::shortcutText(QString()), QString());
    EXPECT_EQ(SessionHubView::shortcutText(std::nullopt), QString());
}

// The hub over a fresh workspace and coordinator, in a popover-wide window; the coordinator's
// windows are plain ones.
class SessionHubViewTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_shell = std::make_unique<QuorvaneShell>();
        m_sessions = std::make_unique<SessionManager>(m_shell.get());
        m_sessions->mainWindowFactory = [] { return new QWidget; };
        m_sessions->beep = [] {};
        // Each test starts without saved servers, whatever an earlier one in this process left.
        m_shell->hostStore()->setHosts({});
        m_state = std::make_unique<AppState>();
        m_dismissed = std::make_unique<QSignalSpy>(m_state->dictation(), &DictationController::dismissPopoverRequested);
        m_hub = new SessionHubView(m_state.get(), m_sessions.get());
        m_frame = std::make_unique<PopoverFrame>(m_hub, 16);
        m_frame->showAndWait();
    }

    void TearDown() override
    {
        m_frame.reset();
        m_sessions.reset();
        m_shell.reset();
        Spin::wait(50); // deletions the teardown queued
    }

    QList<HubRow *> rows(const QString &name) const { return visibleNamed<HubRow>(m_hub, name); }
    HubRow *row(const QString &name, const QString &title) const
    {
        for (HubRow *candidate : rows(name)) {
            if (candidate->title() == title)
                return candidate;
        }
        return nullptr;
    }
    QStringList sections() const
    {
        QStringList texts;
        for (QLabel *label : visibleNamed<QLabel>(m_hub, QStringLiteral("hubSection")))
            texts.append(label->text());
        return texts;
    }
    // Waits for the hub to show what the condition asks for (it rebuilds on the next turn).
    bool shows(const std::function<bool()> &condition) { return Spin::until(condition, 5000); }

    SSHHost plainProfile(const QString &name, const QString &shortcut = {}) const
    {
        SSHHost host;
        host.name = name;
        host.host = name + QStringLiteral(".example");
        host.port = 2222;
        host.username = QStringLiteral("deploy");
        if (!shortcut.isEmpty())
            host.shortcut = shortcut;
        return host;
    }

    std::unique_ptr<QuorvaneShell> m_shell;
    std::unique_ptr<SessionManager> m_sessions;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<QSignalSpy> m_dismissed;
    SessionHubView *m_hub = nullptr;
    std::unique_ptr<PopoverFrame> m_frame;
};

TEST_F(SessionHubViewTest, EmptyWorkspaceShowsTheLaunchRowsAndTheLinksOnly)
{
    QStringList titles;
    for (HubRow *launch : rows(QStringLiteral("launchRow")))
        titles.append(launch->title() + QStringLiteral(" | ") + launch->subtitle() + QStringLiteral(" | ") +
                      launch->trailing());
    EXPECT_EQ(titles, (QStringList{"Hauptfenster öffnen | Alle Sitzungen, Profile & Dateien | ",
                                   "Lokales Terminal | Linux-Shell | Strg+Umschalt+T",
                                   "Remote-Support geben | Geräte-ID + Code eingeben | "}));
    EXPECT_TRUE(rows(QStringLiteral("launchRow")).first()->prominent());
    EXPECT_TRUE(sections().isEmpty());
    ASSERT_EQ(visibleNamed<QAbstractButton>(m_hub, QStringLiteral("paletteLink")).size(), 1);
    ASSERT_EQ(visibleNamed<QAbstractButton>(m_hub, QStringLiteral("profilesLink")).size(), 1);
    EXPECT_EQ(visibleNamed<QAbstractButton>(m_hub, QStringLiteral("profilesLink")).first()->text(), "Profile verwalten…");

    // A link that opens a window closes the popover; the palette closes it first.
    int dismissedBefore = m_dismissed->count();
    m_sessions->setWindowFactory(SessionManager::WindowKind::palette, [this, &dismissedBefore] {
        EXPECT_EQ(m_dismissed->count(), dismissedBefore + 1);
        return new QWidget;
    });
    pressWithKeyboard(visibleNamed<QAbstractButton>(m_hub, QStringLiteral("paletteLink")).first());
    EXPECT_EQ(m_dismissed->count(), dismissedBefore + 1);
    EXPECT_TRUE(m_sessions->window(SessionManager::WindowKind::palette));
}

TEST_F(SessionHubViewTest, ProfilesScrollFromTheSixthOnAndShowTheirAddressAndKey)
{
    for (int i = 1; i <= 5; ++i)
        m_shell->hostStore()->add(plainProfile(QStringLiteral("srv%1").arg(i), i == 2 ? QStringLiteral("k") : QString()));
    ASSERT_TRUE(shows([&] { return rows(QStringLiteral("profileRow")).size() == 5; }));
    EXPECT_EQ(sections(), QStringList{"SERVER"});
    EXPECT_TRUE(visibleNamed<QScrollArea>(m_hub, QStringLiteral("profileScroll")).isEmpty());
    HubRow *second = row(QStringLiteral("profileRow"), QStringLiteral("srv2"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->subtitle(), "deploy@srv2.example:2222");
    EXPECT_EQ(second->trailing(), "Strg+Umschalt+K");
    EXPECT_FALSE(second->dotColour());
    EXPECT_EQ(row(QStringLiteral("profileRow"), QStringLiteral("srv1"))->trailing(), QString());
    // Without a session: the files button, no disconnect button.
    EXPECT_EQ(visibleNamed<QAbstractButton>(second, QStringLiteral("openFiles")).size(), 1);
    EXPECT_TRUE(visibleNamed<QAbstractButton>(second, QStringLiteral("disconnect")).isEmpty());

    m_shell->hostStore()->add(plainProfile(QStringLiteral("srv6")));
    ASSERT_TRUE(shows([&] { return visibleNamed<QScrollArea>(m_hub, QStringLiteral("profileScroll")).size() == 1; }));
    QScrollArea *area = visibleNamed<QScrollArea>(m_hub, QStringLiteral("profileScroll")).first();
    EXPECT_EQ(rows(QStringLiteral("profileRow")).size(), 6);
    EXPECT_LE(area->height(), SessionHubView::profileAreaMaxHeight);
    EXPECT_GT(area->widget()->height(), area->viewport()->height()) << "six rows overflow the area";
}

TEST_F(SessionHubViewTest, LocalTerminalsAreListedCountedAndClosedInPlace)
{
    LocalSession *local = m_sessions->openLocalSession();
    ASSERT_TRUE(local);
    const int dismissed = m_dismissed->count();
    ASSERT_TRUE(shows([&] { return rows(QStringLiteral("localRow")).size() == 1; }));
    EXPECT_EQ(sections(), QStringList{"LOKALE TERMINALS"});
    HubRow *terminal = rows(QStringLiteral("localRow")).first();
    EXPECT_EQ(terminal->title(), local->title());
    EXPECT_EQ(terminal->symbol(), "apple.terminal");
    EXPECT_EQ(terminal->dotColour(), HealthDot::colour(SessionHealth::connected));
    EXPECT_EQ(rows(QStringLiteral("launchRow")).first()->subtitle(), "1 aktive Sitzung");

    // A click on the row shows it in the main window and closes the popover.
    m_sessions->setSelectedSessionID(std::nullopt);
    pressWithKeyboard(terminal);
    EXPECT_EQ(m_sessions->selectedSessionID(), local->id());
    EXPECT_TRUE(m_sessions->mainWindow());
    EXPECT_EQ(m_dismissed->count(), dismissed + 1);

    // Closing it from the hub leaves the popover open and the row goes.
    m_frame->activateWindow();
    pressWithKeyboard(visibleNamed<QAbstractButton>(m_hub, QStringLiteral("closeLocal")).first());
    ASSERT_TRUE(shows([&] { return rows(QStringLiteral("localRow")).isEmpty(); }));
    EXPECT_TRUE(m_sessions->localSessions().isEmpty());
    EXPECT_TRUE(sections().isEmpty());
    EXPECT_EQ(m_dismissed->count(), dismissed + 1);
    EXPECT_EQ(rows(QStringLiteral("launchRow")).first()->subtitle(), "Alle Sitzungen, Profile & Dateien");
}

// Against the fixture's sshd: a saved server with its open session, and a Claude Code prompt in that
// session answered from the popover.
class SessionHubSshTest : public SessionHubViewTest {
protected:
    void SetUp() override
    {
        QV_START_PEER_OR_SKIP(m_server);
        SessionHubViewTest::SetUp();
    }

    std::shared_ptr<TerminalTab> openConnected(const SSHHost &host)
    {
        const std::shared_ptr<TerminalTab> tab = m_sessions->openSSHSession(host);
        if (tab)
            Spin::until([&] { return tab->connected(); }, 20000);
        return tab;
    }
    // The program in the terminal prints each key it took as a line KEY[k], then NEXT[…] a second
    // later: the keys in the order they arrived, once `answers` rounds are over.
    static QStringList keysAfter(const std::shared_ptr<TerminalTab> &tab, int answers)
    {
        const auto lines = [&] { return tab->controller()->transcript().split(QLatin1Char('\n')); };
        Spin::until([&] { return lines().filter(QRegularExpression(QStringLiteral("^NEXT\\["))).size() >= answers; },
                    15000);
        QStringList keys;
        for (const QString &line : lines()) {
            if (line.startsWith(QStringLiteral("KEY[")) || line.startsWith(QStringLiteral("NEXT[")))
                keys.append(line.trimmed());
        }
        return keys;
    }
    bool promptShown(const std::shared_ptr<TerminalTab> &tab, const QString &path)
    {
        tab->controller()->ptySession()->write((showPromptAndTheAnswer(path) + QStringLiteral("\n")).toUtf8());
        return Spin::until([&] { return tab->awaitingApproval(); }, 15000) &&
               shows([&] { return visibleNamed<QWidget>(m_hub, QStringLiteral("approvalCard")).size() == 1; });
    }

    SshServer m_server;
};

TEST_F(SessionHubSshTest, ServerRowsFollowTheirSessionAndPromptsAreAnsweredFromThePopover)
{
    const SSHHost alpha = sshProfile(m_server, QStringLiteral("alpha"));
    const SSHHost beta = sshProfile(m_server, QStringLiteral("beta"));
    m_shell->hostStore()->add(alpha);
    m_shell->hostStore()->add(beta);
    const QString dir = m_server.makeRemoteDir();
    ASSERT_EQ(m_server.run(QStringLiteral("cat > '%1/prompt.txt'").arg(dir), claudePermissionPrompt).exitCode, 0);

    const std::shared_ptr<TerminalTab> tab = openConnected(alpha);
    ASSERT_TRUE(tab && tab->connected());
    ASSERT_TRUE(shows([&] {
        HubRow *r = row(QStringLiteral("profileRow"), QStringLiteral("alpha"));
        return r && r->subtitle() == QStringLiteral("Verbunden");
    }));
    HubRow *alphaRow = row(QStringLiteral("profileRow"), QStringLiteral("alpha"));
    EXPECT_EQ(alphaRow->dotColour(), HealthDot::colour(tab->health()));
    EXPECT_EQ(visibleNamed<QAbstractButton>(alphaRow, QStringLiteral("disconnect")).size(), 1);
    HubRow *betaRow = row(QStringLiteral("profileRow"), QStringLiteral("beta"));
    EXPECT_FALSE(betaRow->dotColour());
    EXPECT_EQ(betaRow->subtitle(), QStringLiteral("%1@127.0.0.1:%2").arg(beta.username).arg(beta.port));
    EXPECT_EQ(rows(QStringLiteral("launchRow")).first()->subtitle(), "1 aktive Sitzung");

    // The prompt shows as a card: the host, the question, a red "Erlauben" for a risky command, and
    // "Immer" because the prompt offers it.
    ASSERT_TRUE(promptShown(tab, dir + QStringLiteral("/prompt.txt")));
    EXPECT_EQ(sections(), (QStringList{"WARTET AUF FREIGABE", "SERVER"}));
    QWidget *card = visibleNamed<QWidget>(m_hub, QStringLiteral("approvalCard")).first();
    HubRow *header = visibleNamed<HubRow>(card, QStringLiteral("approvalHeader")).first();
    EXPECT_EQ(header->title(), "alpha");
    EXPECT_EQ(header->symbol(), "terminal");
    EXPECT_EQ(header->symbolColour(), HubStyle::red());
    EXPECT_FALSE(header->subtitle().isEmpty());
    EXPECT_EQ(visibleNamed<QAbstractButton>(card, QStringLiteral("allowAlways")).size(), 1);
    for (const bool dark : {false, true})
        m_frame->screenshot(QStringLiteral("session-hub"), dark);

    // "Erlauben" from the keyboard: the answer reaches the program in the terminal, the popover stays
    // open, and the card goes once the prompt has cleared.
    const int dismissed = m_dismissed->count();
    pressWithKeyboard(visibleNamed<QAbstractButton>(card, QStringLiteral("allow")).first());
    EXPECT_TRUE(shows([&] { return visibleNamed<QWidget>(m_hub, QStringLiteral("approvalCard")).isEmpty(); }));
    EXPECT_EQ(sections(), QStringList{"SERVER"});
    EXPECT_EQ(m_dismissed->count(), dismissed);
    EXPECT_EQ(keysAfter(tab, 1), (QStringList{"KEY[1]", "NEXT[none]"}));

    // A card whose prompt was answered elsewhere (a notification) and replaced by the next prompt
    // before the popover caught up: its button neither types into the next prompt nor clears it.
    ASSERT_TRUE(promptShown(tab, dir + QStringLiteral("/prompt.txt")));
    card = visibleNamed<QWidget>(m_hub, QStringLiteral("approvalCard")).first();
    QPointer<QAbstractButton> late = visibleNamed<QAbstractButton>(card, QStringLiteral("allow")).first();
    m_frame->hide(); // a hidden hub waits with its rebuild until it is shown again
    tab->controller()->sendApproval(TerminalSessionController::allowAlways, tab->controller()->approvalId());
    ASSERT_EQ(keysAfter(tab, 2), (QStringList{"KEY[1]", "NEXT[none]", "KEY[2]", "NEXT[none]"}));
    const quint64 answered = tab->controller()->approvalId();
    tab->controller()->ptySession()->write(
        (showPromptAndTheAnswer(dir + QStringLiteral("/prompt.txt")) + QStringLiteral("\n")).toUtf8());
    ASSERT_TRUE(Spin::until([&] { return tab->awaitingApproval() && tab->controller()->approvalId() != answered; }));
    ASSERT_TRUE(late);
    late->click();
    EXPECT_TRUE(tab->awaitingApproval()) << "the next prompt is still waiting";
    EXPECT_EQ(keysAfter(tab, 2).size(), 4);
    // The hub's own button answers it: the first key the script reads is the hub's.
    m_frame->showAndWait();
    ASSERT_TRUE(shows([&] { return visibleNamed<QAbstractButton>(m_hub, QStringLiteral("allow")).size() == 1; }));
    pressWithKeyboard(visibleNamed<QAbstractButton>(m_hub, QStringLiteral("allow")).first());
    EXPECT_EQ(keysAfter(tab, 3).mid(4), (QStringList{"KEY[1]", "NEXT[none]"}));
    EXPECT_TRUE(shows([&] { return visibleNamed<QWidget>(m_hub, QStringLiteral("approvalCard")).isEmpty(); }));

    // The card's header shows the session in the main window and closes the popover.
    ASSERT_TRUE(promptShown(tab, dir + QStringLiteral("/prompt.txt")));
    m_sessions->setSelectedSessionID(std::nullopt);
    card = visibleNamed<QWidget>(m_hub, QStringLiteral("approvalCard")).first();
    pressWithKeyboard(visibleNamed<HubRow>(card, QStringLiteral("approvalHeader")).first());
    EXPECT_EQ(m_sessions->selectedSessionID(), tab->id());
    EXPECT_EQ(m_dismissed->count(), dismissed + 1);
    EXPECT_TRUE(tab->awaitingApproval()) << "showing the prompt does not answer it";

    // "Sitzung trennen" closes that session and leaves the popover open; the row shows the address again.
    m_frame->activateWindow();
    alphaRow = row(QStringLiteral("profileRow"), QStringLiteral("alpha"));
    pressWithKeyboard(visibleNamed<QAbstractButton>(alphaRow, QStringLiteral("disconnect")).first());
    ASSERT_TRUE(shows([&] {
        HubRow *r = row(QStringLiteral("profileRow"), QStringLiteral("alpha"));
        return r && !r->dotColour() && visibleNamed<QAbstractButton>(r, QStringLiteral("disconnect")).isEmpty();
    }));
    EXPECT_TRUE(m_shell->tabs().isEmpty());
    EXPECT_TRUE(visibleNamed<QWidget>(m_hub, QStringLiteral("approvalCard")).isEmpty());
    EXPECT_EQ(m_dismissed->count(), dismissed + 1);
}

// The files button opens the server's session in files mode and closes the popover.
TEST_F(SessionHubSshTest, FilesButtonOpensTheSessionInFilesMode)
{
    const SSHHost alpha = sshProfile(m_server, QStringLiteral("alpha"));
    m_shell->hostStore()->add(alpha);
    ASSERT_TRUE(shows([&] { return rows(QStringLiteral("profileRow")).size() == 1; }));
    pressWithKeyboard(visibleNamed<QAbstractButton>(m_hub, QStringLiteral("openFiles")).first());
    ASSERT_EQ(m_shell->tabs().size(), 1);
    EXPECT_EQ(m_shell->tabs().first()->mode(), SessionMode::files);
    EXPECT_EQ(m_dismissed->count(), 1);
}

} // namespace

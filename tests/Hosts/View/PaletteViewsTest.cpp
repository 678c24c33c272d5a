/*
 * Exercises two keyboard-driven palettes without starting real sessions, except in the last test,
 * which connects to an SSH peer. The command palette gets its callbacks from a fixture that writes
 * each call into a log, so a test can compare what ran and in which order. The history palette
 * works on a session manager and the shell's command store. Tests fill the stores, send text or
 * key presses to the search field, then read the filtered list, the panel's rows, highlight and
 * message. Where focus or layout matters, the window is really shown and activated first.
 */
#include "App/QuorvaneShell.h"
#include "App/SessionManager.h"
#include "Hosts/HostStore.h"
#include "Hosts/View/CommandHistoryPaletteView.h"
#include "Hosts/View/CommandPaletteView.h"
#include "Hosts/View/PalettePanel.h"
#include "Platform/WindowAppearance.h"
#include "Terminal/CommandHistoryStore.h"
#include "Terminal/TerminalSessionController.h"

#include "fixtures/Spin.h"
#include "fixtures/SshProfile.h"
#include "fixtures/SshServer.h"
#include "fixtures/StartPeer.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <array>

namespace {

// Sets three fields and leaves the rest of SSHHost at its defaults. Name and user may be empty;
// one test passes both empty to check the fallback title.
SSHHost profile(const QString &name, const QString &user, const QString &host)
{
    SSHHost h;
    h.name = name;
    h.username = user;
    h.host = host;
    return h;
}

// Keeps the list order, so comparing the result checks order, count and wording at once.
QStringList titles(const QList<PaletteCommand> &commands)
{
    QStringList list;
    for (const PaletteCommand &command : commands)
        list << command.title;
    return list;
}

// Callbacks append to one shared log, so a single list comparison proves both that a command ran
// and that nothing else was called before or after it.
class CommandPaletteTest : public testing::Test {
protected:
    // The lambdas capture the fixture, so a view built from them must not outlive it; the tests
    // keep their views as locals. Sessions are read from m_sessions whenever the callback is
    // called, not when the coordinator is made.
    CommandPaletteView::Coordinator coordinator()
    {
        CommandPaletteView::Coordinator c;
        c.openLocalSession = [this] { m_log << QStringLiteral("local"); };
        // Returns a null tab: the log entry is the only effect, and code that uses the result has
        // to cope with no tab.
        c.openSSHSession = [this](const SSHHost &host) {
            m_log << QStringLiteral("ssh:") + host.displayName();
            return std::shared_ptr<TerminalTab>();
        };
        c.activeSessions = [this] { return m_sessions; };
        c.showSession = [this](const QUuid &id) { m_log << QStringLiteral("show:") + id.toString(); };
        c.openProfilesWindow = [this] { m_log << QStringLiteral("profiles"); };
        return c;
    }

    QuorvaneShell m_shell;
    QList<CommandPaletteView::Session> m_sessions;
    QStringList m_log;
};

TEST_F(CommandPaletteTest, ListsEntriesInOrder)
{
    // With no profiles and no sessions only the two fixed entries remain, the first and last of
    // the longer list below.
    CommandPaletteView empty(&m_shell, coordinator(), {});
    EXPECT_EQ(titles(empty.commands()), QStringList({"Lokales Terminal", "Profile verwalten…"}));

    m_shell.hostStore()->add(profile(QStringLiteral("web"), QStringLiteral("deploy"), QStringLiteral("web.example")));
    // With neither name nor user, the title is expected to put "user" in front of the host, while
    // the subtitle keeps the empty user and reads "@db.example".
    m_shell.hostStore()->add(profile(QString(), QString(), QStringLiteral("db.example")));
    const QUuid session = QUuid::createUuid();
    m_sessions = {{session, QStringLiteral("zsh"), QStringLiteral("apple.terminal.fill")}};
    CommandPaletteView view(&m_shell, coordinator(), {});
    const QList<PaletteCommand> list = view.commands();
    // Two entries per profile, terminal before files, stand between the local terminal and the
    // open sessions; managing profiles closes the list. That makes 1 + 2*2 + 1 + 1 = 7 rows.
    EXPECT_EQ(titles(list),
              QStringList({"Lokales Terminal", "Terminal: web", "Dateien: web", "Terminal: user@db.example",
                           "Dateien: user@db.example", "Wechseln zu: zsh", "Profile verwalten…"}));
    EXPECT_EQ(list[3].subtitle, QStringLiteral("@db.example"));
    EXPECT_EQ(list[2].subtitle, QStringLiteral("SFTP — deploy@web.example"));
    EXPECT_EQ(view.panel()->rowCount(), 7);
}

TEST_F(CommandPaletteTest, FiltersAndRunsWithTheKeyboard)
{
    bool closed = false;
    m_shell.hostStore()->add(profile(QStringLiteral("web"), QStringLiteral("deploy"), QStringLiteral("web.example")));
    CommandPaletteView view(&m_shell, coordinator(), [&] {
        closed = true;
        m_log << QStringLiteral("close");
    });
    QLineEdit *search = view.panel()->searchField();

    // One profile gives four entries in all. A blank query keeps all 4. "bew" keeps 3 although
    // only the two "web" titles contain a b, so more than the title is searched.
    struct Case {
        QString query;
        int count;
    };
    // Order and repeats of the query's letters do not matter; blanks around it neither.
    for (const Case &c : {Case{"bew", 3}, Case{"  \t", 4}, Case{"ssss", 2}, Case{"LOKAL", 1}, Case{"xyzq", 0}}) {
        // Setting the text filters at once, with no event loop turn. Both the filtered list and
        // the panel's row count are checked, since the two must stay in step.
        search->setText(c.query);
        EXPECT_EQ(view.filtered().size(), c.count) << c.query.toStdString();
        EXPECT_EQ(view.panel()->rowCount(), c.count);
    }

    // Nothing matches: Down then Return does nothing and keeps the panel open.
    QTest::keyClick(search, Qt::Key_Down);
    QTest::keyClick(search, Qt::Key_Return);
    EXPECT_FALSE(closed);

    search->clear();
    // Leaves two rows, so the highlight goes 0, 1, 1, 1 over the three Down presses.
    QTest::keyClicks(search, QStringLiteral("@web"));
    QTest::keyClick(search, Qt::Key_Down);
    QTest::keyClick(search, Qt::Key_Down);
    QTest::keyClick(search, Qt::Key_Down); // stops at the last row
    EXPECT_EQ(view.panel()->selection(), 1);
    QTest::keyClick(search, Qt::Key_Up);
    QTest::keyClick(search, Qt::Key_Down);
    QTest::keyClick(search, Qt::Key_Return);
    // "close" comes before "ssh:web": the panel closes first and the command runs afterwards.
    EXPECT_EQ(m_log, QStringList({"close", "ssh:web"}));

    // Typing after moving the highlight starts again at the first row.
    QTest::keyClick(search, Qt::Key_Down);
    // The close callback only logs, so the view is still usable and still holds "@web". The text
    // becomes "@webe", which keeps matching because a repeated letter changes nothing.
    QTest::keyClicks(search, QStringLiteral("e"));
    EXPECT_EQ(view.panel()->selection(), 0);
    m_log.clear();
    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_EQ(m_log, QStringList({"close"}));
}

// Among hundreds of profiles the one whose name, host or user@host is typed comes first, and Return
// in the shown palette opens it: an exact name goes before names that start with the text, those
// before whole words and substrings of name, host and user, and those before entries that only hold
// the letters somewhere. An open session by that name comes right after its profile's two entries,
// and a command is found by its title.
TEST_F(CommandPaletteTest, TypedNameOrHostComesFirstAmongManyProfiles)
{
    // Listed first, so that only the ranking can put the exact name "web" before them.
    m_shell.hostStore()->add(profile(QStringLiteral("web-2"), QStringLiteral("deploy"), QStringLiteral("w2.example")));
    m_shell.hostStore()->add(
        profile(QStringLiteral("webshop"), QStringLiteral("deploy"), QStringLiteral("shop.example")));
    for (int i = 1; i <= 200; ++i) {
        // Pads to three digits, so 7 becomes "server-007" and no name is the beginning of another.
        const QString number = QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0'));
        m_shell.hostStore()->add(profile(QStringLiteral("server-") + number, QStringLiteral("deploy"),
                                         QStringLiteral("10.0.%1.%2").arg(i / 100).arg(i % 100)));
    }
    m_shell.hostStore()->add(profile(QStringLiteral("web"), QStringLiteral("deploy"), QStringLiteral("web.example")));
    // The host shares no text with the name, so typing "db-7.internal" can only find this profile
    // through its host.
    m_shell.hostStore()->add(
        profile(QStringLiteral("Datenbank"), QStringLiteral("pg"), QStringLiteral("db-7.internal")));
    for (const auto &[name, user, address] : std::initializer_list<std::array<const char *, 3>>{
             {"db-prod-primary", "postgres", "10.20.0.11"},
             {"db-prod-replica", "postgres", "10.20.0.12"},
             {"dev-box", "ubuntu", "10.9.0.5"},
             {"k8s-node-1", "root", "10.9.1.21"},
             {"Produktiv-Server Verwaltung Frankfurt (alt)", "admin", "10.9.2.7"},
             {"abrechnung", "deploy", "10.0.0.191"},
         })
        m_shell.hostStore()->add(profile(QString::fromUtf8(name), QString::fromUtf8(user), QString::fromUtf8(address)));
    const QUuid open = QUuid::createUuid();
    // Bears the same name as a profile, so the ranking has to place the session among that
    // profile's own entries.
    m_sessions = {{open, QStringLiteral("server-190"), QStringLiteral("server.rack")}};

    struct Case {
        QString typed;
        QStringList first; // the first entries, in order
        QString opened;    // what Return runs
    };
    for (const Case &c : {
             Case{QStringLiteral("server-190"),
                  {"Terminal: server-190", "Dateien: server-190", "Wechseln zu: server-190"},
                  QStringLiteral("ssh:server-190")},
             Case{QStringLiteral("  SERVER-19 "), {"Terminal: server-190", "Dateien: server-190"}, "ssh:server-190"},
             Case{QStringLiteral("web"), {"Terminal: web", "Dateien: web", "Terminal: web-2"}, "ssh:web"},
             Case{QStringLiteral("db-7.internal"), {"Terminal: Datenbank", "Dateien: Datenbank"}, "ssh:Datenbank"},
             Case{QStringLiteral("10.0.1.9"),
                  {"Terminal: server-109", "Dateien: server-109", "Terminal: server-190"},
                  "ssh:server-109"},
             Case{QStringLiteral("postgres@10.20.0.12"), {"Terminal: db-prod-replica"}, "ssh:db-prod-replica"},
             Case{QStringLiteral("node"), {"Terminal: k8s-node-1", "Dateien: k8s-node-1"}, "ssh:k8s-node-1"},
             Case{QStringLiteral("ubuntu"), {"Terminal: dev-box"}, "ssh:dev-box"},
             Case{QStringLiteral("deploy@10.0.0.191"), {"Terminal: abrechnung"}, "ssh:abrechnung"},
             Case{QStringLiteral("deploy@10.0.0.19"),
                  {"Terminal: server-019", "Dateien: server-019", "Terminal: abrechnung"},
                  "ssh:server-019"},
             Case{QStringLiteral("Profile verwalten"), {"Profile verwalten…"}, "profiles"},
         }) {
        m_log.clear();
        // A new view per case starts with an empty query and a fresh highlight.
        CommandPaletteView view(&m_shell, coordinator(), [this] { m_log << QStringLiteral("close"); });
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        view.activateWindow();
        // The focus widget belongs to the active window. Without this wait it could be null or
        // another widget, and the key presses below would miss the field.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
        // Nothing clicked the field, so this also proves that the palette takes the keyboard focus
        // by itself when shown.
        ASSERT_EQ(QApplication::focusWidget(), view.panel()->searchField());
        QTest::keyClicks(QApplication::focusWidget(), c.typed);
        EXPECT_EQ(view.panel()->selection(), 0);
        // Compares only as many entries as the case lists; what follows them is left open.
        const QStringList shown = titles(view.filtered()).mid(0, int(c.first.size()));
        EXPECT_EQ(shown, c.first) << c.typed.toStdString();
        // Stops the test here if rows are lacking, because first() on an empty list is invalid.
        ASSERT_GE(view.panel()->rowCount(), int(c.first.size()));
        EXPECT_EQ(view.panel()->rows().first().title, c.first.first());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_EQ(m_log, QStringList({"close", c.opened})) << c.typed.toStdString();
    }
}

// Shown as its window: a few entries sit right under the search field with no empty band below,
// and a query that matches nothing says "Keine Treffer.".
TEST_F(CommandPaletteTest, ShownPanelFitsItsEntriesAndSaysWhenNothingMatches)
{
    m_shell.hostStore()->add(profile(QStringLiteral("web"), QStringLiteral("deploy"), QStringLiteral("web.example")));
    // Goes only into the screenshot names, so runs at different scales don't overwrite each
    // other's pictures.
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
    for (const bool dark : {false, true}) {
        CommandPaletteView view(&m_shell, coordinator(), {});
        view.setPalette(WindowAppearance::palette(dark));
        view.setAutoFillBackground(true);
        // Taller than four entries need, so the view has to shrink itself for the height checks
        // below to hold.
        view.resize(560, 380);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        view.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
        ASSERT_EQ(QApplication::focusWidget(), view.panel()->searchField());

        // Recognises rows by being visible, having an accessible name and being over 30 pixels
        // high, and returns the lowest bottom edge in the view's coordinates. Without such a row
        // it returns 0, which fails the check below.
        const auto lastRowBottom = [&] {
            int bottom = 0;
            for (QWidget *row : view.panel()->findChildren<QWidget *>()) {
                if (row->isVisible() && !row->accessibleName().isEmpty() && row->height() > 30)
                    bottom = std::max(bottom, row->mapTo(&view, QPoint(0, row->height())).y());
            }
            return bottom;
        };
        ASSERT_EQ(view.panel()->rowCount(), 4);
        EXPECT_GE(lastRowBottom(), view.height() - 2) << "no empty band under the entries";
        // Together with the check before it, this shows that the window shrank to its rows instead
        // of the rows being spread over 380 pixels.
        EXPECT_LT(view.height(), 380);
        view.grab().save(QDir(QStringLiteral(QV_SCREENSHOT_DIR))
                             .filePath(QStringLiteral("command-palette-%1-x%2.png").arg(dark ? "dark" : "light", scale)));

        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("xyzq"));
        EXPECT_EQ(view.panel()->rowCount(), 0);
        EXPECT_EQ(view.panel()->message(), QStringLiteral("Keine Treffer."));
        auto *message = view.panel()->findChild<QLabel *>(QStringLiteral("message"));
        ASSERT_TRUE(message);
        // The message text is set at once, but the label may become visible only after events are
        // processed, so its position is measured after this wait.
        ASSERT_TRUE(Spin::until([&] { return message->isVisible(); }));
        EXPECT_GE(message->mapTo(&view, QPoint(0, message->height())).y(), view.height() - 2);
        view.grab().save(QDir(QStringLiteral(QV_SCREENSHOT_DIR))
                             .filePath(QStringLiteral("command-palette-none-%1-x%2.png").arg(dark ? "dark" : "light", scale)));
        // Empties the field through the keyboard; with the entries back, the message must vanish.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
        EXPECT_EQ(view.panel()->message(), QString());
    }
}

TEST(CommandHistoryPaletteTest, FiltersAtMostFiftyAndClears)
{
    QuorvaneShell shell;
    SessionManager sessions(&shell);
    CommandHistoryStore *store = shell.commandHistory();
    bool closed = false;
    CommandHistoryPaletteView view(&sessions, [&] { closed = true; });
    EXPECT_EQ(view.panel()->message(),
              QStringLiteral("Noch keine Befehle aufgezeichnet. Alles, was du abschickst, landet hier."));
    // The view is never shown here, so isVisible() would be false in any case. isVisibleTo() tells
    // whether the button would appear along with the view.
    EXPECT_FALSE(view.clearButton()->isVisibleTo(&view));

    for (int i = 0; i < 60; ++i)
        store->record(QStringLiteral("make target%1").arg(i), QStringLiteral("Build-Server"));
    store->record(QStringLiteral("ls -la"), QStringLiteral("web"));
    QLineEdit *search = view.panel()->searchField();

    search->setText(QStringLiteral("  BUILD "));
    // Sixty entries match, through "Build-Server" and not through the command, and the list is cut
    // to 50. Newest first, that leaves target59 down to target10.
    ASSERT_EQ(view.filtered().size(), 50);
    EXPECT_EQ(view.filtered().constFirst().command, QStringLiteral("make target59")); // newest first
    for (int i = 0; i < 60; ++i)
        QTest::keyClick(search, Qt::Key_Down);
    // Sixty Down presses on 50 rows stop at the last index, 49.
    EXPECT_EQ(view.panel()->selection(), 49);

    search->setText(QStringLiteral("LS -"));
    // The characters l, s and - also occur in "Build-Server", so loose matching by letters, as in
    // the command palette, could let those entries in. Here only "ls -la" may remain.
    EXPECT_EQ(view.filtered().size(), 1);
    search->setText(QStringLiteral("nichts"));
    EXPECT_EQ(view.panel()->message(), QStringLiteral("Keine Treffer."));
    // The button depends on the history holding entries, not on the query finding one.
    EXPECT_TRUE(view.clearButton()->isVisibleTo(&view));

    // No terminal tab selected: choosing closes the panel and types nothing.
    search->setText(QStringLiteral("ls"));
    QTest::keyClick(search, Qt::Key_Return);
    EXPECT_TRUE(closed);

    view.clearButton()->click();
    EXPECT_TRUE(store->entries().isEmpty());
    EXPECT_EQ(search->text(), QStringLiteral("ls"));
    EXPECT_FALSE(view.clearButton()->isVisibleTo(&view));
    // The query "ls" is still in the field, yet the message is the one for an empty history and
    // not "Keine Treffer.".
    EXPECT_EQ(view.panel()->message(),
              QStringLiteral("Noch keine Befehle aufgezeichnet. Alles, was du abschickst, landet hier."));
}

TEST(CommandHistoryPaletteTest, RelativeTimes)
{
    // A fixed time passed in as the present keeps the results independent of the clock.
    const QDateTime now(QDate(2026, 3, 10), QTime(12, 0));
    struct Case {
        QDateTime date;
        QString text;
    };
    // Covers the singular, the switch of unit and rounding down: 300 s is 5 minutes, 7200 s is 2
    // hours, and 800 days is a little over 2 years. Exactly one day back has its own word.
    for (const Case &c :
         {Case{now, "jetzt"}, Case{now.addSecs(-1), "vor 1 Sekunde"}, Case{now.addSecs(-300), "vor 5 Minuten"},
          Case{now.addSecs(-7200), "vor 2 Stunden"}, Case{now.addDays(-1), "gestern"},
          Case{now.addDays(-4), "vor 4 Tagen"}, Case{now.addDays(-800), "vor 2 Jahren"}})
        EXPECT_EQ(CommandHistoryPaletteView::relativeTime(c.date, now), c.text);
}

// The chosen command reaches the selected tab's shell as typed text, without a line break.
TEST(CommandHistoryPaletteSessionTest, TypesIntoTheSelectedTabWithoutRunning)
{
    SshServer server;
    QV_START_PEER_OR_SKIP(server);
    // Held by pointer so that the end of the test can destroy them explicitly while the server
    // still exists.
    auto shell = std::make_unique<QuorvaneShell>();
    auto sessions = std::make_unique<SessionManager>(shell.get());
    const SSHHost host = sshProfile(server, QStringLiteral("fixture"));
    const auto tab = shell->connect(host);
    ASSERT_TRUE(tab);
    ASSERT_TRUE(Spin::until([&] { return tab->connected(); }, 20000)) << tab->status().toStdString();
    // Choosing a command types into the selected tab, so the selection has to be set before Return
    // is pressed.
    sessions->setSelectedSessionID(tab->id());
    // Typed text and output differ: the shell echoes "$((6*7))" as written, and "quorvane-42" can
    // appear only if the line was run.
    shell->commandHistory()->record(QStringLiteral("echo quorvane-$((6*7))"), QStringLiteral("fixture"));

    CommandHistoryPaletteView view(sessions.get(), {});
    QTest::keyClick(view.panel()->searchField(), Qt::Key_Return);
    TerminalSessionController *controller = tab->controller();
    EXPECT_TRUE(Spin::until([&] {
        return controller->transcript().contains(QStringLiteral("echo quorvane-$((6*7))"));
    })) << controller->transcript().right(300).toStdString();
    // Without this pause the next check could pass merely because the output had not arrived yet.
    Spin::wait(300); // for the line to run
    EXPECT_FALSE(controller->transcript().contains(QStringLiteral("quorvane-42")));
    // The manager was built on a pointer to the shell, so it goes first.
    sessions.reset();
    shell.reset();
    Spin::wait(100); // deletions the reset queued
}

} // namespace

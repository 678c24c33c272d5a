/*
 * Checks the application shell as a whole: appearance settings and their notifications, the
 * account payload, the conversion of environment text into exports, recovery from damaged store
 * files, and the life of terminal tabs. Many tests build a shell, change settings or files around
 * it and read back its state. Sessions are pointed at a port where nothing listens, so tabs can be
 * examined without a server. Credentials and remote actions arrive asynchronously, so the tests
 * that depend on them spin the event loop until a condition holds instead of reading the outcome
 * at once.
 */
#include "App/QuorvaneShell.h"
#include "Hosts/BookmarkStore.h"
#include "Hosts/HostStore.h"
#include "Hosts/SnippetStore.h"
#include "Services/AppSupportPaths.h"
#include "Services/JsonCoding.h"
#include "Services/KeyringAccess.h"
#include "Services/StoreFile.h"
#include "Terminal/CustomThemeStore.h"
#include "Terminal/Engine/TerminalEmulator.h"
#include "Terminal/TerminalTheme.h"

#include "fixtures/SessionBus.h"
#include "fixtures/Spin.h"
#include "fixtures/StartPeer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

const QString fontSizeKey = QStringLiteral("terminal.fontSize");
const QString fontNameKey = QStringLiteral("terminal.fontName");
const QString themeIDKey = QStringLiteral("terminal.themeID");

// A port on this machine where nothing listens: sessions to it keep trying without ever connecting.
int closedPort()
{
    // listen() without a port lets the system choose a free one. The probe closes when the
    // function returns, so connections to that port are refused afterwards.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

SSHHost profile(const QString &name, int port)
{
    SSHHost host;
    host.name = name;
    host.host = QStringLiteral("127.0.0.1");
    host.port = port;
    host.username = QStringLiteral("nobody");
    host.authKind = AuthKind::password;
    return host;
}

TEST(WorkspaceAppearanceTest, FirstStartWritesOnlyTheFontName)
{
    QuorvaneShell shell;
    EXPECT_EQ(shell.terminalFontSize(), 13);
    EXPECT_EQ(shell.terminalFontName(), QString());
    EXPECT_EQ(shell.selectedThemeID(), QStringLiteral("black"));
    QSettings defaults;
    // contains() is needed besides value(): a missing key also reads as an empty string, so the
    // value alone would not show that the name was written.
    EXPECT_TRUE(defaults.contains(fontNameKey));
    EXPECT_EQ(defaults.value(fontNameKey).toString(), QString());
    EXPECT_FALSE(defaults.contains(fontSizeKey));
    EXPECT_FALSE(defaults.contains(themeIDKey));
}

TEST(WorkspaceAppearanceTest, StoredValuesAreUsedAndWrittenBack)
{
    QSettings().setValue(fontSizeKey, 15.5);
    QSettings().setValue(fontNameKey, QStringLiteral("Gibt Es Nicht Mono"));
    QSettings().setValue(themeIDKey, QStringLiteral("kein-theme"));
    QuorvaneShell shell;
    EXPECT_EQ(shell.terminalFontSize(), 15.5);
    EXPECT_EQ(shell.terminalFontName(), QStringLiteral("Gibt Es Nicht Mono"));
    // An id no theme carries stays stored; the lookup falls back when it is used.
    EXPECT_EQ(shell.selectedThemeID(), QStringLiteral("kein-theme"));
    EXPECT_EQ(TerminalTheme::by(shell.selectedThemeID()).id, QStringLiteral("system"));
    EXPECT_EQ(QSettings().value(fontSizeKey).toDouble(), 15.5);
}

// The same value again is written and re-applied, but observers hear nothing.
TEST(WorkspaceAppearanceTest, EqualAssignmentReappliesWithoutNotifying)
{
    QuorvaneShell shell;
    // Each setting has two signals: the Changed one tells observers of a new value, the Applied
    // one fires on each assignment. Setting 13 over the default 13 therefore counts 0 and 1.
    QSignalSpy sizeChanged(&shell, &QuorvaneShell::terminalFontSizeChanged);
    QSignalSpy fontApplied(&shell, &QuorvaneShell::terminalFontApplied);
    QSignalSpy themeChanged(&shell, &QuorvaneShell::selectedThemeIDChanged);
    QSignalSpy themeApplied(&shell, &QuorvaneShell::terminalThemeApplied);

    shell.setTerminalFontSize(13);
    EXPECT_EQ(sizeChanged.count(), 0);
    EXPECT_EQ(fontApplied.count(), 1);
    EXPECT_EQ(QSettings().value(fontSizeKey).toDouble(), 13.0);

    shell.setSelectedThemeID(QStringLiteral("dracula"));
    shell.setSelectedThemeID(QStringLiteral("dracula"));
    EXPECT_EQ(themeChanged.count(), 1);
    EXPECT_EQ(themeApplied.count(), 2);
    EXPECT_EQ(QSettings().value(themeIDKey).toString(), QStringLiteral("dracula"));

    // A change of the user themes re-applies the colours and leaves the user defaults alone.
    QSettings().remove(themeIDKey);
    // With the key just removed, a write of the theme id during add() would bring it back and be
    // noticed.
    shell.customThemes()->add({QStringLiteral("mine"), QStringLiteral("Meins"), QStringLiteral("#FFFFFF"),
                               QStringLiteral("#000000"), QStringLiteral("#00FF00")});
    EXPECT_EQ(themeApplied.count(), 3);
    EXPECT_FALSE(QSettings().contains(themeIDKey));
}

TEST(WorkspaceAppearanceTest, AccountPayloadBuildsAndAppliesOnlyWhatItCarries)
{
    QuorvaneShell shell;
    shell.hostStore()->add(profile(QStringLiteral("web"), 22));
    shell.bookmarks()->setBookmarks({{QUuid::createUuid(), QStringLiteral("Logs"), QStringLiteral("/var/log")}});
    shell.setTerminalFontName(QStringLiteral("DejaVu Sans Mono"));

    const AccountSyncPayload built = shell.buildPayload();
    EXPECT_EQ(built.schema, 1);
    EXPECT_EQ(built.hosts, shell.hostStore()->hosts());
    EXPECT_EQ(built.snippets, shell.snippets()->snippets());
    EXPECT_EQ(built.bookmarks, shell.bookmarks()->bookmarks());
    EXPECT_EQ(built.fontName, QStringLiteral("DejaVu Sans Mono"));
    EXPECT_EQ(built.fontSize, 13.0);
    EXPECT_EQ(built.themeID, QStringLiteral("black"));
    EXPECT_EQ(built.device, QString());
    // updatedAt is taken from the clock while building, so the test allows five seconds either
    // way.
    EXPECT_LE(qAbs(built.updatedAt.secsTo(QDateTime::currentDateTimeUtc())), 5);

    // Copies taken before applying: the payload below carries a theme alone, and the lists and
    // fonts have to come through unchanged.
    const QList<SSHHost> hosts = shell.hostStore()->hosts();
    const QList<Snippet> snippets = shell.snippets()->snippets();
    AccountSyncPayload received;
    received.themeID = QStringLiteral("midnight");
    shell.applyPayload(received);
    EXPECT_EQ(shell.selectedThemeID(), QStringLiteral("midnight"));
    EXPECT_EQ(QSettings().value(themeIDKey).toString(), QStringLiteral("midnight"));
    EXPECT_EQ(shell.hostStore()->hosts(), hosts);
    EXPECT_EQ(shell.snippets()->snippets(), snippets);
    EXPECT_EQ(shell.bookmarks()->bookmarks().size(), 1);
    EXPECT_EQ(shell.terminalFontName(), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_EQ(shell.terminalFontSize(), 13);

    received = {};
    // A list that is present but empty is applied and clears the profiles, unlike one that is
    // unset. The type is spelled out because assigning a bare {} to an optional would leave it
    // without a value.
    received.hosts = QList<SSHHost>{};
    received.fontSize = 16;
    shell.applyPayload(received);
    EXPECT_TRUE(shell.hostStore()->hosts().isEmpty());
    EXPECT_EQ(shell.terminalFontSize(), 16);
}

struct EnvCase {
    const char *name;
    QString text;
    QString exports;
};

// gtest finds this overload through the argument's type and uses it to name the case in its
// output; without it the struct would be printed as raw bytes.
void PrintTo(const EnvCase &c, std::ostream *os)
{
    *os << c.name;
}

class EnvPreambleTest : public testing::TestWithParam<EnvCase> {};

TEST_P(EnvPreambleTest, TurnsAssignmentsIntoExports)
{
    EXPECT_EQ(QuorvaneShell::envPreamble(GetParam().text), GetParam().exports);
}

// The rules in the table: the name is trimmed, blanks at the end of the value go but those after
// the equals sign stay, and the first equals sign splits. Values are wrapped in single quotes, so
// the shell expands neither $HOME nor the id command. A single quote inside a value becomes '\'',
// which closes the quoting, adds an escaped quote and opens it again. Lines with no valid name are
// dropped, and if none is left the result is empty, not a lone line break.
INSTANTIATE_TEST_SUITE_P(
    Lines, EnvPreambleTest,
    testing::Values(EnvCase{"Plain", QStringLiteral("FOO=bar\n# a comment"), QStringLiteral("export FOO='bar'\n")},
                    EnvCase{"BlanksAroundNameAndValue", QStringLiteral("  FOO  = bar baz  \t"),
                            QStringLiteral("export FOO=' bar baz'\n")},
                    EnvCase{"InvalidNamesSkipped", QStringLiteral("1FOO=a\nMY-VAR=b\n=c\nnoequals\n_OK=d"),
                            QStringLiteral("export _OK='d'\n")},
                    EnvCase{"QuoteInValue", QStringLiteral("MSG=it's $HOME `id`"),
                            QStringLiteral("export MSG='it'\\''s $HOME `id`'\n")},
                    EnvCase{"FirstEqualsSplits", QStringLiteral("URL=a=b==c"), QStringLiteral("export URL='a=b==c'\n")},
                    EnvCase{"EveryLineBreak", QStringLiteral("A=1\r\nB=2\rC=3\u2028D=4\u0085E=5\vF=6\fG=7\u2029H=8"),
                            QStringLiteral("export A='1'\nexport B='2'\nexport C='3'\nexport D='4'\nexport E='5'\n"
                                           "export F='6'\nexport G='7'\nexport H='8'\n")},
                    // The shell takes ASCII names only; digits and "_" after the first character.
                    EnvCase{"NonAsciiNameSkipped", QStringLiteral("GRÜSSE=hallo\nZAHL_٣=drei\nA_1=eins"),
                            QStringLiteral("export A_1='eins'\n")},
                    EnvCase{"EmptyValue", QStringLiteral("EMPTY="), QStringLiteral("export EMPTY=''\n")},
                    EnvCase{"NothingValid", QStringLiteral("\n\n# only\n  \n"), QString()}));

// Unreadable store files are listed with the names the user knows; once set aside, each keeps its
// old bytes under a dated name, and every store saves its current content again.
TEST(WorkspaceStoreFilesTest, UnreadableStoreFilesAreListedAndSetAside)
{
    ASSERT_TRUE(AppSupportPaths::ensureAppSupportDirectoryExists());
    const QStringList names = {"hosts.json", "snippets.json", "bookmarks.json", "themes.json",
                               "command-history.json"};
    for (const QString &name : names) {
        QFile file(AppSupportPaths::file(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Broken JSON that also carries the file's own name, so each renamed copy can be matched
        // to its source. It starts with a brace, which matters for the check of the saved files
        // below.
        file.write("{kaputt " + name.toUtf8());
    }
    QuorvaneShell shell;
    const QList<QuorvaneShell::UnreadableStore> expected = {
        {"Profile", "hosts.json"},        {"Snippets", "snippets.json"},
        {"Pfad-Lesezeichen", "bookmarks.json"}, {"Eigene Themes", "themes.json"},
        {"Befehls-Verlauf", "command-history.json"},
    };
    EXPECT_EQ(shell.unreadableStores(), expected);

    // Added while the file is unreadable: not written, but kept in memory for the save that follows.
    shell.hostStore()->add(profile(QStringLiteral("neu"), 22));
    EXPECT_EQ(shell.setUnreadableStoresAside(), QList<QuorvaneShell::UnreadableStore>());
    EXPECT_TRUE(shell.unreadableStores().isEmpty());
    // The saves go on in the background, so the files are read after the pending writes are done.
    StoreFile::waitForWrites();
    for (const QString &name : names) {
        // For command-history.json the pattern is command-history.defekt-*. Exactly one match
        // means that the file was set aside once and not again by the save.
        const QStringList asides = QDir(AppSupportPaths::appSupportDirectory())
                                       .entryList({QFileInfo(name).completeBaseName() + QStringLiteral(".defekt-*")});
        ASSERT_EQ(asides.size(), 1) << name.toStdString();
        QFile aside(AppSupportPaths::file(asides.constFirst()));
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll(), "{kaputt " + name.toUtf8());
        QFile saved(AppSupportPaths::file(name));
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly)) << name.toStdString();
        // A saved store is a JSON array. The damaged content began with a brace, so a leading
        // bracket shows that the file was written anew.
        EXPECT_TRUE(saved.readAll().startsWith('[')) << name.toStdString();
    }
    // A second shell reads the files back: the added profile has reached the disk, and there are
    // as many snippets as defaults, which took the place of the unreadable ones.
    QuorvaneShell next;
    ASSERT_EQ(next.hostStore()->hosts().size(), 1);
    EXPECT_EQ(next.hostStore()->hosts().constFirst().name, QStringLiteral("neu"));
    EXPECT_EQ(next.snippets()->snippets().size(), SnippetStore::defaults().size());
    EXPECT_TRUE(next.unreadableStores().isEmpty());
}

TEST(WorkspaceSessionSetupTest, TmuxLineAndTypeableCommands)
{
    // -A attaches to a session of that name or creates it, and exec puts tmux in place of the
    // login shell, so no shell is left underneath when tmux ends. If command -v finds no tmux, the
    // part after || prints a notice and the shell goes on.
    EXPECT_EQ(QuorvaneShell::tmuxStartLine(QStringLiteral("quorvane")),
              QStringLiteral("command -v tmux >/dev/null 2>&1 && { clear; exec tmux new-session -A -s quorvane; } || "
                             "echo 'quorvane: tmux ist am Server nicht installiert \u2014 normale Sitzung.'"));

    // Text typed into a terminal must stay one line and one command. A CR or LF would submit the
    // first part as if Enter had been pressed and run the rest as a command of its own; ESC[201~
    // would end a bracketed paste early, U+009B is the one-character form of ESC[, and a tab can
    // trigger completion. Letters beyond ASCII are accepted.
    EXPECT_TRUE(QuorvaneShell::isTypeableCommand(QStringLiteral("du -sh /var/log/* | sort -h")));
    EXPECT_TRUE(QuorvaneShell::isTypeableCommand(QStringLiteral("echo 'grüße'")));
    EXPECT_FALSE(QuorvaneShell::isTypeableCommand(QString()));
    EXPECT_FALSE(QuorvaneShell::isTypeableCommand(QStringLiteral("ls\nrm -rf ~")));
    EXPECT_FALSE(QuorvaneShell::isTypeableCommand(QStringLiteral("ls\rrm -rf ~")));
    EXPECT_FALSE(QuorvaneShell::isTypeableCommand(QStringLiteral("ls\u2028rm -rf ~")));
    EXPECT_FALSE(QuorvaneShell::isTypeableCommand(QStringLiteral("ls \x1b[201~")));
    EXPECT_FALSE(QuorvaneShell::isTypeableCommand(QStringLiteral("ls\tx")));
    EXPECT_FALSE(QuorvaneShell::isTypeableCommand(QStringLiteral("ls \u009b31m")));
}

class WorkspaceTabsTest : public testing::Test {
protected:
    QuorvaneShell m_shell;
    const int m_port = closedPort();
};

TEST_F(WorkspaceTabsTest, StartCommandFollowsTheProfile)
{
    SSHHost tmux = profile(QStringLiteral("tmux"), m_port);
    tmux.useTmux = true;
    QStringList names;
    // All three tabs stay open, so the profile's second and third sessions get the suffixes -2 and
    // -3; with a shared name, tmux -A would attach them to the first session.
    for (int i = 0; i < 3; ++i)
        names << m_shell.connect(tmux)->controller()->tmuxSession.value_or(QString());
    EXPECT_EQ(names, QStringList({"quorvane", "quorvane-2", "quorvane-3"}));

    SSHHost custom = tmux;
    // The new id makes the copy a profile of its own. Blanks and the line break around the command
    // are cut off before it reaches the controller.
    custom.id = QUuid::createUuid();
    custom.startupCommand = QStringLiteral("  htop \n");
    EXPECT_EQ(m_shell.connect(custom)->controller()->startupCommand, QStringLiteral("htop"));

    SSHHost plain = profile(QStringLiteral("plain"), m_port);
    plain.terminalType = QStringLiteral("vt100");
    plain.backspaceCtrlH = true;
    const std::shared_ptr<TerminalTab> tab = m_shell.connect(plain);
    EXPECT_FALSE(tab->controller()->startupCommand.has_value());
    EXPECT_EQ(tab->controller()->termType, QStringLiteral("vt100"));
    EXPECT_EQ(tab->controller()->archiveLabel, QStringLiteral("plain"));
    EXPECT_TRUE(tab->controller()->terminal()->backspaceSendsControlH());
    // No keyring answers here, so there is no environment secret and nothing to export.
    EXPECT_FALSE(tab->controller()->envExports.has_value());
}

// The tab is there at once, while the keyring is asked; credentials that cannot be had end in
// the tab, red, with why, and nothing connects.
TEST_F(WorkspaceTabsTest, ProfileWithoutCredentialsShowsWhyInItsTab)
{
    SSHHost broken = profile(QStringLiteral("broken"), m_port);
    broken.authKind = AuthKind::importedKey; // and no key file named
    const std::shared_ptr<TerminalTab> tab = m_shell.connect(broken);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(Spin::until([&] { return tab->health() == SessionHealth::error; }));
    EXPECT_EQ(tab->status(), QStringLiteral("Fehler: Schlüsseldatei konnte nicht gelesen werden."));
    EXPECT_EQ(tab->controller()->connection(), nullptr);
}

// A keyring that takes the calls and answers none: the tab opens at once, the main thread runs
// on, and the tab says in German what to do, with a retry that asks the keyring again.
TEST(WorkspaceSilentKeyring, ConnectingWaitsForTheKeyringOffTheMainThread)
{
    SessionBus bus(SessionBus::Keyring::silent);
    QV_START_PEER_OR_SKIP(bus);
    // Short enough to keep the test quick, yet above the 500 ms allowed for connect() below: a
    // call that waited for the keyring would take about 800 ms and fail there.
    KeyringAccess::setTimeLimitMs(800);
    QuorvaneShell shell;
    SSHHost host = profile(QStringLiteral("still"), closedPort());
    QElapsedTimer clock;
    clock.start();
    const std::shared_ptr<TerminalTab> tab = shell.connect(host);
    ASSERT_NE(tab, nullptr);
    EXPECT_LT(clock.elapsed(), 500);
    EXPECT_EQ(shell.tabs(), QList<std::shared_ptr<TerminalTab>>{tab});
    // A timer on the main thread measures whether it runs freely. During the 800 ms wait about 40
    // ticks of 20 ms are possible, so asking for more than 20 leaves room for a slow machine,
    // while a blocked thread would give next to none.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    ASSERT_TRUE(Spin::until([&] { return tab->health() == SessionHealth::error; }, 10000))
        << tab->status().toStdString();
    EXPECT_GT(ticks, 20);
    const QString silent = QStringLiteral("Zugangsdaten konnten nicht aus dem Schlüsselbund gelesen werden. Der "
                                          "Schlüsselbund antwortet nicht: Entsperre ihn, falls er nach seinem "
                                          "Passwort fragt, und versuche es erneut.");
    EXPECT_EQ(tab->status(), QStringLiteral("Fehler: ") + silent);
    EXPECT_EQ(tab->failure(), (ConnectionFailure{ConnectionFailure::Kind::keyring, silent}));
    EXPECT_EQ(tab->controller()->connection(), nullptr);

    // Retried while the keyring has made up its mind (it refuses now): the tab waits for that answer
    // and tells it, with no status code.
    bus.wakeKeyring();
    shell.retryConnection(tab);
    // Checked before the event loop runs again: the retry clears the old failure at once, which
    // also lets the wait below catch the new one and not the old.
    EXPECT_FALSE(tab->failure().has_value());
    EXPECT_EQ(tab->health(), SessionHealth::connecting);
    shell.retryConnection(tab); // a second click while the keyring is asked starts nothing more
    ASSERT_TRUE(Spin::until([&] { return tab->failure().has_value(); }, 10000)) << tab->status().toStdString();
    EXPECT_EQ(tab->failure(),
              (ConnectionFailure{ConnectionFailure::Kind::keyring,
                                 QStringLiteral("Zugangsdaten konnten nicht aus dem Schlüsselbund gelesen werden. Der "
                                                "Schlüsselbund hat den Zugriff abgelehnt: Entsperre ihn und versuche "
                                                "es erneut.")}));
    EXPECT_EQ(tab->health(), SessionHealth::error);
}

TEST_F(WorkspaceTabsTest, StatusTextsMoveTheHealthDot)
{
    const auto tab = m_shell.connect(profile(QStringLiteral("dot"), m_port));
    // Goes back to connected before each text, so that a result comes from that text alone. A text
    // with neither keyword, like verbunden, leaves connected in place.
    const auto report = [&](const QString &text) {
        tab->setHealth(SessionHealth::connected);
        tab->controller()->onStatus(text);
        return tab->health();
    };
    EXPECT_EQ(report(QStringLiteral("Verbindung verloren \u2013 Reconnect in 4s (Versuch 3)\u2026")),
              SessionHealth::reconnecting);
    EXPECT_EQ(report(QStringLiteral("RECONNECTING")), SessionHealth::reconnecting);
    // This text contains both words, and offline wins over reconnect. The two texts before it show
    // that case does not matter.
    EXPECT_EQ(report(QStringLiteral("Offline, reconnect later")), SessionHealth::offline);
    EXPECT_EQ(report(QStringLiteral("verbunden")), SessionHealth::connected);
    EXPECT_EQ(tab->status(), QStringLiteral("verbunden"));
}

TEST_F(WorkspaceTabsTest, BadgeCountsWaitingTabsAndPollsOnlyWithPush)
{
    QList<QuorvaneShell::RemoteAction> served;
    int fetches = 0;
    QuorvaneShell::Timing timing;
    timing.actionPollIntervalMs = 20;
    // A shell of its own, because the poll interval is given at construction; 20 ms keeps the
    // waits short. It is declared after served and fetches, which its callback refers to, so they
    // outlive it.
    QuorvaneShell shell(timing);
    shell.fetchRemoteActions = [&]() -> QCoro::Task<QList<QuorvaneShell::RemoteAction>> {
        ++fetches;
        // Hands the queued answers out once and leaves the list empty, so later polls bring
        // nothing until the test fills it again.
        co_return std::exchange(served, {});
    };
    const auto one = shell.connect(profile(QStringLiteral("one"), m_port));
    const auto two = shell.connect(profile(QStringLiteral("two"), m_port));

    // Without push the badge shows, but nothing polls the phone.
    one->setAwaitingApproval(true);
    two->setAwaitingApproval(true);
    shell.updateDockBadge();
    EXPECT_EQ(shell.dockBadgeLabel(), QStringLiteral("2"));
    EXPECT_FALSE(shell.actionPolling());

    QSettings().setValue(QStringLiteral("push.enabled"), true);
    shell.updateDockBadge();
    EXPECT_TRUE(shell.actionPolling());
    ASSERT_TRUE(Spin::until([&] { return fetches >= 2; }, 5000));

    // Answers for a closed session, a malformed id, an unknown action: nothing happens.
    served = {{QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("approve")},
              {QStringLiteral("kein-uuid"), QStringLiteral("approve")},
              {JsonCoding::uuidText(one->id()), QStringLiteral("vielleicht")}};
    // Two further fetches are awaited: the first takes the answers, and the second gives them time
    // to be handled before the tab is checked.
    const int before = fetches;
    ASSERT_TRUE(Spin::until([&] { return fetches > before + 1; }, 5000));
    EXPECT_TRUE(one->awaitingApproval());

    one->setAwaitingApproval(false);
    shell.updateDockBadge();
    EXPECT_EQ(shell.dockBadgeLabel(), QStringLiteral("1"));
    EXPECT_TRUE(shell.actionPolling());
    // Closing the last waiting tab refreshes the badge without a call from here: the label goes
    // from 1 to empty, and with no tab waiting the polling stops.
    shell.closeTab(two);
    EXPECT_EQ(shell.dockBadgeLabel(), QString());
    EXPECT_FALSE(shell.actionPolling());
}

} // namespace

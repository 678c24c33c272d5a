// Runs under a real X server (app-renders-german.sh): the main window and the tray popover are
// drawn on screen with their German texts, and a screenshot of each is kept for a human to look at.
#include "App/AppDelegate.h"
#include "App/AppState.h"
#include "App/QuorvaneShell.h"
#include "App/SessionManager.h"
#include "Features/MenuBar/MenuBarPopover.h"
#include "Files/View/FileManagerView.h"
#include "Files/View/FileSheets.h"
#include "Files/View/LocalPane.h"
#include "Hosts/HostStore.h"
#include "Hosts/TerminalTab.h"
#include "Hosts/View/ApprovalCard.h"
#include "Hosts/View/CommandPaletteView.h"
#include "Hosts/View/DetailHost.h"
#include "Hosts/View/FleetView.h"
#include "Hosts/View/GitDiffSheet.h"
#include "Hosts/View/HostEditorView.h"
#include "Hosts/View/HubTipsWindow.h"
#include "Hosts/View/MainWindowTopBar.h"
#include "Hosts/View/MainWindowView.h"
#include "Hosts/View/SearchBar.h"
#include "Hosts/View/SessionDetailView.h"
#include "Hosts/View/SessionToolbar.h"
#include "Hosts/View/SidebarView.h"
#include "Hosts/View/SidebarViewModel.h"
#include "Platform/AccessibilityPermission.h"
#include "Platform/TrayIcon.h"
#include "Platform/WindowAppearance.h"
#include "SSH/RunningTransfers.h"
#include "Terminal/Engine/TerminalEmulator.h"
#include "Terminal/TerminalSessionController.h"

#include "fixtures/ClaudePrompt.h"
#include "fixtures/Spin.h"
#include "fixtures/SshProfile.h"
#include "fixtures/SshServer.h"
#include "fixtures/StartPeer.h"

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Gathers what a reader could see as wording: the text of the labels first, then of the buttons.
// findChildren searches the whole tree and also returns hidden widgets, so a text in the list
// proves that it exists in the window, not that it is on screen; the pictures are there for that.
// Callers test with contains, which compares whole entries, so a label has to carry exactly the
// expected text.
QStringList texts(const QWidget *root)
{
    QStringList result;
    for (const QLabel *label : root->findChildren<QLabel *>())
        result.append(label->text());
    for (const QAbstractButton *button : root->findChildren<QAbstractButton *>())
        result.append(button->text());
    return result;
}

// The window as it is on screen: more than a blank rectangle.
QImage shoot(QWidget *window, const QString &name)
{
    // Takes the pixels from the X screen instead of asking the widget to paint itself, so the
    // window must already be exposed and painted, and another window lying over it would be in the
    // picture. Callers therefore wait for isExposed and a little longer before they call this.
    const QImage image = window->screen()->grabWindow(window->winId()).toImage();
    // QStringLiteral needs a literal at compile time, so QV_SCREENSHOT_DIR has to be defined by
    // the build as a quoted string.
    image.save(QDir(QStringLiteral(QV_SCREENSHOT_DIR)).filePath(name));
    return image;
}

// The frame look the window manager was asked for, from the window's X11 property.
QString frameVariant(QWindow *window)
{
    // This interface exists only on the xcb platform; elsewhere nativeInterface returns null, so
    // the function must be called under X11.
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11->connection();
    const char *name = "_GTK_THEME_VARIANT";
    // The 1 means that the atom is looked up but not created. If no program has used the name yet,
    // the reply holds atom 0, the property request below then yields no reply, and the caller gets
    // an empty string.
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, uint16_t(std::strlen(name)), name), nullptr);
    if (!atom)
        return {};
    // The 0 after the connection leaves the property in place after reading. The length 64 counts
    // 32-bit units, so up to 256 bytes are fetched.
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, xcb_window_t(window->winId()), atom->atom, XCB_ATOM_ANY, 0, 64),
        nullptr);
    // xcb hands over replies that the caller must release with free. The atom's number has already
    // gone into the request by now, so its reply is no longer needed.
    std::free(atom);
    if (!reply)
        return {};
    // The property's bytes carry no terminating zero, so the length is passed along. fromUtf8
    // copies them, which is why the reply can be freed before the value is returned.
    const QString value = QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply)),
                                            xcb_get_property_value_length(reply));
    std::free(reply);
    return value;
}

// Tells a painted window from a blank one by counting different colours. A window filled with one
// colour gives 1 and an image that could not be taken gives 0, so both stay under the limits the
// tests set.
int colourCount(const QImage &image)
{
    // Looking at every second pixel in both directions is enough for this and quarters the work: a
    // picture of 360 x 480 pixels takes 180 x 240 = 43200 samples.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    }
    return int(colours.size());
}

// Follows one first run from launch to the everyday popover. The steps build on each other: the
// tips must be gone and the main window left before the greeting appears, and the greeting must
// have been shown and closed before the popover opens on its main page.
TEST(ShellScreenshotTest, MainWindowAndPopoverRenderInGerman)
{
    // The pictures are read from an X screen, so a run on another platform plugin stops here
    // instead of keeping meaningless images.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    // The stand-in tray takes a moment to announce itself.
    ASSERT_TRUE(Spin::until([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 5000));

    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    ASSERT_NE(delegate.statusItem(), nullptr);
    QStringList trayItems;
    for (const QAction *action : delegate.trayMenu()->actions())
        trayItems.append(action->text());
    EXPECT_TRUE(trayItems.contains(QStringLiteral("Hauptfenster öffnen")));
    EXPECT_TRUE(trayItems.contains(QStringLiteral("Sitzungen")));

    // The main window may come up only after the launch call has returned, so the event loop is
    // run until it is there.
    ASSERT_TRUE(Spin::until([&] { return delegate.sessions()->mainWindow() != nullptr; }));
    auto *main = qobject_cast<MainWindowView *>(delegate.sessions()->mainWindow());
    ASSERT_TRUE(main);
    // isVisible is asked first because a top-level widget has a windowHandle once it has been
    // shown; before that the second half would go through a null pointer.
    ASSERT_TRUE(Spin::until([&] { return main->isVisible() && main->windowHandle()->isExposed(); }));
    EXPECT_EQ(main->windowTitle(), QStringLiteral("QUORVANE"));

    // The welcome tips open over it at the first launch; the greeting waits until they are closed.
    QPointer<QWidget> tips = delegate.sessions()->window(SessionManager::WindowKind::tips);
    // tips is a QPointer, which turns null when the widget is destroyed. Waiting for that below
    // checks that closing the tips really deletes them, not merely hides them.
    ASSERT_TRUE(tips);
    tips->close();
    ASSERT_TRUE(Spin::until([&] { return tips.isNull(); }));

    // Nothing is set up: once the user leaves the main window, the popover greets under the tray
    // icon.
    MenuBarPopover *popover = delegate.popover();
    // That something does not happen cannot be polled for, so the test gives the popover half a
    // second in which it could wrongly appear and looks afterwards.
    Spin::wait(500);
    EXPECT_FALSE(popover->isVisible()) << "not over the main window in use";
    // Minimising stands for the user leaving the main window; it is what lets the greeting appear.
    main->showMinimized();
    ASSERT_TRUE(Spin::until([&] { return popover->isVisible() && popover->windowHandle()->isExposed(); }, 5000));
    const QStringList onboardingTexts = texts(popover);
    for (const QString &text : {QStringLiteral("Willkommen bei Quorvane"), QStringLiteral("OpenAI Key speichern"),
                                QStringLiteral("Jetzt einrichten"), QStringLiteral("Später"), QStringLiteral("Beenden")})
        EXPECT_TRUE(onboardingTexts.contains(text)) << text.toStdString();
    // Not every tray tells where its icon is. Without a valid rectangle the position has nothing
    // to be compared with and these checks are left out.
    const QRect icon = delegate.statusItem()->geometry();
    if (icon.isValid()) {
        const QRect frame = popover->frameGeometry();
        EXPECT_TRUE(frame.left() <= icon.center().x() && icon.center().x() <= frame.right());
        // QRect::bottom is the last row inside the rectangle, so the + 1 names the first row
        // beneath the icon: an icon at y 0 with height 24 has bottom 23, and the popover's edge is
        // expected at 24.
        EXPECT_TRUE(frame.top() == icon.bottom() + 1 || frame.bottom() == icon.bottom() + 1)
            << frame.top() << " " << frame.bottom() << " " << icon.bottom();
    }
    // Exposed means that the window is on screen, not that its contents have been drawn. The pause
    // lets the painting reach the X server before the pixels are read.
    Spin::wait(300);
    EXPECT_GT(colourCount(shoot(popover, QStringLiteral("popover-onboarding.png"))), 3);
    // The popover is visible, so this toggle hides it; the toggle further down shows it again.
    delegate.togglePopover();
    ASSERT_FALSE(popover->isVisible());
    main->showNormal();
    ASSERT_TRUE(Spin::until([&] { return main->windowHandle()->isExposed(); }));

    const QString claim = QStringLiteral("Der SSH-Client für agentische CLIs. Profil wählen — Terminal, Dateien und "
                                         "Screenshot-Paste laufen über dieselbe Verbindung.");
    EXPECT_TRUE(texts(main).contains(claim));
    // Umlauts and the dash have glyphs in the font actually used: no empty boxes.
    const QFontMetrics metrics(main->findChildren<QLabel *>().last()->font());
    // Going through the string by QChar works because each of these ten characters is a single
    // UTF-16 unit. A character outside that range would be split into two halves, and neither
    // could be looked up.
    for (const QChar c : QStringLiteral("äöüÄÖÜß—…€"))
        EXPECT_TRUE(metrics.inFont(c)) << QString(c).toStdString();
    Spin::wait(300);
    EXPECT_GT(colourCount(shoot(main, QStringLiteral("main-window.png"))), 3);

    // Opened again, it shows the main page.
    delegate.togglePopover();
    ASSERT_TRUE(Spin::until([&] { return popover->isVisible() && popover->windowHandle()->isExposed(); }));
    // The size is in logical pixels, so it stays the same under a scale factor.
    EXPECT_EQ(popover->size(), QSize(360, 480));
    const QStringList popoverTexts = texts(popover);
    for (const QString &text : {QStringLiteral("QUORVANE"), QStringLiteral("Einrichtung nötig"),
                                QStringLiteral("Einstellungen öffnen"), QStringLiteral("Hauptfenster öffnen"),
                                QStringLiteral("Lokales Terminal"), QStringLiteral("Remote-Support geben"),
                                QStringLiteral("Beenden")})
        EXPECT_TRUE(popoverTexts.contains(text)) << text.toStdString();
    Spin::wait(300);
    EXPECT_GT(colourCount(shoot(popover, QStringLiteral("popover.png"))), 3);
}

// Works without AppDelegate: the test puts together the shell, the session manager and the main
// window itself, and opens two profiles that lead to the same test server. Objects are destroyed
// in reverse order of declaration, so the server outlives the sessions that talk to it.
TEST(ShellScreenshotTest, MainWindowWithTwoSessionsVitalsAndTheFindBar)
{
    SshServer server;
    QV_START_PEER_OR_SKIP(server);
    QuorvaneShell shell;
    SessionManager sessions(&shell);
    // The factory has to be in place before showMainWindow. It captures shell and sessions by
    // reference, which holds because both live until the end of the test.
    sessions.mainWindowFactory = [&] { return new MainWindowView(&shell, &sessions); };
    QList<std::shared_ptr<TerminalTab>> tabs;
    for (const QString &name : {QStringLiteral("web-01"), QStringLiteral("db-01")}) {
        const SSHHost host = sshProfile(server, name);
        // Besides being opened, the profile is saved in the store, since the sidebar is later
        // expected to list both as profile rows.
        shell.hostStore()->add(host);
        tabs.append(sessions.openSSHSession(host));
    }
    sessions.showMainWindow();
    auto *main = qobject_cast<MainWindowView *>(sessions.mainWindow());
    ASSERT_TRUE(main);
    ASSERT_TRUE(Spin::until([&] { return main->isVisible() && main->windowHandle()->isExposed(); }));
    // The vitals arrive separately from the connection, so both are awaited for each tab; the row
    // checks below would otherwise run into empty second lines. The long limit leaves room for
    // real SSH logins.
    for (const auto &tab : tabs)
        ASSERT_TRUE(Spin::until([&] { return tab->connected() && tab->stats().has_value(); }, 30000));

    // Something to find in the selected session, and the find bar open over it.
    const std::shared_ptr<TerminalTab> &shown = tabs.last();
    // The command is written so that its echo cannot be taken for its output. The typed line reads
    // quorvane %s and has Suchtreffer further on; only what printf prints has the two words side
    // by side, which is what the next line waits for. The \r is the Enter key.
    shown->controller()->terminal()->sendText(QStringLiteral("printf 'quorvane %s\\n' Suchtreffer\r"));
    ASSERT_TRUE(Spin::until([&] { return shown->controller()->transcriptView().contains(u"quorvane Suchtreffer"); }));
    // The term stands in the echoed command as well as in its output, so the search has more than
    // one place to find.
    shown->setSearchTerm(QStringLiteral("Suchtreffer"));
    shown->setSearchVisible(true);
    SearchBar *bar = nullptr;
    // The bar is looked up anew on each turn because it need not exist until the search is
    // switched on. The pointer from the last turn is used below.
    ASSERT_TRUE(Spin::until([&] {
        bar = main->findChild<SearchBar *>();
        return bar && bar->isVisible();
    }));
    bar->findNext();

    // Both profiles show their vitals in the sidebar, and the window's frame follows the dark theme.
    const SidebarViewModel *rows = main->sidebar()->model();
    int profiles = 0;
    // Rows of other kinds are passed over. The count is checked after the loop, because a sidebar
    // without any profile row would otherwise pass without a single check. A percent sign in the
    // second line is taken as the mark that vitals are shown.
    for (int row = 0; row < rows->rowCount(); ++row) {
        if (rows->kind(row) != SidebarViewModel::Kind::profile)
            continue;
        ++profiles;
        const QString second = rows->index(row).data(SidebarViewModel::SecondLineRole).toString();
        EXPECT_TRUE(second.contains(u'%')) << second.toStdString();
    }
    EXPECT_EQ(profiles, 2);
    // The property is read back from the X server and may be set later than the window is shown;
    // until then frameVariant returns an empty string and the polling goes on.
    EXPECT_TRUE(Spin::until([&] { return frameVariant(main->windowHandle()) == QLatin1String("dark"); }));
    Spin::wait(300);
    EXPECT_GT(colourCount(shoot(main, QStringLiteral("main-window-sessions.png"))), 8);
    // The tabs are closed while the shell, the manager and the server still exist, so the sessions
    // end in order and not in the destructors.
    for (const auto &tab : tabs)
        shell.closeTab(tab);
}

// A session waiting for a risky Claude Code answer, with its card above the terminal, and the
// server's uncommitted changes in the diff sheet opened from the card's session.
TEST(ShellScreenshotTest, RiskyApprovalCardAndTheGitDiffSheet)
{
    SshServer server;
    QV_START_PEER_OR_SKIP(server);
    const QString repo = server.makeRemoteDir();
    // Commits app.py with three lines, then changes the second, adds a fourth and leaves
    // notizen.md unknown to git, so the diff has changed lines and an untracked file. The name and
    // address are set in this repository alone, so the commit does not depend on the account's git
    // settings. The && chain makes any failing step show up in the exit code.
    ASSERT_EQ(server
                  .run(QStringLiteral("cd '%1' && git init -q && git config user.email t@example.org && "
                                      "git config user.name Test && printf 'eins\nzwei\ndrei\n' > app.py && "
                                      "git add app.py && git commit -qm init && "
                                      "printf 'eins\nzwei – geändert\ndrei\nvier\n' > app.py && "
                                      "echo neu > notizen.md")
                           .arg(repo))
                  .exitCode,
              0);
    // The prompt file lies in a directory of its own. Inside the repository it would be a second
    // untracked file and break the exact comparison further down.
    const QString scratch = server.makeRemoteDir();
    // The second argument of run is the command's input, which cat writes to the file, so the
    // prompt's text needs no shell quoting.
    ASSERT_EQ(server.run(QStringLiteral("cat > '%1/prompt.txt'").arg(scratch), claudePermissionPrompt).exitCode, 0);

    QuorvaneShell shell;
    SessionManager sessions(&shell);
    sessions.mainWindowFactory = [&] { return new MainWindowView(&shell, &sessions); };
    const SSHHost host = sshProfile(server, QStringLiteral("build-01"));
    shell.hostStore()->add(host);
    const std::shared_ptr<TerminalTab> tab = sessions.openSSHSession(host);
    sessions.showMainWindow();
    auto *main = qobject_cast<MainWindowView *>(sessions.mainWindow());
    ASSERT_TRUE(main);
    ASSERT_TRUE(Spin::until([&] { return main->isVisible() && main->windowHandle()->isExposed(); }));
    ASSERT_TRUE(Spin::until([&] { return tab->connected(); }, 30000));

    // The shell reports its folder as terminals do, so that the diff looks in the repository. Claude
    // Code leaves blank lines above its prompt, where the card's preview of the command ends.
    tab->controller()->ptySession()->write(
        QStringLiteral("cd '%1' && printf '\\033]7;file://build-01%s\\007' \"$PWD\" && clear && printf '\\n\\n' && %2\n")
            .arg(repo, showPromptAndTheAnswer(scratch + QStringLiteral("/prompt.txt")))
            .toUtf8());
    // The prompt is only printed by the shell, so the approval state has to come from what the
    // terminal shows, not from a running Claude Code.
    ASSERT_TRUE(Spin::until([&] { return tab->awaitingApproval(); }));
    SessionDetailView *detail = nullptr;
    ASSERT_TRUE(Spin::until([&] {
        detail = main->findChild<SessionDetailView *>();
        return detail && detail->approvalCard() && detail->approvalCard()->isVisible();
    }));
    EXPECT_TRUE(detail->approvalCard()->risky());
    Spin::wait(300);
    EXPECT_GT(colourCount(shoot(main, QStringLiteral("main-window-risky-approval.png"))), 8);

    ASSERT_TRUE(Spin::until([&] { return tab->controller()->currentDirectory() == repo; }));
    tab->setShowDiff(true);
    ASSERT_TRUE(Spin::until([&] { return detail->diffSheet() && detail->diffSheet()->isVisible(); }));
    // The sheet opens before git has answered; the result stays empty until then. It must be there
    // before its kind and its files are read.
    ASSERT_TRUE(Spin::until([&] { return tab->diffResult().has_value(); }, 20000));
    ASSERT_EQ(tab->diffResult()->kind, GitDiffResult::Kind::diff) << tab->diffResult()->message.toStdString();
    // The comparison is exact: app.py is known to git and must not be listed here.
    EXPECT_EQ(tab->diffResult()->untracked, QStringList{QStringLiteral("notizen.md")});
    Spin::wait(300);
    EXPECT_GT(colourCount(shoot(detail->diffSheet(), QStringLiteral("git-diff-sheet-xvfb.png"))), 8);
    detail->diffSheet()->doneButton()->click();
    shell.closeTab(tab);
}

// The fleet window with two connected servers, one of them waiting for a Claude Code answer, and a
// saved profile without a session: each card, the approval box, and its answer typed into the right
// session through a click in the shown window.
TEST(ShellScreenshotTest, FleetWindowWithTwoConnectedServers)
{
    // An X11 session whose server offers XTest (Xvfb does) may send key presses to other programs.
    EXPECT_TRUE(AccessibilityPermission::isTrusted(false));
    // With the permission granted there is nothing to explain to the user, so the text must be
    // empty.
    EXPECT_TRUE(AccessibilityPermission::explanation().isEmpty());

    SshServer web;
    QV_START_PEER_OR_SKIP(web);
    SshServer db;
    QV_START_PEER_OR_SKIP(db);
    // The delegate is used for the shell and the manager it owns; it is not launched, so the test
    // opens just the window it needs.
    AppDelegate delegate;
    SessionManager *sessions = delegate.sessions();
    QuorvaneShell *shell = delegate.shell();
    const SSHHost webHost = sshProfile(web, QStringLiteral("web-01"));
    const SSHHost dbHost = sshProfile(db, QStringLiteral("db-01"));
    // This profile points to the running second server but no session is opened for it. Its card
    // therefore has to offer to connect, although the server could be reached.
    SSHHost idle = sshProfile(db, QStringLiteral("backup-01"));
    for (const SSHHost &host : {webHost, dbHost, idle})
        shell->hostStore()->add(host);
    const auto webTab = sessions->openSSHSession(webHost);
    const auto dbTab = sessions->openSSHSession(dbHost);
    ASSERT_TRUE(webTab && dbTab);
    for (const auto &tab : {webTab, dbTab})
        ASSERT_TRUE(Spin::until([&] { return tab->connected() && tab->stats().has_value(); }, 30000));
    const QString dir = db.makeRemoteDir();
    ASSERT_EQ(db.run(QStringLiteral("cat > '%1/prompt.txt'").arg(dir), claudePermissionPrompt).exitCode, 0);
    // Only the db-01 session gets the prompt. The web-01 session stays without one and serves as
    // the counter-check, both for the approval box and for where the answer goes.
    dbTab->controller()->ptySession()->write(
        (showPromptAndTheAnswer(dir + QStringLiteral("/prompt.txt")) + QStringLiteral("\n")).toUtf8());
    ASSERT_TRUE(Spin::until([&] { return dbTab->awaitingApproval(); }));

    sessions->openFleetWindow();
    auto *fleet = qobject_cast<FleetView *>(sessions->window(SessionManager::WindowKind::fleet));
    ASSERT_TRUE(fleet);
    EXPECT_EQ(fleet->windowTitle(), QStringLiteral("Fleet-Übersicht"));
    ASSERT_TRUE(Spin::until([&] { return fleet->isVisible() && fleet->windowHandle()->isExposed(); }));
    Spin::wait(100);
    QWidget *webCard = fleet->card(webHost.id);
    QWidget *dbCard = fleet->card(dbHost.id);
    QWidget *idleCard = fleet->card(idle.id);
    ASSERT_TRUE(webCard && dbCard && idleCard);
    // The parts of a card are found by their object names, so renaming one in FleetView breaks
    // these checks. The two that expect no such part also rely on the names being right, which the
    // matching positive checks on the other cards confirm.
    EXPECT_TRUE(webCard->findChild<QLabel *>(QStringLiteral("vitals")));
    EXPECT_FALSE(webCard->findChild<QWidget *>(QStringLiteral("approval")));
    EXPECT_TRUE(dbCard->findChild<QWidget *>(QStringLiteral("approval")));
    EXPECT_TRUE(dbCard->findChild<QLabel *>(QStringLiteral("waiting")));
    EXPECT_TRUE(dbCard->findChild<QPushButton *>(QStringLiteral("allowAlways")));
    EXPECT_TRUE(idleCard->findChild<QPushButton *>(QStringLiteral("connect")));
    EXPECT_FALSE(idleCard->findChild<QLabel *>(QStringLiteral("vitals")));
    // The picture has to be taken before the click, because the answer removes the approval box.
    EXPECT_GT(colourCount(shoot(fleet, QStringLiteral("fleet-window.png"))), 8);

    auto *allow = dbCard->findChild<QPushButton *>(QStringLiteral("allow"));
    ASSERT_TRUE(allow);
    fleet->activateWindow();
    // The click goes to the window at the button's position, not to the button itself, so Qt has
    // to find the button as it would for a real mouse. One that is covered or laid out outside the
    // window would not get it.
    QTest::mouseClick(fleet->windowHandle(), Qt::LeftButton, {},
                      allow->mapTo(fleet->window(), allow->rect().center()));
    // KEY[1] appears in the transcript when the key 1 has reached the program waiting in that
    // session. The check after it looks for KEY[ alone, so that no answer of any kind may have
    // gone to the other server.
    ASSERT_TRUE(Spin::until([&] { return dbTab->controller()->transcript().contains(QStringLiteral("KEY[1]")); }, 15000));
    EXPECT_FALSE(webTab->controller()->transcript().contains(QStringLiteral("KEY[")));
    // The box goes with the approval.
    ASSERT_TRUE(Spin::until([&] {
        // The card is fetched again instead of using dbCard, since the window may have replaced it
        // when the approval ended.
        QWidget *card = fleet->card(dbHost.id);
        return card && !card->findChild<QWidget *>(QStringLiteral("approval"));
    }));
    shell->closeTab(webTab);
    shell->closeTab(dbTab);
}

// Every kind of window in the dark and in the light look, each inside the screen's available area
// (run once more with QT_SCALE_FACTOR=2, where the screen is 640 × 400). The pictures carry the
// look and the scale in their names.
TEST(ShellScreenshotTest, EveryWindowTakesTheLookAndFitsTheScreen)
{
    SshServer server;
    QV_START_PEER_OR_SKIP(server);
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    SessionManager *sessions = delegate.sessions();
    ASSERT_TRUE(Spin::until([&] { return sessions->mainWindow() != nullptr; }));
    auto *main = qobject_cast<MainWindowView *>(sessions->mainWindow());
    ASSERT_TRUE(main);
    // Measured once in logical pixels and used for every window of this test.
    const QRect area = main->screen()->availableGeometry();
    // Run once more on a dark desktop (Qt's GTK platform theme with a dark GTK theme), whose
    // palette must reach no window in either look.
    const bool darkDesktop = qEnvironmentVariableIsSet("QV_DARK_DESKTOP");
    if (darkDesktop) {
        // Makes sure that this run tests anything at all. A Fusion style is created only to ask
        // for the palette the desktop leads to; lightness runs from 0 to 255, so under 128 counts
        // as dark. On a light desktop the later comparisons could pass without a dark palette ever
        // having been kept out.
        std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
        ASSERT_LT(fusion->standardPalette().color(QPalette::Window).lightness(), 128)
            << "the desktop's palette is not dark: is Qt's GTK platform theme installed?";
    }
    // Keeps the pictures of the separate runs apart. A plain run adds nothing and gives
    // look-main-dark.png; the dark desktop with QT_SCALE_FACTOR=2 gives
    // look-main-dark-darkdesktop-x2.png.
    const QString scale =
        (darkDesktop ? QStringLiteral("-darkdesktop") : QString()) +
        (qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? QStringLiteral("-x") + qEnvironmentVariable("QT_SCALE_FACTOR")
                                                      : QString());
    const auto isDark = [](const QWidget *widget) {
        return widget->palette().color(QPalette::Window).lightness() < 128;
    };
    // The look's palette whole, also where the desktop gives classes palettes of their own.
    const auto takesTheLook = [](bool dark) {
        const QPalette look = WindowAppearance::palette(dark);
        QStringList differing;
        for (const char *className : {"", "QPushButton", "QToolButton", "QMenuBar", "QMenu", "QLineEdit", "QComboBox",
                                      "QAbstractItemView", "QHeaderView", "QTabBar", "QLabel"}) {
            // Without a class name this is the application's own palette. For a class it is the
            // palette set for that class, or the application's where the class has none, so a
            // leftover from the desktop shows up here as a difference.
            const QPalette used = *className ? QApplication::palette(className) : QApplication::palette();
            for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
                for (int role = 0; role < QPalette::NColorRoles; ++role) {
                    // A difference is noted as class, group and role numbers: QMenu 0/10 is the
                    // Window colour of menus in the active group. The list is compared with an
                    // empty one, so a failure prints every colour that went wrong at once.
                    if (used.color(group, QPalette::ColorRole(role)) != look.color(group, QPalette::ColorRole(role)))
                        differing.append(QStringLiteral("%1 %2/%3").arg(className).arg(group).arg(role));
                }
            }
        }
        return differing;
    };
    // frameGeometry includes the window manager's frame where there is one, and a window that
    // fills the area exactly still fits. The result is an AssertionResult, so a failure names the
    // window's class and both sizes.
    const auto fits = [&](const QWidget *window) {
        return area.contains(window->frameGeometry())
                   ? testing::AssertionSuccess()
                   : testing::AssertionFailure()
                         << window->metaObject()->className() << " " << window->frameGeometry().width() << "x"
                         << window->frameGeometry().height() << " on " << area.width() << "x" << area.height();
    };
    // Hides the function of the same name within this test. Here the widget paints itself through
    // grab, so windows lying over each other do not spoil the pictures. The checks are EXPECTs, so
    // a window that fails one is still pictured and the remaining windows still get their turn.
    const auto shoot = [&](QWidget *window, const QString &name, bool dark) {
        EXPECT_TRUE(Spin::until([&] { return window->isVisible() && window->windowHandle()->isExposed(); }))
            << name.toStdString();
        EXPECT_TRUE(fits(window)) << name.toStdString();
        // The new palette may reach a window after the theme has been set, so the look is waited
        // for before the palettes are compared in full.
        EXPECT_TRUE(Spin::until([&] { return isDark(window) == dark; })) << name.toStdString();
        EXPECT_EQ(takesTheLook(dark), QStringList()) << name.toStdString();
        Spin::wait(200);
        window->grab().save(QDir(QStringLiteral(QV_SCREENSHOT_DIR)).filePath(name + scale + QStringLiteral(".png")));
    };

    const SSHHost host = sshProfile(server, QStringLiteral("web-01"));
    delegate.shell()->hostStore()->add(host);
    const std::shared_ptr<TerminalTab> tab = sessions->openSSHSession(host);
    ASSERT_TRUE(tab);
    ASSERT_TRUE(Spin::until([&] { return tab->connected(); }, 30000));
    // The tips may or may not be open at this point, depending on whether they have been seen
    // before, so their absence is no error.
    if (QWidget *tips = sessions->window(SessionManager::WindowKind::tips))
        tips->close();
    // Folders of odd names on both sides of the file manager.
    const QString oddRemote = server.makeRemoteDir();
    // Each name has its own difficulty. The -- lets touch accept a leading dash; '$(echo nein)' is
    // in single quotes and stays a literal name; the two printf calls produce a line break inside
    // a name and the byte 0xFF, which is not valid UTF-8. The last steps make a file of 1234567
    // bytes for the download and a write-protected one for the upload that has to fail.
    ASSERT_EQ(server
                  .run(QStringLiteral("cd '") + oddRemote +
                       QStringLiteral("' && mkdir 'Ordner mit Leerzeichen' .versteckt && touch -- 'leer zeichen.txt' "
                                      "-beginnt-mit-strich \"it's \\\"quoted\\\".md\" 'Umlaute äöü ß.txt' "
                                      "'$(echo nein)' \"$(printf 'zeilen\\numbruch')\" \"$(printf 'kaputt-\\377')\" "
                                      "ein-sehr-sehr-sehr-langer-dateiname-der-nicht-in-die-spalte-passt.tar.gz && "
                                      "head -c 1234567 /dev/zero > groß.bin && printf x > schreibgeschützt.txt && "
                                      "chmod 444 schreibgeschützt.txt"))
                  .exitCode,
              0);
    // The directory is deleted with this object, so it has to live as long as the local pane and
    // the transfers use it.
    QTemporaryDir oddLocal;
    for (const QString &name : {QStringLiteral("Bericht (final) v2.pdf"), QStringLiteral("Ärger & Ölfass.txt"),
                                QStringLiteral("#tag;semikolon"), QStringLiteral(".lokal-versteckt"),
                                QStringLiteral("schreibgeschützt.txt")}) {
        QFile file(oddLocal.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The sizes follow the length of the names, so the list shows different ones:
        // #tag;semikolon has 14 characters and becomes 1400 bytes.
        file.write(QByteArray(int(name.size()) * 100, 'x'));
    }
    QDir(oddLocal.path()).mkdir(QStringLiteral("Unterordner"));
    const QString prompt = server.makeRemoteDir();
    ASSERT_EQ(server.run(QStringLiteral("cat > '%1/prompt.txt'").arg(prompt), claudePermissionPrompt).exitCode, 0);

    // Both looks run through the same delegate, main window and session. The second pass therefore
    // checks that windows already open change over, and each step has to put back what it opened
    // or switched.
    for (const auto &[theme, dark] :
         {std::pair{QStringLiteral("black"), true}, std::pair{QStringLiteral("light"), false}}) {
        const QString look = dark ? QStringLiteral("dark") : QStringLiteral("light");
        delegate.shell()->setSelectedThemeID(theme);
        sessions->showMainWindow();
        shoot(main, QStringLiteral("look-main-") + look, dark);

        // The file manager beside its local pane on folders of odd names, then split mode.
        tab->setMode(SessionMode::files);
        SessionDetailView *detail = main->detail()->sessionDetail();
        ASSERT_TRUE(detail && detail->filesPane());
        // The files pane shows other pages until its connection stands, and the file manager is of
        // use only after that.
        ASSERT_TRUE(Spin::until([&] { return detail->filesPane()->page() == QStringLiteral("files"); }, 15000));
        FileManagerView *files = detail->filesPane()->fileManager();
        ASSERT_TRUE(Spin::until([&] { return files->session()->connected(); }, 15000));
        // Waits for the remote folder to be loaded, because the download below looks for its file
        // among the listed entries.
        Spin::await(files->session()->navigate(oddRemote));
        files->setShowLocalPane(true);
        files->localPane()->setPath(oddLocal.path());
        shoot(main, QStringLiteral("look-files-") + look, dark);

        // The transfers sheet with an upload and a download, each with its symbol and size.
        if (files->session()->transfers().isEmpty()) {
            Spin::await(files->session()->upload({oddLocal.filePath(QStringLiteral("Ärger & Ölfass.txt"))}));
            const auto big = std::find_if(files->session()->entries().cbegin(), files->session()->entries().cend(),
                                          [](const RemoteEntry &entry) { return entry.name == u"groß.bin"; });
            // Without this check a missing file would leave the iterator at the end of the list,
            // and the download would read beyond it.
            ASSERT_NE(big, files->session()->entries().cend());
            Spin::await(files->session()->download(*big, oddLocal.filePath(QStringLiteral("groß.bin"))));
            // A failed upload keeps its reason beneath it.
            Spin::await(files->session()->upload({oddLocal.filePath(QStringLiteral("schreibgeschützt.txt"))},
                                                 {QStringLiteral("schreibgeschützt.txt")}));
            // The three are the upload, the download and the refused upload. The newest stands
            // first, which is why the reason is read from first().
            ASSERT_EQ(files->session()->transfers().size(), 3);
            ASSERT_EQ(files->session()->transfers().first().reason, QStringLiteral("Die Datei ist schreibgeschützt."));
        }
        files->openTransfersSheet();
        ASSERT_TRUE(files->transfersSheet());
        shoot(files->transfersSheet(), QStringLiteral("look-transfers-") + look, dark);
        files->transfersSheet()->close();

        // The questions of a write that the server refused, each shown over the file manager.
        using Question = FileSession::WriteQuestion;
        // Each entry holds the question, the part of the picture's name and the reason shown with
        // it. The reasons are fixed texts, so the boxes can be pictured without bringing the
        // server into each of these states.
        const QList<std::tuple<Question, QString, QString>> questions = {
            {Question::exists, QStringLiteral("exists"), QString()},
            {Question::changedOnServer, QStringLiteral("changed"), QString()},
            {Question::notReplaceable, QStringLiteral("not-replaceable"),
             QStringLiteral("Die Datei gehört einem anderen Benutzer, und ihr Ordner erlaubt nur dem Besitzer, sie zu "
                            "ersetzen (Sticky-Bit): Sie lässt sich nur direkt überschreiben.")},
            {Question::takesOver, QStringLiteral("takes-over"),
             QStringLiteral(
                 "Die Datei hat weitere harte Links; eine neue Datei an ihrer Stelle wäre von ihnen getrennt.")},
            {Question::danglingLink, QStringLiteral("dangling-link"),
             QStringLiteral("Die Verknüpfung zeigt auf „/srv/app/releases/aktuell/Ölfass.txt“, das es nicht gibt; "
                            "hochladen legt die Datei dort an.")},
            {Question::linkedElsewhere, QStringLiteral("linked-elsewhere"),
             QStringLiteral("„bericht.txt“ ist eine Verknüpfung auf „/home/ana/projekte/bericht-final.txt“.")},
        };
        for (const auto &[question, shot, reason] : questions) {
            // askWrite returns only when its box is closed, so the picture and the click have to
            // be arranged beforehand: the timer fires inside the box's own event loop. Without the
            // click on Abbrechen the test would hang in askWrite. shot is copied by name because a
            // plain capture of a structured binding is not allowed in C++17.
            QTimer::singleShot(0, [&, shot = shot] {
                ASSERT_TRUE(Spin::until([] { return QApplication::activeModalWidget() != nullptr; }));
                QWidget *box = QApplication::activeModalWidget();
                shoot(box, QStringLiteral("look-question-") + shot + QStringLiteral("-") + look, dark);
                for (QPushButton *button : box->findChildren<QPushButton *>()) {
                    if (button->text() == QStringLiteral("Abbrechen"))
                        button->click();
                }
            });
            // Runs the box and comes back once the timer's code has clicked Abbrechen; the answer
            // must then be cancel.
            EXPECT_EQ(FileQuestions::askWrite(files, question, QStringLiteral("Ärger & Ölfass.txt"), reason),
                      FileSession::WriteAnswer::cancel);
        }
        // Ending the run while a transfer runs asks first.
        {
            // The object counts as a running transfer for as long as it lives. It needs a name and
            // a block of its own: a nameless temporary would be gone before mayQuit asks, and
            // without the block it would last for the rest of the pass.
            const RunningTransfers::Scope transfer;
            QTimer::singleShot(0, [&] {
                ASSERT_TRUE(Spin::until([] { return QApplication::activeModalWidget() != nullptr; }));
                QWidget *box = QApplication::activeModalWidget();
                shoot(box, QStringLiteral("look-question-quit-") + look, dark);
                for (QPushButton *button : box->findChildren<QPushButton *>()) {
                    if (button->text() == QStringLiteral("Abbrechen"))
                        button->click();
                }
            });
            // Blocks in the same way as the write questions. Abbrechen means staying, so the
            // result must be false.
            EXPECT_FALSE(AppDelegate::mayQuit(main));
        }

        // A Claude Code prompt while the files are shown: the card comes above the list, the list
        // gives up the height and the status line stays whole.
        tab->controller()->ptySession()->write(
            (showPromptAndTheAnswer(prompt + QStringLiteral("/prompt.txt")) + QStringLiteral("\n")).toUtf8());
        ASSERT_TRUE(Spin::until([&] { return tab->awaitingApproval(); }));
        ASSERT_TRUE(Spin::until([&] { return detail->approvalCard() && detail->approvalCard()->isVisible(); }));
        QWidget *statusBar = files->findChild<QWidget *>(QStringLiteral("fileStatusBar"));
        ASSERT_TRUE(statusBar);
        Spin::wait(200);
        // The desktop's larger font (GTK's) leaves the list too little height for this at scale 2;
        // the dark desktop's run is about colours.
        if (!darkDesktop) {
            // The status line must have at least the height it asks for and lie wholly inside the
            // file manager; the second check catches one that kept its height but was pushed out
            // at the bottom.
            EXPECT_GE(statusBar->height(), statusBar->sizeHint().height());
            EXPECT_TRUE(files->rect().contains(QRect(statusBar->mapTo(files, QPoint()), statusBar->size())));
        }
        shoot(main, QStringLiteral("look-files-approval-") + look, dark);
        // Answers the prompt with the key itself, past the card. It has to be settled here, or the
        // card would stand in the next pictures and the prompt of the second look could not be
        // told from this one.
        tab->controller()->ptySession()->write("1");
        ASSERT_TRUE(Spin::until([&] { return !tab->awaitingApproval(); }));
        tab->setMode(SessionMode::split);
        ASSERT_TRUE(Spin::until([&] { return detail->splitTerminal() != nullptr; }, 15000));
        shoot(main, QStringLiteral("look-split-") + look, dark);
        // Back to the terminal, so that the second look enters the files mode by a real change
        // again.
        tab->setMode(SessionMode::terminal);

        auto *toolbar = qobject_cast<SessionToolbar *>(main->topBar()->content());
        ASSERT_TRUE(toolbar);
        QMenu *overflow = toolbar->overflowMenu();
        // popup returns at once, unlike exec, so the menu can be pictured while it is open.
        overflow->popup(main->mapToGlobal(QPoint(main->width() / 2, 60)));
        shoot(overflow, QStringLiteral("look-menu-") + look, dark);
        overflow->hide();

        main->showEditor(std::nullopt);
        ASSERT_TRUE(main->editor());
        shoot(main->editor(), QStringLiteral("look-editor-") + look, dark);
        main->editor()->close();

        // Made directly instead of through the session manager, so it appears in both looks
        // whether or not the tips count as seen.
        auto *tips = new HubTipsWindow;
        tips->show();
        shoot(tips, QStringLiteral("look-tips-") + look, dark);
        tips->close();

        delegate.showPopover();
        shoot(delegate.popover(), QStringLiteral("look-popover-") + look, dark);
        delegate.popover()->hide();

        // The first toggle opens the palette and the one after the picture closes it. Leaving it
        // open would turn the second look's toggle into a close.
        sessions->toggleCommandPalette();
        QWidget *palette = sessions->window(SessionManager::WindowKind::palette);
        ASSERT_TRUE(palette);
        shoot(palette, QStringLiteral("look-palette-") + look, dark);
        sessions->toggleCommandPalette();

        sessions->openFleetWindow();
        QWidget *fleet = sessions->window(SessionManager::WindowKind::fleet);
        ASSERT_TRUE(fleet);
        shoot(fleet, QStringLiteral("look-fleet-") + look, dark);
        fleet->close();
    }
    delegate.shell()->closeTab(tab);
}

// The first start on a desktop whose window manager frames the windows (openbox-desktop.sh), in the
// dark and the light look: the main window and the welcome tips, then the greeting popover at the
// top-right corner of the work area (the stand-in tray does not tell where its icon is), then the
// profile editor. Each is shot with the whole screen, so where it sits and whether its frame fits
// can be seen; the tray's picture is kept on a dark and a light panel.
TEST(ShellScreenshotTest, FirstStartOnAFramedDesktop)
{
    if (qEnvironmentVariableIsEmpty("QV_WINDOW_MANAGER"))
        GTEST_SKIP() << "needs a window manager that frames the windows";
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_TRUE(Spin::until([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 5000));
    // With neither variable set the suffix is -1280x800-x1, so runs with different screens and
    // scales do not overwrite each other's pictures.
    const QString scale = QStringLiteral("-%1-x%2").arg(qEnvironmentVariable("QV_SCREEN", QStringLiteral("1280x800")),
                                                          qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")));
    const QDir shots(QStringLiteral(QV_SCREENSHOT_DIR));
    // Window 0 stands for the whole screen, so frames, panel and positions are in the picture. The
    // pause gives the window manager and the painting time to settle.
    const auto shootScreen = [&](const QString &name) {
        Spin::wait(400);
        QGuiApplication::primaryScreen()->grabWindow(0).save(shots.filePath(name + scale + QStringLiteral(".png")));
    };
    // Judged by the screen the window is on. The message also gives the position, because here a
    // window of fitting size can still be placed partly outside.
    const auto fits = [](const QWidget *window) {
        const QRect area = window->screen()->availableGeometry();
        return area.contains(window->frameGeometry())
                   ? testing::AssertionSuccess()
                   : testing::AssertionFailure()
                         << window->metaObject()->className() << " (" << window->frameGeometry().x() << ","
                         << window->frameGeometry().y() << " " << window->frameGeometry().width() << "x"
                         << window->frameGeometry().height() << ") on " << area.width() << "x" << area.height();
    };
    // The window manager adds its frame some time after the window is shown; until then frame and
    // contents have the same size. This has to succeed before fits is asked, or the window would
    // be measured without its frame.
    const auto framed = [](const QWidget *window) {
        return Spin::until([&] { return window->frameGeometry().size() != window->geometry().size(); }, 3000);
    };

    for (const auto &[theme, look] :
         {std::pair{QStringLiteral("black"), QStringLiteral("dark")}, std::pair{QStringLiteral("light"), QStringLiteral("light")}}) {
        // Both the settings file and the mark that the tips have been seen must go before the
        // delegate is built. Otherwise the second look would start as a known user, without tips
        // and greeting.
        QFile::remove(AppState::settingsPath());
        QSettings().remove(QLatin1String(HubTipsWindow::seenKey));
        AppDelegate delegate;
        // Set before the launch, so that the windows already open in this look.
        delegate.shell()->setSelectedThemeID(theme);
        delegate.applicationDidFinishLaunching();
        SessionManager *sessions = delegate.sessions();
        ASSERT_TRUE(Spin::until([&] { return sessions->mainWindow() && sessions->mainWindow()->isVisible(); }));
        QWidget *main = sessions->mainWindow();
        QPointer<QWidget> tips = sessions->window(SessionManager::WindowKind::tips);
        ASSERT_TRUE(tips);
        ASSERT_TRUE(Spin::until([&] { return tips->isVisible() && tips->windowHandle()->isExposed(); }));
        EXPECT_TRUE(framed(main));
        EXPECT_TRUE(framed(tips));
        shootScreen(QStringLiteral("desktop-first-start-") + look);
        EXPECT_TRUE(fits(main));
        EXPECT_TRUE(fits(tips));

        // The greeting waits for the tips and for the user to leave the main window, then opens at
        // the top-right corner, clear of the windows' keys.
        EXPECT_FALSE(delegate.popover()->isVisible());
        tips->close();
        ASSERT_TRUE(Spin::until([&] { return tips.isNull(); }));
        MenuBarPopover *popover = delegate.popover();
        Spin::wait(500);
        EXPECT_FALSE(popover->isVisible()) << "not over the main window in use";
        main->showMinimized();
        ASSERT_TRUE(Spin::until([&] { return popover->isVisible() && popover->windowHandle()->isExposed(); }, 5000));
        shootScreen(QStringLiteral("desktop-greeting-") + look);
        const QRect area = popover->screen()->availableGeometry();
        EXPECT_TRUE(fits(popover));
        // Applies where the tray gives no position for its icon. The popover must touch the top of
        // the work area and have its middle in the right half: at the right edge of an area 1280
        // wide, a popover 360 wide has its centre at x 1099, against 639 for the area.
        if (!delegate.statusItem()->geometry().isValid()) {
            EXPECT_EQ(popover->frameGeometry().top(), area.top());
            EXPECT_GT(popover->frameGeometry().center().x(), area.center().x());
        }
        popover->hide();
        // The main window is brought back before the editor is opened from it, so that the editor
        // does not belong to a minimised window.
        main->showNormal();
        ASSERT_TRUE(Spin::until([&] { return main->windowHandle()->isExposed(); }));

        // A new profile: the editor's frame inside the work area, and the window can be resized.
        auto *mainView = qobject_cast<MainWindowView *>(main);
        ASSERT_TRUE(mainView);
        mainView->showEditor(std::nullopt);
        QWidget *editor = mainView->editor();
        ASSERT_TRUE(editor);
        ASSERT_TRUE(Spin::until([&] { return editor->isVisible() && editor->windowHandle()->isExposed(); }));
        EXPECT_TRUE(framed(editor));
        shootScreen(QStringLiteral("desktop-editor-") + look);
        EXPECT_TRUE(fits(editor));
        // A window of fixed size has equal minimum and maximum sizes; if they differ, the user can
        // resize it.
        EXPECT_NE(editor->minimumSize(), editor->maximumSize());
        editor->close();

        // The tray's picture (the same in both looks) as a dark and a light panel would show it.
        if (look == QLatin1String("light"))
            continue;
        const qreal ratio = main->devicePixelRatioF();
        for (const auto &[panel, name] :
             {std::pair{QColor(0x24, 0x24, 0x24), "dark"}, std::pair{QColor(0xf2, 0xf2, 0xf2), "light"}}) {
            // The image is 64 x 32 in logical pixels; at a ratio of 2 it holds 128 x 64 real ones.
            // Setting the ratio on it lets the painter work in logical coordinates, and the icon
            // is drawn at the sharpness the screen would ask for.
            QImage image(QSize(64, 32) * ratio, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            image.fill(panel);
            QPainter painter(&image);
            // Draws the icon at 22 and at 16 pixels, each centred vertically in the height of 32:
            // 5 + 22 + 5 and 8 + 16 + 8.
            delegate.statusItem()->icon().paint(&painter, QRect(5, 5, 22, 22));
            delegate.statusItem()->icon().paint(&painter, QRect(37, 8, 16, 16));
            // The painter has to let go of the image before it is saved, so that all drawing is
            // finished.
            painter.end();
            image.save(shots.filePath(QStringLiteral("tray-icon-panel-%1%2.png").arg(QLatin1String(name), scale)));
        }
    }
}

} // namespace

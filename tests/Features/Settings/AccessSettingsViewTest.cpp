/*
 * Operates the access settings page by keyboard and checks its labels together with what really
 * changed: the keyring, the clipboard, files and the autostart entry. Tests that need a stored key
 * or a file manager use a fixture with its own session bus; the plain tests run without that bus.
 * Answers from the keyring and D-Bus arrive through the event loop, so the tests spin until the
 * page or a stub shows them. Two recorders catch the ways the program is revealed: a file manager
 * on the bus, and the URL handler for folders.
 */
#include "Features/Settings/AccessSettingsView.h"
#include "App/AppState.h"
#include "App/InstallLocation.h"
#include "Platform/DesktopPaste.h"
#include "Services/AppSupportPaths.h"
#include "Services/KeychainService.h"
#include "Services/LaunchAtLoginService.h"
#include "Services/StoreFile.h"

#include "fixtures/Contrast.h"
#include "fixtures/FixedDesktop.h"
#include "fixtures/ManualClock.h"
#include "fixtures/SessionBus.h"
#include "fixtures/Spin.h"
#include "fixtures/StartPeer.h"
#include "fixtures/TestEnvironment.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The desktop's file manager on the test's session bus: records what it was asked to show.
class FileManagerStub : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // Returns false if the object or the name could not be registered. The bus must already be
    // running at this address.
    bool start(const QString &address)
    {
        m_bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("fm")));
        // The object is exported before the service name is taken, so a caller who finds the name
        // also finds the object behind it.
        return m_bus->registerObject(QStringLiteral("/org/freedesktop/FileManager1"), this,
                                     QDBusConnection::ExportAllSlots) &&
               m_bus->registerService(QStringLiteral("org.freedesktop.FileManager1"));
    }
    // One entry per call, each with the URIs of that call. Comparing the whole list therefore also
    // proves that there was only one call.
    QList<QStringList> shown;

public slots:
    // Called over D-Bus, so name and parameters have to match the interface. The second one is the
    // startup id, which the tests do not need.
    void ShowItems(const QStringList &uris, const QString &) { shown.append(uris); }

private:
    // Null until start(), because the address is known only once the bus runs.
    std::unique_ptr<QDBusConnection> m_bus;
};

// Where the fallback opens folders instead of a desktop program.
class OpenedUrls : public QObject {
    Q_OBJECT

public:
    // The handler is set for the whole process and finds open() by its name, so that has to remain
    // a slot.
    OpenedUrls() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    // Has to be undone before the object is gone, or later file URLs would still be sent to it.
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls.append(url); }
};

// Waits until the window is active. Without that no widget gets the keyboard focus, and the checks
// in press() and type() would fail.
void show(QWidget &page)
{
    page.resize(360, 900);
    page.show();
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
}

// A button pressed from the keyboard: focus on it, Space to the focus widget.
void press(QAbstractButton *button)
{
    ASSERT_TRUE(button->isVisible()) << button->text().toStdString();
    button->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    // A disabled button does not take the focus and fails here, instead of the Space landing on
    // some other widget.
    ASSERT_EQ(QApplication::focusWidget(), button);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
}

// "Speichern" from the keyboard; the button waits for the keyring's answer, and so does the test.
void save(AccessSettingsView &page)
{
    // Returns after a refusal just as after a success, so the caller has to check the labels or
    // the keyring for the outcome.
    press(page.saveButton());
    ASSERT_TRUE(Spin::until([&] { return page.saveButton()->isEnabled(); }));
}

// Types at the cursor and does not clear the field, so callers begin with an empty one.
void type(QLineEdit *field, const QString &text)
{
    field->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), field);
    QTest::keyClicks(QApplication::focusWidget(), text);
}

// Creates missing parent folders and replaces an existing file. It cannot replace a folder, so a
// test that wants a file in a folder's place removes the folder first.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Any file under `root` whose bytes contain `secret`.
QStringList filesContaining(const QString &root, const QByteArray &secret)
{
    QStringList found;
    // Hidden files and subfolders have to be included, since settings and caches often lie in
    // folders that start with a dot.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        // A file that cannot be opened is passed over and not reported.
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(secret))
            found.append(file.fileName());
    }
    return found;
}

const QString kKey = QStringLiteral("sk-") + QStringLiteral("abcdefghijklmnopqrstuvwx"); // 24 after the prefix

// Pasting either takes the key and clears the clipboard, or shows an error and leaves both the
// field and the clipboard alone.
TEST(AccessSettingsViewTest, PastedKeyIsTheTrimmedFirstLineAndOnlyAPlausibleOneLeavesTheClipboard)
{
    struct Case {
        std::optional<QString> clipboard; // none: the clipboard holds no text
        QString field;                    // what the field holds afterwards
        QString error;
    };
    const QString implausible = QStringLiteral("Zwischenablage enthält keinen plausiblen OpenAI API Key.");
    // Hyphens and underscores are accepted after the prefix. 19 characters are too few; the dotted
    // text has 24 letters, so there it is the dot that is refused. A leading line break makes the
    // first line empty, so the key on the second line does not count, and the prefix has to be in
    // lower case.
    const QList<Case> cases{
        {QStringLiteral("  ") + kKey + QStringLiteral("  \nzweite Zeile"), kKey, {}},
        {QStringLiteral("sk-proj_AB-") + QStringLiteral("x").repeated(20), QStringLiteral("sk-proj_AB-") + QStringLiteral("x").repeated(20), {}},
        {QStringLiteral("sk-") + QStringLiteral("a").repeated(19), {}, implausible},
        {QStringLiteral("sk-abcdefghij.klmnopqrstuvwx"), {}, implausible},
        {QStringLiteral("\n") + kKey, {}, implausible},
        {QStringLiteral("Sk-") + QStringLiteral("a").repeated(24), {}, implausible},
        {std::nullopt, {}, QStringLiteral("Zwischenablage enthält keinen Text.")},
    };
    AppState state;
    for (const Case &c : cases) {
        // A new page for each case, so that no text or error of the case before carries over.
        AccessSettingsView page(&state);
        show(page);
        // No key stored: the page opens ready for one, with the focus in the field.
        EXPECT_TRUE(page.keyField()->isVisible());
        EXPECT_FALSE(page.changeKeyButton()->isVisible());
        EXPECT_EQ(QApplication::focusWidget(), page.keyField());
        auto *data = new QMimeData;
        if (c.clipboard)
            data->setText(*c.clipboard);
        else
            data->setData(QStringLiteral("image/png"), QByteArray("\x89PNG"));
        // The clipboard takes ownership of the data, so it is not deleted here. In the image case
        // it has no text format at all, which is not the same as an empty text.
        QApplication::clipboard()->setMimeData(data);

        press(page.pasteButton());
        const std::string label = c.clipboard.value_or(QStringLiteral("(kein Text)")).toStdString();
        EXPECT_EQ(page.keyField()->text(), c.field) << label;
        EXPECT_EQ(page.saveErrorLabel()->isVisible(), !c.error.isEmpty()) << label;
        EXPECT_EQ(page.saveErrorLabel()->text(), c.error) << label;
        // Asked for again after the click, because the page may have replaced the clipboard's
        // contents, and the result can be null.
        const QMimeData *left = QApplication::clipboard()->mimeData();
        if (c.error.isEmpty()) {
            // No data, no text and an empty text all count as cleared; what matters is that the
            // key can no longer be pasted elsewhere.
            EXPECT_FALSE(left && left->hasText() && !left->text().isEmpty()) << label;
        } else if (c.clipboard) {
            // Refused text belongs to the user and may be something quite different, so it has to
            // survive unchanged.
            EXPECT_EQ(left->text(), *c.clipboard) << label;
        }
    }
}

// Gives each test its own bus and a clock that moves only through advance(), so the two seconds of
// the confirmation take no real time.
class AccessKeyTest : public testing::Test {
protected:
    void SetUp() override { QV_START_PEER_OR_SKIP(m_bus); }
    // Removes the key even after a failed test, so that the next one does not start with it.
    void TearDown() override { Spin::await(KeychainService::remove(KeychainKey::openAIAPIKey)); }

    SessionBus m_bus;
    ManualClock m_clock;
};

// Saving stores the typed key as typed (trimmed, no pattern); the page then shows it masked and
// confirms for two seconds from the first of two saves; a save in display mode writes nothing, and
// an empty field after "Aendern" keeps the stored key.
TEST_F(AccessKeyTest, SaveStoresInTheKeyringAndConfirmsForTwoSeconds)
{
    AppState state;
    AccessSettingsView page(&state);
    // Set before the first save, so that the confirmation is timed by the manual clock from its
    // beginning.
    page.setClock(&m_clock);
    show(page);
    type(page.keyField(), QStringLiteral("  mein-schluessel-123  "));
    save(page);
    // Read from the keyring itself and not from the page, which shows only a masked form.
    EXPECT_EQ(Spin::await(KeychainService::load(KeychainKey::openAIAPIKey)), QStringLiteral("mein-schluessel-123"));
    EXPECT_FALSE(page.isEditingAPIKey());
    EXPECT_FALSE(page.keyField()->isVisible());
    // The typed key does not stay behind in the hidden field.
    EXPECT_TRUE(page.keyField()->text().isEmpty());
    EXPECT_TRUE(page.changeKeyButton()->isVisible());
    // A long key shows its first four characters before the dots. The eight characters of
    // "kurz1234" below show none, as half of the key would then be readable.
    EXPECT_EQ(page.maskedKeyLabel()->text(), QStringLiteral("mein ••••••••"));
    EXPECT_TRUE(page.isSaved());
    EXPECT_EQ(page.saveButton()->text(), QStringLiteral("Gespeichert"));
    // "Speichern" blends into the confirmation.
    EXPECT_TRUE(page.findChild<QWidget *>(QStringLiteral("crossFade")));

    m_clock.advance(1.0);
    // Changes the key behind the page while it is in display mode. If the next save wrote
    // anything, "kurz1234" would not be what the keyring holds afterwards.
    Spin::await(state.apiKey()->save(QStringLiteral("kurz1234")));
    save(page);
    EXPECT_EQ(Spin::await(KeychainService::load(KeychainKey::openAIAPIKey)), QStringLiteral("kurz1234"));
    EXPECT_EQ(page.maskedKeyLabel()->text(), QStringLiteral("••••••••"));
    // The clock now stands at 1.99 s after the first save and goes to 2.01 s next. The second save
    // came at 1.0 s; had it restarted the time, the confirmation would last until 3.0 s.
    m_clock.advance(0.99);
    EXPECT_TRUE(page.isSaved());
    m_clock.advance(0.02);
    EXPECT_FALSE(page.isSaved());
    EXPECT_EQ(page.saveButton()->text(), QStringLiteral("Speichern"));

    press(page.changeKeyButton());
    EXPECT_TRUE(page.keyField()->isVisible());
    // The stored key is not put back into the field to be edited; the user types a whole new one.
    EXPECT_TRUE(page.keyField()->text().isEmpty());
    save(page);
    // Only in entry mode is an empty field an error. The save in display mode above met an empty
    // field too and was confirmed.
    EXPECT_EQ(page.saveErrorLabel()->text(), QStringLiteral("Bitte trage deinen OpenAI API Key ein."));
    EXPECT_TRUE(page.saveErrorLabel()->isVisible());
    EXPECT_EQ(Spin::await(KeychainService::load(KeychainKey::openAIAPIKey)), QStringLiteral("kurz1234"));
    EXPECT_FALSE(page.isSaved());

    // A page shown again with a key stored starts in display mode.
    AccessSettingsView again(&state);
    show(again);
    EXPECT_FALSE(again.keyField()->isVisible());
    EXPECT_EQ(again.maskedKeyLabel()->text(), QStringLiteral("••••••••"));
}

// Without a keyring to take it, the key is nowhere: not in the settings, not in any file.
TEST(AccessSettingsViewTest, AKeyringThatRefusesShowsTheFailureAndStoresNothingElsewhere)
{
    // There is no session bus fixture in this test, so the save has no keyring to go to.
    AppState state;
    AccessSettingsView page(&state);
    show(page);
    type(page.keyField(), kKey);
    save(page);
    EXPECT_EQ(page.saveErrorLabel()->text(), QStringLiteral("OpenAI API Key konnte nicht gespeichert werden."));
    EXPECT_TRUE(page.saveErrorLabel()->isVisible());
    // The typed key stays in the field and the page in entry mode, so the user can try again
    // without typing it anew.
    EXPECT_EQ(page.keyField()->text(), kKey);
    EXPECT_TRUE(page.isEditingAPIKey());
    EXPECT_FALSE(page.isSaved());
    // Puts the settings on disk first; otherwise a key that had slipped into them might still be
    // in memory only and the search would miss it.
    state.saveSettings();
    QSettings().sync();
    // Searches from the folder above the home, so that data, cache and settings folders beside the
    // home are covered too.
    EXPECT_EQ(filesContaining(QFileInfo(TestEnvironment::home()).absolutePath(), kKey.toUtf8()), QStringList());
}

TEST(AccessSettingsViewTest, AccessLineFollowsTheSessionAndTheButtonExplainsWhatItFound)
{
    // Declared before the state, which gets only a pointer to it, so it is destroyed after the
    // state.
    FixedDesktop desktop;
    AppState state;
    state.dictation()->setDesktop(&desktop);
    AccessSettingsView page(&state);
    show(page);
    EXPECT_EQ(page.accessTitle()->text(), QStringLiteral("Direktes Einfügen ist noch nicht freigegeben."));
    // The explanation stays hidden until the user presses one of the two buttons.
    EXPECT_FALSE(page.accessExplanation()->isVisible());

    press(page.openAccessButton());
    // Offscreen there is no X11 session: the line says so.
    EXPECT_TRUE(page.accessExplanation()->isVisible());
    EXPECT_TRUE(page.accessExplanation()->text().contains(QStringLiteral("X11"))) << page.accessExplanation()->text().toStdString();

    // Changes only what the desktop answers. The recheck button makes the program ask again, and
    // title and permission follow from that.
    desktop.trusted = true;
    press(page.recheckAccessButton());
    EXPECT_TRUE(state.dictation()->accessibilityPermissionGranted());
    EXPECT_EQ(page.accessTitle()->text(), QStringLiteral("Direktes Einfügen ist freigegeben."));
    EXPECT_TRUE(page.accessExplanation()->text().contains(QStringLiteral("XTest")));
}

// The same page is shown one program path after another: a build folder, the build with an
// installed copy beside it, and a link to that copy.
TEST(AccessSettingsViewTest, InstallationSectionFollowsWhereTheProgramLies)
{
    QTemporaryDir dir;
    const QString home = dir.filePath(QStringLiteral("home"));
    // Only the path for now. The file is written further down, so the first part runs without an
    // installed copy.
    const QString prefixCopy = InstallLocation::userPrefix(home) + QStringLiteral("/bin/quorvane");
    const QString build = dir.filePath(QStringLiteral("build/quorvane"));
    writeFile(build, "#!/bin/sh\n");
    QDir().mkpath(home);
    AppState state;
    AccessSettingsView page(&state);
    show(page);

    page.setInstallation(build, home);
    EXPECT_EQ(page.installTitle()->text(), QStringLiteral("Quorvane liegt noch nicht in ~/.local/opt/quorvane."));
    // Compared in canonical form, because the temporary folder may itself lie behind a link.
    EXPECT_EQ(page.installPathLabel()->text(), QFileInfo(build).canonicalFilePath());
    EXPECT_TRUE(page.moveButton()->isVisible());
    EXPECT_FALSE(page.otherCopiesWarning()->isVisible());
    EXPECT_FALSE(page.revealCopiesButton()->isVisible());
    EXPECT_EQ(page.updatesHint()->text(), QStringLiteral("Hotkeys und Login-Start laufen am stabilsten, wenn "
                                                         "Quorvane aus ~/.local/opt/quorvane gestartet wird."));
    // Its orange reads on light and dark windows alike, also after the theme changed.
    for (const QColor window : {QColor(0xff, 0xff, 0xff), QColor(0xef, 0xef, 0xef), QColor(0x1e, 0x1e, 0x1e)}) {
        QPalette palette = page.palette();
        // The window colour has to be set before the hint's colour is read, since the page picks
        // the text colour to suit it.
        palette.setColor(QPalette::Window, window);
        page.setPalette(palette);
        const QColor text = page.updatesHint()->palette().color(QPalette::WindowText);
        // One fixed orange would hardly do for white and near-black together, so each window
        // colour is measured against the text colour used with it.
        EXPECT_GE(contrastRatio(text, window), 4.5) << window.name().toStdString() << " " << text.name().toStdString();
    }

    writeFile(prefixCopy, "#!/bin/sh\n");
    // Same program path as before; only the copy in the prefix is new, and it now turns up as
    // another copy.
    page.setInstallation(build, home);
    EXPECT_TRUE(page.otherCopiesWarning()->isVisible());
    EXPECT_TRUE(page.revealCopiesButton()->isVisible());
    EXPECT_TRUE(page.moveButton()->isVisible());

    // Started through a link to the installed copy: the copy's own path, and it is the right place.
    const QString link = dir.filePath(QStringLiteral("quorvane-link"));
    ASSERT_TRUE(QFile::link(prefixCopy, link));
    // The link lies outside the prefix, so the page reaches this result only by following it to
    // the file behind it.
    page.setInstallation(link, home);
    EXPECT_EQ(page.installTitle()->text(), QStringLiteral("Quorvane liegt am richtigen Ort."));
    EXPECT_EQ(page.installDetail()->text(),
              QStringLiteral("Für stabile Autostart-Einträge und Updates nur diese Kopie weiterverwenden."));
    EXPECT_EQ(page.installPathLabel()->text(), QFileInfo(prefixCopy).canonicalFilePath());
    EXPECT_FALSE(page.moveButton()->isVisible());
    // The running copy does not count as another one, and the program in the build folder is not
    // reported either.
    EXPECT_FALSE(page.otherCopiesWarning()->isVisible());
    // Installed: no hint under the update line, the update check itself says whether there is something new.
    EXPECT_EQ(page.updatesHint()->text(), QString());
    EXPECT_FALSE(page.updatesHint()->isVisible());

    // The copy of the running program fails where its folder cannot be made; this run goes on.
    page.setInstallation(build, home);
    // A file where the folder should be makes creating it fail whatever rights the user has. It
    // lies in the test environment's home and not in the one given to setInstallation, because the
    // move goes by the former.
    writeFile(TestEnvironment::home() + QStringLiteral("/.local/opt"), "kein Ordner");
    press(page.moveButton());
    EXPECT_TRUE(page.installErrorLabel()->isVisible());
    EXPECT_TRUE(page.installErrorLabel()->text().contains(QStringLiteral("nicht beschreibbar")))
        << page.installErrorLabel()->text().toStdString();
    // A relaunch may only be pending after a copy that worked; otherwise the program would quit
    // for a copy that does not exist.
    EXPECT_FALSE(InstallLocation::pendingRelaunch());
}

TEST(AccessSettingsViewTest, LaunchAtLoginSwitchWritesTheAutostartEntryAndShowsARefusal)
{
    AppState state;
    AccessSettingsView page(&state);
    show(page);
    EXPECT_EQ(page.launchAtLoginLine()->text(), QStringLiteral("Quorvane startet nicht automatisch."));
    press(page.launchAtLoginSwitch());
    // Checked on disk, as the entry is what the desktop reads at login; switch and line only
    // report it.
    EXPECT_TRUE(QFile::exists(LaunchAtLoginService::autostartFilePath()));
    EXPECT_TRUE(page.launchAtLoginSwitch()->isChecked());
    EXPECT_EQ(page.launchAtLoginLine()->text(), QStringLiteral("Quorvane startet beim Anmelden automatisch."));
    press(page.launchAtLoginSwitch());
    EXPECT_FALSE(QFile::exists(LaunchAtLoginService::autostartFilePath()));

    // The autostart folder is a file: the entry cannot be written, the switch stays off, the line is red.
    const QString folder = QFileInfo(LaunchAtLoginService::autostartFilePath()).absolutePath();
    // writeFile cannot open a folder for writing, so the folder from the first half of the test
    // has to go before a file takes its name.
    QDir(folder).removeRecursively();
    writeFile(folder, "kein Ordner");
    press(page.launchAtLoginSwitch());
    // The switch shows what is really in place and not what was clicked, so it falls back to off.
    EXPECT_FALSE(page.launchAtLoginSwitch()->isChecked());
    // Compares only the beginning, which leaves room for a reason after it.
    EXPECT_TRUE(page.launchAtLoginLine()->text().startsWith(QStringLiteral("Anmeldestart konnte nicht aktiviert werden.")));
}

// Adds a file manager to the bus, so that a test can see whether and how often the program was
// revealed.
class AccessCleanupTest : public testing::Test {
protected:
    void SetUp() override
    {
        QV_START_PEER_OR_SKIP(m_bus);
        // Comes after the bus, whose address it needs.
        ASSERT_TRUE(m_fileManager.start(m_bus.address()));
    }
    void TearDown() override { Spin::await(KeychainService::remove(KeychainKey::openAIAPIKey)); }

    // Built as the page is expected to send it: links resolved, as a file URL, in a list of one.
    QStringList runningProgram() const
    {
        return {QUrl::fromLocalFile(QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath()).toString()};
    }

    // Declared before the file manager and so destroyed after it, which keeps the bus up while the
    // stub is taken down.
    SessionBus m_bus;
    FileManagerStub m_fileManager;
};

// Without deleting: only the autostart entry goes, the key stays; the options close and the file
// manager shows the program. "Abbrechen" keeps the switch as the user left it.
TEST_F(AccessCleanupTest, WithoutDeletingOnlyTheAutostartEntryGoes)
{
    // Stored before the page exists, so that the page finds a key when it asks the keyring.
    Spin::await(KeychainService::save(KeychainKey::openAIAPIKey, kKey));
    AppState state;
    AccessSettingsView page(&state);
    show(page);
    // The page starts in entry mode and changes over when the keyring answers. Going on before
    // that would mix the late answer into the steps below.
    ASSERT_TRUE(Spin::until([&] { return !page.isEditingAPIKey(); }));
    press(page.launchAtLoginSwitch());
    ASSERT_TRUE(QFile::exists(LaunchAtLoginService::autostartFilePath()));
    EXPECT_TRUE(state.launchAtLogin()->isEnabled()) << "the page switches the program's one service";

    press(page.prepareCleanupButton());
    // Deleting is switched on from the start, so this test has to turn it off itself.
    ASSERT_TRUE(page.deleteLocalDataSwitch()->isChecked());
    press(page.deleteLocalDataSwitch());
    press(page.cancelCleanupButton());
    EXPECT_FALSE(page.deleteLocalDataSwitch()->isVisible());
    press(page.prepareCleanupButton());
    // Still off after cancelling and opening the options again: cancel closes them but does not
    // reset the choice.
    EXPECT_FALSE(page.deleteLocalDataSwitch()->isChecked());

    press(page.runCleanupButton());
    EXPECT_EQ(page.cleanupStatusLabel()->text(),
              QStringLiteral("Anmeldestart wurde deaktiviert. Jetzt Quorvane beenden und aus ~/.local/opt/quorvane löschen."));
    EXPECT_TRUE(page.cleanupStatusLabel()->isVisible());
    EXPECT_FALSE(page.cleanupErrorLabel()->isVisible());
    EXPECT_FALSE(page.runCleanupButton()->isVisible());
    EXPECT_TRUE(page.prepareCleanupButton()->isVisible());
    EXPECT_FALSE(QFile::exists(LaunchAtLoginService::autostartFilePath()));
    EXPECT_FALSE(page.launchAtLoginSwitch()->isChecked());
    // Page and program share one service, so removing the entry in the cleanup shows in both.
    EXPECT_FALSE(state.launchAtLogin()->isEnabled());
    EXPECT_EQ(Spin::await(KeychainService::load(KeychainKey::openAIAPIKey)), kKey);
    EXPECT_FALSE(page.isEditingAPIKey());
    // The stub lives in this process and gets the call through the same event loop, so the test
    // has to keep that running.
    ASSERT_TRUE(Spin::until([&] { return !m_fileManager.shown.isEmpty(); }, 5000));
    EXPECT_EQ(m_fileManager.shown, QList<QStringList>{runningProgram()});
}

// Deleting, where the data folder lies outside the home (as in this test's environment): that
// folder stays and is listed by name; the key is gone all the same and the options stay open.
TEST_F(AccessCleanupTest, DeletingListsWhatCouldNotBeRemovedAndKeepsTheOptionsOpen)
{
    Spin::await(KeychainService::save(KeychainKey::openAIAPIKey, kKey));
    AppState state;
    AccessSettingsView page(&state);
    show(page);
    // The keyring answers after the page is on the screen: it then shows the stored key.
    ASSERT_TRUE(Spin::until([&] { return !page.isEditingAPIKey(); }));
    // The first four characters of kKey, then dots whose number says nothing about its length.
    EXPECT_EQ(page.maskedKeyLabel()->text(), QStringLiteral("sk-a ••••••••"));
    press(page.prepareCleanupButton());
    press(page.runCleanupButton());
    // The cleanup waits for the keyring, so its result appears some time after the click.
    ASSERT_TRUE(Spin::until([&] { return page.cleanupErrorLabel()->isVisible(); }));
    const QString error = page.cleanupErrorLabel()->text();
    EXPECT_TRUE(page.cleanupErrorLabel()->isVisible());
    EXPECT_TRUE(error.startsWith(QStringLiteral("Nicht alles konnte bereinigt werden:\n"))) << error.toStdString();
    // Looks for the whole line within the list, as there may be other lines around it.
    EXPECT_TRUE(error.split(QLatin1Char('\n'))
                    .contains(QStringLiteral("Quorvane: Liegt nicht in Quorvanes eigenen Ordnern; nicht gelöscht.")))
        << error.toStdString();
    EXPECT_FALSE(page.cleanupStatusLabel()->isVisible());
    EXPECT_TRUE(page.runCleanupButton()->isVisible());
    // Load gives no value once the key is gone. A folder that could not be removed does not hold
    // this up.
    EXPECT_FALSE(Spin::await(KeychainService::load(KeychainKey::openAIAPIKey)));
    EXPECT_TRUE(page.keyField()->isVisible());
    // A call that must not come cannot be waited for, so the test gives it 200 ms to arrive and
    // then checks that nothing did.
    QTest::qWait(200);
    EXPECT_TRUE(m_fileManager.shown.isEmpty());
}

// Deleting with every folder in the home: all of it goes, the key area waits for a new key.
TEST_F(AccessCleanupTest, DeletingEverythingReturnsToEntryModeAndShowsTheProgram)
{
    const QString home = TestEnvironment::home();
    // All of this has to be in place before the state and the page are made, so that they work
    // with the folders inside the home.
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    // QSettings keeps a base folder of its own, so it is moved explicitly along with the
    // variables.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home + QStringLiteral("/.config"));
    // Stops here if the settings still lie outside the home, since the cleanup would then leave
    // them and the checks below would mislead.
    ASSERT_TRUE(AppSupportPaths::preferencesFile().startsWith(home + QLatin1Char('/')));
    Spin::await(KeychainService::save(KeychainKey::openAIAPIKey, kKey));
    AppState state;
    state.saveSettings();
    // Settings are written in the background. Without the wait the file might not exist yet, or
    // might appear only after the cleanup.
    StoreFile::waitForWrites();
    ASSERT_TRUE(QFile::exists(AppState::settingsPath()));
    AccessSettingsView page(&state);
    show(page);
    press(page.prepareCleanupButton());
    press(page.runCleanupButton());
    ASSERT_TRUE(Spin::until([&] { return page.cleanupStatusLabel()->isVisible(); }));
    EXPECT_EQ(page.cleanupErrorLabel()->text(), QString());
    EXPECT_EQ(page.cleanupStatusLabel()->text(),
              QStringLiteral("Anmeldestart und lokale Daten wurden bereinigt. Jetzt Quorvane beenden und aus "
                             "~/.local/opt/quorvane löschen."));
    // Together with the data folder and the key this shows that all three kinds of storage were
    // emptied, not just that the page says so.
    EXPECT_FALSE(QFile::exists(AppState::settingsPath()));
    EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/.local/share/Quorvane")));
    EXPECT_FALSE(Spin::await(KeychainService::load(KeychainKey::openAIAPIKey)));
    EXPECT_TRUE(page.keyField()->isVisible());
    EXPECT_TRUE(page.keyField()->text().isEmpty());
    EXPECT_TRUE(page.prepareCleanupButton()->isVisible());
    ASSERT_TRUE(Spin::until([&] { return !m_fileManager.shown.isEmpty(); }, 5000));
    EXPECT_EQ(m_fileManager.shown, QList<QStringList>{runningProgram()});
}

// With no file manager on the bus, the folder of the program opens instead.
TEST_F(AccessCleanupTest, RevealFallsBackToOpeningTheFolder)
{
    // Installed before anything is revealed, so that no real desktop program opens during the
    // test.
    OpenedUrls opened;
    AppState state;
    AccessSettingsView page(&state);
    show(page);
    press(page.revealButton());
    ASSERT_TRUE(Spin::until([&] { return !m_fileManager.shown.isEmpty(); }, 5000));
    EXPECT_EQ(m_fileManager.shown, QList<QStringList>{runningProgram()});
    // With a file manager present only that one is asked; the folder must not open as well.
    EXPECT_TRUE(opened.urls.isEmpty());

    // Connecting under the name "fm" again gives back the stub's own connection, and only the
    // owner of a service name can release it.
    QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("fm")).unregisterService(
        QStringLiteral("org.freedesktop.FileManager1"));
    press(page.revealButton());
    ASSERT_TRUE(Spin::until([&] { return !opened.urls.isEmpty(); }, 5000));
    // The fallback opens the folder that holds the program and not the program file, which a URL
    // handler might run or open.
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(
                               QFileInfo(QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath()).absolutePath())});
}

} // namespace

#include "AccessSettingsViewTest.moc"

/*
 * Drives the settings page and two of its parts, the quick toggles and the style profile editor,
 * through real focus, key and mouse events, then compares three places: the widgets, the AppState
 * in memory and the settings file on disk. CustomizeSettingsViewTest is the shared fixture; it
 * owns the AppState that a test hands to its widgets, and its helpers show a window, type into a
 * field and read the stored JSON back. Two derived fixtures add a local model server and profile
 * lists. A window has to be shown and active before keys are sent, and results that arrive later
 * over D-Bus or HTTP are polled with Spin::until.
 */
#include "Features/Settings/CustomizeSettingsView.h"
#include "App/AppState.h"
#include "App/QuorvaneShell.h"
#include "Features/Settings/GeneralQuickTogglesSection.h"
#include "Features/Settings/StyleProfilesEditor.h"
#include "Services/LaunchAtLoginService.h"
#include "Services/StoreFile.h"
#include "Speech/LocalTranscriptionModels.h"
#include "Speech/LocalTranscriptionService.h"

#include "fixtures/HttpServer.h"
#include "fixtures/PortalBus.h"
#include "fixtures/Spin.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// One row of the addingTerm() table. The name becomes part of the generated test's name, so it has
// to be unique and may hold only letters, digits and underscores.
struct TermCase {
    const char *name;
    QStringList terms;
    QString input;
    // The whole list after adding, not just the new term; nullopt stands for a refused input.
    std::optional<QStringList> result;
};

class AddTermTest : public testing::TestWithParam<TermCase> {};

TEST_P(AddTermTest, TrimsAndRefusesEmptyAndDuplicates)
{
    // Comparing the optional as a whole checks refusal, trimming and order at once: {"Qt"} with
    // "Müller" has to give {"Qt", "Müller"}, while {"Müller"} with " Müller" has to give nullopt,
    // because the duplicate check sees the trimmed text.
    EXPECT_EQ(CustomizeSettingsView::addingTerm(GetParam().terms, GetParam().input), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Rule, AddTermTest,
    testing::Values(
        TermCase{"Appends", {"Qt"}, "Müller", QStringList{"Qt", "Müller"}},
        TermCase{"TrimsSpacesAndTabs", {}, "  \tMüller \t ", QStringList{"Müller"}},
        TermCase{"KeepsInnerBlanks", {}, " Anna Müller ", QStringList{"Anna Müller"}},
        // Line breaks are not blanks: they stay, and a term of only a line break is a term.
        TermCase{"KeepsLineBreaks", {}, " \nMüller ", QStringList{"\nMüller"}},
        TermCase{"Empty", {"Qt"}, "", std::nullopt},
        TermCase{"OnlyBlanks", {"Qt"}, "  \t ", std::nullopt},
        TermCase{"Duplicate", {"Müller"}, " Müller", std::nullopt},
        TermCase{"OtherCaseIsNew", {"Müller"}, "müller", QStringList{"Müller", "müller"}},
        // A list that already holds a term twice is left as it is.
        TermCase{"DuplicateInTwiceHeldList", {"A", "A"}, "A", std::nullopt}),
    [](const testing::TestParamInfo<TermCase> &info) { return std::string(info.param.name); });

// gtest builds a new fixture for each test, so tests share no AppState; what they could share is
// the settings file on disk, which SetUp() deletes.
class CustomizeSettingsViewTest : public testing::Test {
protected:
    // QFile::remove() merely returns false when there is no file, so the first test on a clean
    // machine passes through here too.
    void SetUp() override { QFile::remove(AppState::settingsPath()); }

    // Reads one top-level section of the settings file. A file that won't open, text that doesn't
    // parse and an absent section all end in an empty object, so a caller has to compare with a
    // value that an absent key can't produce.
    static QJsonObject storedSection(const char *name)
    {
        // Has to come before the file is opened; otherwise the read could find the content from
        // before the change under test.
        StoreFile::waitForWrites();
        QFile file(AppState::settingsPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String(name)).toObject();
    }

    // Returns void because the ASSERT macros need it. A failed one leaves only this helper, and
    // the calling test runs on.
    static void show(QWidget &window)
    {
        window.resize(360, 900);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The offscreen platform does not always move activation to a later window by itself.
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // Key events with their text, as a keyboard sends them, to whatever has the focus.
    static void type(QWidget *field, const QString &text)
    {
        // A widget added to a shown window shows itself from the event loop.
        QApplication::processEvents();
        // Focus is asked for and then confirmed before the first key: without the check, the text
        // would go to whichever widget had the focus and the test would fail far from the cause.
        field->setFocus();
        QApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), field);
        // The focus widget is looked up again for each character, so a Tab that moves the focus
        // sends the rest of the text to the next widget, as on a keyboard. Existing text is not
        // cleared; the characters go in at the cursor.
        for (const QChar c : text) {
            // Characters other than Tab carry no key code, only their text, which is what Qt's
            // text fields insert. That lets letters such as "ü" go through without a key mapping.
            QKeyEvent press(QEvent::KeyPress, c == u'\t' ? Qt::Key_Tab : Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(QApplication::focusWidget(), &press);
        }
    }

    // Reads the terms from the chips' accessible names, in chip order and with duplicates kept, so
    // the result can be compared directly with customTerms.
    static QStringList chipTerms(const CustomizeSettingsView &view)
    {
        QStringList terms;
        for (QWidget *chip : view.termChips())
            terms.append(chip->accessibleName());
        return terms;
    }

    // As a fixture member it outlives the views, which are locals of the test body and hold a
    // pointer to it.
    AppState m_state;
};

// Follows a term through both ways in, Return and the button, and out again through a chip,
// checking the field after each attempt: an accepted term empties it, a refused one stays for
// correction.
TEST_F(CustomizeSettingsViewTest, TermsAreAddedByReturnAndRemovedByTheirChip)
{
    CustomizeSettingsView view(&m_state, nullptr);
    show(view);
    EXPECT_FALSE(view.findChild<QWidget *>(QStringLiteral("termChips"))->isVisible())
        << "no terms: only the heading and the input row";

    // Blanks alone leave the button disabled, and Return must not get round that: the list stays
    // empty and the field keeps its two spaces.
    type(view.newTermField(), QStringLiteral("  "));
    EXPECT_FALSE(view.addTermButton()->isEnabled());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(m_state.textImprovementSettings().customTerms.isEmpty());
    EXPECT_EQ(view.newTermField()->text(), QStringLiteral("  "));

    // The two spaces from the refused attempt are still in the field, so the input is now "
    // Müller  ", and the stored "Müller" shows trimming at both ends.
    type(view.newTermField(), QStringLiteral("Müller  "));
    EXPECT_TRUE(view.addTermButton()->isEnabled());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(m_state.textImprovementSettings().customTerms, QStringList{QStringLiteral("Müller")});
    // The state alone would not show that the change was saved, so the file is read as well.
    EXPECT_EQ(storedSection("textImprovement").value(QLatin1String("customTerms")).toArray(),
              QJsonArray{QStringLiteral("Müller")});
    EXPECT_TRUE(view.newTermField()->text().isEmpty());

    // A duplicate changes nothing and stays in the field; another case is another term.
    type(view.newTermField(), QStringLiteral("Müller"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(view.newTermField()->text(), QStringLiteral("Müller"));
    // The refused duplicate is still there; without clearing, the next text would be appended and
    // give "Müllermüller".
    view.newTermField()->clear();
    type(view.newTermField(), QStringLiteral("müller"));
    QTest::mouseClick(view.addTermButton(), Qt::LeftButton);
    EXPECT_EQ(chipTerms(view), (QStringList{QStringLiteral("Müller"), QStringLiteral("müller")}));
    // The chips blend into their new arrangement.
    const QWidget *fade = view.findChild<QWidget *>(QStringLiteral("crossFade"));
    // The null check has to stop the test here, since the next line dereferences the pointer.
    ASSERT_TRUE(fade);
    EXPECT_EQ(fade->geometry().topLeft(), view.findChild<QWidget *>(QStringLiteral("termChips"))->geometry().topLeft());

    // A term held twice (a hand-edited file) shows twice, and either chip removes both.
    TextImprovementSettings settings = m_state.textImprovementSettings();
    settings.customTerms = {QStringLiteral("A"), QStringLiteral("Müller"), QStringLiteral("A")};
    // Changes the settings behind the page's back, so the chips have to follow the state's change
    // and not just their own input.
    m_state.setTextImprovementSettings(settings);
    EXPECT_EQ(chipTerms(view), settings.customTerms);
    // Index 2 is the second "A" of {"A", "Müller", "A"}. Clicking its button leaves only "Müller",
    // which shows that removal goes by the term's text and not by its position.
    QWidget *lastA = view.termChips().at(2);
    QTest::mouseClick(lastA->findChild<QToolButton *>(QStringLiteral("removeTerm")), Qt::LeftButton);
    EXPECT_EQ(m_state.textImprovementSettings().customTerms, QStringList{QStringLiteral("Müller")});
    EXPECT_EQ(chipTerms(view), QStringList{QStringLiteral("Müller")});
}

// Builds the page without and with a shell and compares the two, so the test needs no fixed number
// of sections: the shell adds exactly one, at index 1.
TEST_F(CustomizeSettingsViewTest, SectionsHotkeysAndTheThemePickerFollowTheWorkspace)
{
    TextImprovementSettings rewrite = m_state.textImprovementSettings();
    // Stored with blanks around it on purpose; the hotkey row below has to show "Feinschliff"
    // without them.
    rewrite.customName = QStringLiteral("  Feinschliff ");
    m_state.setTextImprovementSettings(rewrite);

    CustomizeSettingsView alone(&m_state, nullptr);
    EXPECT_FALSE(alone.sectionTitles().contains(QStringLiteral("Erscheinungsbild")));
    EXPECT_EQ(alone.themePicker(), nullptr);
    EXPECT_TRUE(alone.sectionTitles().contains(QStringLiteral("Quorvane+"))) << "headings stay as written";
    // Each pair holds the key text first and the name of what it starts second. The size is
    // asserted because the indexes below would otherwise run past the end.
    const QList<QPair<QString, QString>> hotkeys = alone.hotkeyRows();
    ASSERT_EQ(hotkeys.size(), 4);
    EXPECT_EQ(hotkeys[1].second, QStringLiteral("Feinschliff"));
    EXPECT_EQ(hotkeys[2], qMakePair(QStringLiteral("nur Menü"), QStringLiteral("Quorvane $%&!")));

    QuorvaneShell shell;
    CustomizeSettingsView view(&m_state, &shell);
    EXPECT_EQ(view.sectionTitles().size(), alone.sectionTitles().size() + 1);
    EXPECT_EQ(view.sectionTitles().at(1), QStringLiteral("Erscheinungsbild"));
    QComboBox *picker = view.themePicker();
    EXPECT_EQ(picker->currentData().toString(), shell.selectedThemeID());
    // findData() gives -1 for an unknown id. Asserting here keeps the key loop from running zero
    // times and failing later with a misleading theme.
    const int light = picker->findData(QStringLiteral("light"));
    ASSERT_GE(light, 0);
    show(view);
    picker->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), picker);
    // Keys to the focused picker: Home, then down to the light theme.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
    // Home puts the picker on index 0 and each Down moves one entry, so as many presses as the
    // index are needed: for index 2, two.
    for (int i = 0; i < light; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(shell.selectedThemeID(), QStringLiteral("light"));
    // The other direction: a theme set on the shell has to move the picker without any key.
    shell.setSelectedThemeID(QStringLiteral("black"));
    EXPECT_EQ(picker->currentData().toString(), QStringLiteral("black"));
}

// Under Wayland the desktop binds the combinations (here the portal's stand-in on a private bus):
// the page shows the keys the desktop chose and that Escape reaches only our own windows; once the
// desktop takes them away, why, and the ways in that stay.
TEST_F(CustomizeSettingsViewTest, UnderWaylandTheHotkeysAreTheDesktopsOrThePageSaysWhatStays)
{
    // Where no private bus can be started the test is skipped with the reason, not failed.
    if (const QString reason = PortalBus::unavailableReason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    PortalBus portal(QStringLiteral("settings-portal-test"));
    QString error;
    ASSERT_TRUE(portal.start(&error)) << error.toStdString();
    ASSERT_TRUE(portal.startStub({QStringLiteral("global_shortcuts")}));
    // The hotkey service is tied to the portal before the page exists, yet the chosen keys arrive
    // over D-Bus later, which is why the page is polled below.
    ASSERT_TRUE(m_state.hotkeyService()->startWithPortal(portal.connection()));

    CustomizeSettingsView view(&m_state, nullptr);
    show(view);
    // value(0) gives an empty pair while there are no rows, so polling is possible before the
    // first answer. The text is the portal's own spelling, unlike the page's wording expected at
    // the end.
    ASSERT_TRUE(Spin::until([&] { return view.hotkeyRows().value(0).first == QStringLiteral("CTRL+ALT+Super_L"); }));
    EXPECT_TRUE(view.hotkeyNote()->isVisible());
    EXPECT_EQ(view.hotkeyNote()->text(),
              QStringLiteral("Unter Wayland beendet Escape eine laufende Aufnahme und fügt den Text ein, aber nur "
                             "in den Fenstern von Quorvane. Ohne Tastenkürzel des Desktops startet und beendet der "
                             "Befehl „quorvane --dictate“ (oder „quorvane --dictate-rewrite“) ein Diktat."));

    const QDBusMessage closed =
        portal.call(QStringLiteral("org.freedesktop.portal.QuorvaneGlobalShortcutsControl"), QStringLiteral("CloseSession"));
    ASSERT_NE(closed.type(), QDBusMessage::ErrorMessage) << closed.errorMessage().toStdString();
    // The change reaches the page later, so the start of the new note serves as the signal that
    // the page has caught up; the checks after it can then run without waiting.
    ASSERT_TRUE(Spin::until([&] { return view.hotkeyNote()->text().startsWith(QStringLiteral("Der Desktop")); }));
    // What stays: the command a desktop key can run, and the popover's buttons.
    EXPECT_TRUE(view.hotkeyNote()->text().contains(QStringLiteral("„quorvane --dictate“")))
        << view.hotkeyNote()->text().toStdString();
    EXPECT_TRUE(view.hotkeyNote()->text().contains(QStringLiteral("Knöpfe im Popover")))
        << view.hotkeyNote()->text().toStdString();
    EXPECT_TRUE(view.hotkeyNote()->isVisible());
    // With the session gone, the row leaves the portal's "CTRL+ALT+Super_L" and shows the
    // combination in the page's German spelling.
    EXPECT_EQ(view.hotkeyRows().value(0).first, QStringLiteral("Strg + Alt + Super"));
}

// Each heading shows once; the style profiles' "+" sits at the right of their heading and adds a
// profile from there.
TEST_F(CustomizeSettingsViewTest, EachHeadingShowsOnceAndTheProfilesPlusSitsBesideItsHeading)
{
    CustomizeSettingsView view(&m_state, nullptr);
    show(view);
    // Groups the visible labels by their text. Hidden ones are left out, so a label that exists
    // but isn't shown does not count as a second heading.
    QHash<QString, QList<QLabel *>> shown;
    for (QLabel *label : view.findChildren<QLabel *>()) {
        if (label->isVisible())
            shown[label->text()].append(label);
    }
    // The page shows headings in capitals while sectionTitles() gives them as written, hence
    // toUpper(): "Quorvane+" is looked up as "QUORVANE+". An absent heading gives an empty list
    // and fails with size 0.
    for (const QString &title : view.sectionTitles())
        EXPECT_EQ(shown.value(title.toUpper()).size(), 1) << title.toStdString();

    // A missing heading gives an empty list and then a null pointer, which the assertion catches.
    const QLabel *heading = shown.value(QStringLiteral("STIL-PROFILE")).value(0);
    ASSERT_TRUE(heading);
    auto *add = view.findChild<QToolButton *>(QStringLiteral("addProfile"));
    ASSERT_TRUE(add);
    // Positions are relative to a widget's parent, so both boxes are mapped into the page's
    // coordinates before they are compared.
    const QRect headingBox(heading->mapTo(&view, QPoint()), heading->size());
    const QRect addBox(add->mapTo(&view, QPoint()), add->size());
    EXPECT_TRUE(headingBox.top() <= addBox.center().y() && addBox.center().y() <= headingBox.bottom())
        << "the + shares the heading's row";
    // Measured from the end of the heading's text and not from the label's right edge, because a
    // label may be stretched well beyond its text.
    EXPECT_GT(addBox.left(), headingBox.left() + heading->fontMetrics().horizontalAdvance(heading->text()));

    const qsizetype before = m_state.appSettings().promptProfiles.size();
    // Uses the keyboard, so the button also has to accept focus. Only the growth by one is
    // checked, which keeps the test independent of the default profiles.
    add->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), add);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(m_state.appSettings().promptProfiles.size(), before + 1);
}

TEST_F(CustomizeSettingsViewTest, InstructionEditorsStoreEachKeystrokeAndShowThePlaceholderOnlyWhenEmpty)
{
    CustomizeSettingsView view(&m_state, nullptr);
    show(view);
    // Selects what is there so that the typed blank replaces it. A single space has to reach both
    // state and file: instructions are stored as typed, not trimmed like terms.
    view.ventPromptEditor()->selectAll();
    type(view.ventPromptEditor(), QStringLiteral(" "));
    EXPECT_EQ(m_state.dampfAblassenSettings().systemPrompt, QStringLiteral(" "));
    EXPECT_EQ(storedSection("dampfAblassen").value(QLatin1String("systemPrompt")).toString(), QStringLiteral(" "));
    // Nothing is selected first, so the comparison with just "Kurz" also requires this editor to
    // start empty.
    type(view.rewritePromptEditor(), QStringLiteral("Kurz"));
    EXPECT_EQ(m_state.textImprovementSettings().systemPrompt, QStringLiteral("Kurz"));
    type(view.contextField(), QStringLiteral("Ä"));
    EXPECT_EQ(m_state.textImprovementSettings().context, QStringLiteral("Ä"));
}

// Takes the login switch through a refused write, a successful one and removal, then checks two
// switches that are kept in the settings file.
TEST_F(CustomizeSettingsViewTest, QuickTogglesShowWhatTheirSourceSays)
{
    // A file where the autostart folder belongs: no login entry can be written.
    const QString folder = QFileInfo(LaunchAtLoginService::autostartFilePath()).path();
    // The real folder has to go first, as a file can't be created under the name of an existing
    // directory.
    QDir(folder).removeRecursively();
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    GeneralQuickTogglesSection section(&m_state);
    show(section);
    // Space toggles a focused check box. The assertion leaves only the lambda, so a toggle that
    // refuses the focus is reported here and the test goes on.
    const auto flip = [](QCheckBox *toggle) {
        toggle->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), toggle);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    };
    // The switch goes on and the entry can't be written, so it has to fall back to off by itself;
    // the subtitle then has to match the helper text of the service.
    flip(section.launchAtLoginSwitch());
    EXPECT_FALSE(section.launchAtLoginSwitch()->isChecked()) << "a refused entry shows off again";
    EXPECT_EQ(section.launchAtLoginSubtitle()->text(), m_state.launchAtLogin()->helperText());

    // Removing the blocking file makes the same key press succeed, so the earlier refusal came
    // from the folder and not from the switch.
    ASSERT_TRUE(QFile::remove(folder));
    flip(section.launchAtLoginSwitch());
    EXPECT_TRUE(section.launchAtLoginSwitch()->isChecked());
    EXPECT_TRUE(QFile::exists(LaunchAtLoginService::autostartFilePath()));
    EXPECT_EQ(section.launchAtLoginSubtitle()->text(), QStringLiteral("Quorvane startet beim Anmelden automatisch."));
    flip(section.launchAtLoginSwitch());
    EXPECT_FALSE(QFile::exists(LaunchAtLoginService::autostartFilePath()));

    // The next step flips the switch, so it proves something only if this one starts on.
    ASSERT_TRUE(section.soundFeedbackSwitch()->isChecked());
    flip(section.soundFeedbackSwitch());
    // The default of true is deliberate: if the key was never written, the read gives true and the
    // check fails. The live transcription check below works the other way round, with an absent
    // key reading as false.
    EXPECT_FALSE(storedSection("app").value(QLatin1String("soundFeedbackEnabled")).toBool(true));
    flip(section.liveTranscriptionSwitch());
    EXPECT_TRUE(storedSection("app").value(QLatin1String("liveTranscriptionEnabled")).toBool());
}

// The model server answers 404, so a started download ends in its error line.
class LocalModelSectionTest : public CustomizeSettingsViewTest {
protected:
    // Overriding SetUp() replaces the base version, so that one is called explicitly. Deleting the
    // engine directory gives each test a start without models, and the server runs before its
    // address is stored. A failed assertion here makes gtest skip the test body.
    void SetUp() override
    {
        CustomizeSettingsViewTest::SetUp();
        QDir(LocalTranscriptionModels::engineDirectory()).removeRecursively();
        m_server.setHandler([](const HttpServer::Request &) { return HttpServer::Response{404, "Not Found"}; });
        ASSERT_TRUE(m_server.start());
        QSettings().setValue(LocalTranscriptionService::baseURLSettingKey, m_server.baseURL());
    }
    // The address lives in QSettings and not in the fixture, so it would outlast the test and
    // point later ones at a stopped server.
    void TearDown() override { QSettings().remove(LocalTranscriptionService::baseURLSettingKey); }

    // Puts a small dummy where the given model's file belongs: 4 leading bytes and 1024 zero
    // bytes, 1028 in all. That is enough for the page to list the model as installed. The file is
    // flushed and closed when the QFile goes out of scope.
    static void placeModel(const QString &id)
    {
        const QString folder = LocalTranscriptionModels::modelDirectory(id);
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile file(folder + QLatin1Char('/') + LocalTranscriptionModels::modelFileName);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("lmgg", 4) + QByteArray(1024, '\0'));
    }

    // Runs pending events first, so that changes to the page are done before the switch is given
    // the focus.
    static void flipSwitch(QCheckBox *toggle)
    {
        QApplication::processEvents();
        toggle->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), toggle);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    }

    HttpServer m_server;
};

TEST_F(LocalModelSectionTest, SwitchingOnFetchesAMissingModelAndShowsProgressThenTheError)
{
    // Secure mode is on before the page is built, so a download started merely by opening the page
    // would show in the first check.
    AppSettings settings = m_state.appSettings();
    settings.secureLocalModeEnabled = true;
    m_state.setAppSettings(settings);
    CustomizeSettingsView view(&m_state, nullptr);
    show(view);
    EXPECT_FALSE(m_state.localModelDownloadProgress()) << "the state the page opens with installs nothing";
    EXPECT_EQ(view.localModelStatus()->text(),
              QStringLiteral("Das ausgewählte Modell wird beim Installieren lokal gespeichert."));
    EXPECT_EQ(view.installModelButton()->text(), QStringLiteral("Whisper Small installieren"));
    EXPECT_TRUE(view.installModelButton()->isVisible());

    // The mode is already on, so the first flip turns it off and only the second one turns it on
    // and starts the download.
    flipSwitch(view.secureLocalModeSwitch());
    EXPECT_FALSE(m_state.appSettings().secureLocalModeEnabled);
    EXPECT_FALSE(m_state.localModelDownloadProgress()) << "off only stores";
    flipSwitch(view.secureLocalModeSwitch());
    // The progress has a value only while a download runs, so it serves here and below as the test
    // for running or not.
    ASSERT_TRUE(m_state.localModelDownloadProgress());
    QApplication::processEvents();
    EXPECT_TRUE(view.localModelProgress()->isVisible());
    EXPECT_EQ(view.localModelProgressText()->text(), QStringLiteral("Download startet..."));
    EXPECT_FALSE(view.installModelButton()->isVisible());
    EXPECT_FALSE(view.localModelPicker()->isEnabled());

    // The download ends by itself once the 404 arrives; the page is then given one round of events
    // to show the outcome.
    ASSERT_TRUE(Spin::until([&] { return !m_state.localModelDownloadProgress(); }, 20000));
    QApplication::processEvents();
    EXPECT_TRUE(view.localModelError()->isVisible());
    EXPECT_EQ(view.localModelError()->text(), m_state.localModelDownloadErrorText().value_or(QString()));
    // Needed beside the comparison above: if there were no error text, value_or() would give an
    // empty string and an empty label would match it.
    EXPECT_FALSE(view.localModelError()->text().isEmpty());
    EXPECT_TRUE(view.installModelButton()->isVisible());
    EXPECT_TRUE(view.localModelPicker()->isEnabled());
}

TEST_F(LocalModelSectionTest, AnInstalledModelStartsNoDownloadAndTheStatusCountsEveryModel)
{
    // Two of the four models are put in place before the page is built; the selected one is among
    // them, so switching on has nothing to fetch.
    placeModel(LocalTranscriptionModels::smallModelId);
    placeModel(QStringLiteral("openai_whisper-base"));
    CustomizeSettingsView view(&m_state, nullptr);
    show(view);
    flipSwitch(view.secureLocalModeSwitch());
    EXPECT_TRUE(m_state.appSettings().secureLocalModeEnabled);
    EXPECT_FALSE(m_state.localModelDownloadProgress());
    // The count is 2 although only one model is selected: the status speaks of what is on disk,
    // the button of the selected model.
    EXPECT_EQ(view.localModelStatus()->text(), QStringLiteral("2 lokales whisper.cpp-Modell installiert."));
    EXPECT_EQ(view.installModelButton()->text(), QStringLiteral("Whisper Small ist installiert"));
    EXPECT_FALSE(view.installModelButton()->isEnabled());

    QComboBox *picker = view.localModelPicker();
    ASSERT_EQ(picker->count(), 4);
    EXPECT_EQ(picker->currentText(), QStringLiteral("Whisper Small · Installiert"));
    EXPECT_EQ(picker->itemText(1), QStringLiteral("Whisper Large v3 Turbo · Nicht installiert"));
    EXPECT_EQ(picker->itemText(3), QStringLiteral("Whisper Base · Installiert"));
    // From Whisper Small at index 0, one Down reaches Turbo at index 1. It isn't installed, so the
    // button becomes usable again, but the choice itself is only stored.
    picker->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(m_state.appSettings().selectedLocalTranscriptionModelName,
              LocalTranscriptionModels::turboModelId);
    EXPECT_TRUE(view.installModelButton()->isEnabled());
    EXPECT_FALSE(m_state.localModelDownloadProgress()) << "choosing a model does not download it";
}

// Typing in a prompt editor and the download's progress reports leave the model section as it is:
// only the bar and its line move. The section is filled anew when the app settings change and when
// a download starts or ends.
TEST_F(LocalModelSectionTest, OnlyTheModeTheModelAndTheDownloadsStartAndEndRefillThePicker)
{
    // A large answer in parts, so the download reports its progress several times before it fails
    // the check, however busy the machine (one burst would give a single report at its end).
    m_server.setHandler([](const HttpServer::Request &) {
        // Replaces the 404 answer with 16 MiB sent in parts of 1 MiB, which makes 16 parts. With
        // 20 ms between them, the transfer takes at least 15 × 20 = 300 ms.
        HttpServer::Response response{200, QByteArray(16 * 1024 * 1024, 'x'), 0, false, "application/octet-stream"};
        response.streamChunkBytes = 1024 * 1024;
        response.streamIntervalMs = 20;
        return response;
    });
    CustomizeSettingsView view(&m_state, nullptr);
    show(view);
    // Refilling a combo box first removes its rows, so the model's rowsRemoved signal counts
    // refills even when the new entries read the same as the old.
    QSignalSpy refills(view.localModelPicker()->model(), &QAbstractItemModel::rowsRemoved);
    type(view.rewritePromptEditor(), QStringLiteral("Kurz"));
    type(view.ventPromptEditor(), QStringLiteral("Ruhig"));
    EXPECT_EQ(m_state.textImprovementSettings().systemPrompt, QStringLiteral("Kurz"));
    EXPECT_EQ(refills.count(), 0) << "keystrokes in the prompt editors";

    flipSwitch(view.secureLocalModeSwitch());
    ASSERT_TRUE(m_state.localModelDownloadProgress());
    // Storing the mode and starting the download refill the picker too; clearing here leaves just
    // what happens from now on.
    refills.clear();
    QSignalSpy reports(&m_state, &AppState::localModelDownloadChanged);
    QList<int> shownProgress;
    // Qt runs direct connections in the order they were made, so this one, added after the page
    // was built, reads the bar once the page's earlier slots have run.
    QObject::connect(&m_state, &AppState::localModelDownloadChanged, &view,
                     [&] { shownProgress.append(view.localModelProgress()->value()); });
    ASSERT_TRUE(Spin::until([&] { return !m_state.localModelDownloadProgress(); }, 20000));
    ASSERT_GE(reports.count(), 2) << "progress reports before the end";
    EXPECT_EQ(refills.count(), 1) << "only the download's end";
    // The last signal belongs to the end of the download, so the one before it is read: with 5
    // reports, index 3. The assertion of at least 2 reports keeps that index from going negative.
    EXPECT_GT(shownProgress.value(reports.count() - 2), 0) << "the bar moved with the reports";
    EXPECT_TRUE(view.localModelError()->isVisible());
}

class StyleProfilesEditorTest : public CustomizeSettingsViewTest {
protected:
    // Ids in stored order, so one comparison covers both which profiles are left and how they are
    // sorted.
    QStringList ids() const
    {
        QStringList result;
        for (const PromptProfile &profile : m_state.appSettings().promptProfiles)
            result.append(profile.id);
        return result;
    }

    // Replaces all profiles and the choice in one change. Names are the ids in capitals ("a"
    // becomes "A"), which later checks rely on, and the selected id may name no profile at all.
    void setProfiles(const QStringList &profileIds, const QString &selected)
    {
        AppSettings settings = m_state.appSettings();
        settings.promptProfiles.clear();
        for (const QString &id : profileIds)
            settings.promptProfiles.append({id, id.toUpper(), QStringLiteral("text.bubble"), QString(), false});
        settings.selectedProfileID = selected;
        m_state.setAppSettings(settings);
    }

    // Ids of the rows that carry the badge. Hidden rows are skipped, so the editor has to be shown
    // first or the result is empty.
    static QStringList badgedRows(StyleProfilesEditor &editor)
    {
        QStringList rows;
        for (QWidget *row : editor.findChildren<QWidget *>(QStringLiteral("profileRow"))) {
            if (row->isVisible() && row->findChild<QLabel *>(QStringLiteral("activeBadge")))
                rows.append(row->property("profileID").toString());
        }
        return rows;
    }
};

TEST_F(StyleProfilesEditorTest, DeletingTheChosenProfileChoosesTheFirstAndTheLastCannotGo)
{
    setProfiles({"a", "b", "c"}, "b");
    StyleProfilesEditor editor(&m_state);
    // What listeners of the settings see: each deletion is one change (one write of settings.json),
    // the new choice arriving with the removal.
    QStringList seen;
    // Records the chosen id and the remaining ids at each change, as in "b:a,b". Comparing the
    // whole list then also shows how many changes there were: a removal and a new choice made
    // separately would leave two entries.
    QObject::connect(&m_state, &AppState::appSettingsChanged, &editor,
                     [&] { seen.append(m_state.appSettings().selectedProfileID + u':' + ids().join(u',')); });
    // Opens the editor of the very profile that is deleted next, so the check that no profile is
    // being edited has something to prove.
    editor.toggleEditor("c");
    editor.deleteProfile("c");
    EXPECT_EQ(ids(), (QStringList{"a", "b"}));
    EXPECT_EQ(m_state.appSettings().selectedProfileID, QStringLiteral("b")) << "another profile keeps the choice";
    EXPECT_FALSE(editor.editingProfileID());
    EXPECT_EQ(seen, QStringList{"b:a,b"});

    seen.clear();
    // The chosen profile itself goes: from {"a", "b"} only "a" is left and becomes the choice, all
    // in the single entry "a:a".
    editor.deleteProfile("b");
    EXPECT_EQ(ids(), QStringList{"a"});
    EXPECT_EQ(m_state.appSettings().selectedProfileID, QStringLiteral("a"));
    EXPECT_EQ(seen, QStringList{"a:a"});

    editor.toggleEditor("a");
    show(editor);
    // With a single profile the open editor offers no delete button.
    EXPECT_EQ(editor.findChild<QToolButton *>(QStringLiteral("deleteProfile")), nullptr);
    seen.clear();
    // Called directly, the method does remove the last profile: the recorded "nachricht:" has no
    // ids after the colon, and the choice falls back to "nachricht".
    editor.deleteProfile("a");
    EXPECT_EQ(m_state.appSettings().selectedProfileID, QStringLiteral("nachricht"));
    EXPECT_EQ(seen, QStringList{"nachricht:"});

    // An id that names no profile changes nothing and still closes the open editor.
    setProfiles({"a", "b"}, "a");
    editor.toggleEditor("b");
    // Confirms that an editor is open, since the check for no name field at the end would
    // otherwise pass without meaning anything.
    ASSERT_EQ(editor.findChildren<QLineEdit *>(QStringLiteral("profileNameField")).size(), 1);
    seen.clear();
    editor.deleteProfile("zzz");
    EXPECT_TRUE(seen.isEmpty());
    EXPECT_FALSE(editor.editingProfileID());
    EXPECT_TRUE(editor.findChildren<QLineEdit *>(QStringLiteral("profileNameField")).isEmpty());
}

TEST_F(StyleProfilesEditorTest, AddingOpensTheNewEditorAndLeavesTheChoice)
{
    // The choice names neither profile, so adding one that quietly corrected or took over the
    // choice would be noticed.
    setProfiles({"a", "b"}, "zzz");
    StyleProfilesEditor editor(&m_state);
    show(editor);
    EXPECT_TRUE(badgedRows(editor).isEmpty()) << "a choice naming no profile marks no row";
    // With the editor of "a" already open, adding has to move the editing to the new profile and
    // not merely open an editor where none was.
    editor.toggleEditor("a");
    QTest::mouseClick(editor.addButton(), Qt::LeftButton);
    QApplication::processEvents();
    const QList<PromptProfile> &profiles = m_state.appSettings().promptProfiles;
    ASSERT_EQ(profiles.size(), 3);
    EXPECT_EQ(profiles[2].name, QStringLiteral("Neues Profil"));
    EXPECT_EQ(profiles[2].icon, QStringLiteral("sparkles"));
    EXPECT_EQ(profiles[2].id, profiles[2].id.toUpper());
    EXPECT_EQ(profiles[2].id.size(), 36);
    EXPECT_EQ(editor.editingProfileID(), profiles[2].id);
    EXPECT_EQ(m_state.appSettings().selectedProfileID, QStringLiteral("zzz"));
    // Rows replaced by the rebuild never come up as windows of their own.
    for (QWidget *top : QApplication::topLevelWidgets())
        EXPECT_TRUE(top == &editor || !top->isVisible()) << top->objectName().toStdString();

    // Typing into the open editor's name field stores each keystroke in that profile.
    auto *name = editor.findChild<QLineEdit *>(QStringLiteral("profileNameField"));
    ASSERT_NE(name, nullptr);
    // Selects the default name so that the typed text replaces it.
    name->selectAll();
    type(name, QStringLiteral("Kürze"));
    EXPECT_EQ(m_state.appSettings().promptProfiles[2].name, QStringLiteral("Kürze"));
    // Each keystroke changes the settings the editor listens to; rebuilding the rows in answer
    // would take the focus away after the first letter.
    EXPECT_EQ(QApplication::focusWidget(), name) << "typing keeps the field";

    // The first button belongs to the row of "a". Choosing it replaces the unknown id and brings
    // up the badge that no row had before.
    QTest::mouseClick(editor.findChildren<QToolButton *>(QStringLiteral("chooseProfile")).first(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(m_state.appSettings().selectedProfileID, QStringLiteral("a"));
    EXPECT_EQ(badgedRows(editor), QStringList{"a"});
}

TEST_F(StyleProfilesEditorTest, AWriteForAProfileThatMovedIsDropped)
{
    setProfiles({"a", "b"}, "a");
    StyleProfilesEditor editor(&m_state);
    setProfiles({"b", "a"}, "a");
    // Index and id have to agree for a write to go through. After the swap index 0 holds "b", so
    // the write meant for "a" is dropped and both names stay.
    editor.editProfile(0, "a", [](PromptProfile &p) { p.name = QStringLiteral("X"); });
    EXPECT_EQ(m_state.appSettings().promptProfiles[0].name, QStringLiteral("B"));
    EXPECT_EQ(m_state.appSettings().promptProfiles[1].name, QStringLiteral("A"));
    // An index past the two profiles is dropped as well, without an out-of-range access.
    editor.editProfile(5, "a", [](PromptProfile &p) { p.name = QStringLiteral("X"); });
    // Index 1 does hold "a" now, so this write lands, which shows that the earlier ones failed on
    // the mismatch and not in general.
    editor.editProfile(1, "a", [](PromptProfile &p) { p.name = QStringLiteral("Y"); });
    EXPECT_EQ(m_state.appSettings().promptProfiles[1].name, QStringLiteral("Y"));
}

} // namespace

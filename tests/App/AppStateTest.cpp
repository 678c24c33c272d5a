/*
 * Checks how AppState keeps settings and view state: which setters notify, which write the
 * settings file, and how display names and the active profile are resolved. The tests share one
 * settings file on disk, which the fixture deletes before each test so that an AppState starts
 * without saved settings. A typical test copies a settings struct out of the state, edits the
 * copy, hands it back through the setter, then compares signal counts, getters or the file. Writes
 * can still be pending when a setter returns, so the file is examined only after
 * StoreFile::waitForWrites().
 */
#include "App/AppState.h"
#include "App/SettingsContainer.h"
#include "Services/AppSupportPaths.h"
#include "Services/StoreFile.h"

#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

class AppStateTest : public testing::Test {
protected:
    // Must run before an AppState is constructed, because the constructor picks up whatever an
    // earlier test saved. With no file there, remove() merely returns false.
    void SetUp() override { QFile::remove(AppState::settingsPath()); }

    // Reads the file back from disk rather than asking the state, so it shows what was really
    // stored. An empty result means that the file could not be opened, for example because nothing
    // was written.
    static std::optional<SettingsContainer> savedSettings()
    {
        StoreFile::waitForWrites();
        QFile file(AppState::settingsPath());
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return SettingsContainer::decode(file.readAll());
    }
};

TEST_F(AppStateTest, SettingsNotifyOnChangeAndWriteOnEverySet)
{
    AppState state;
    QSignalSpy appChanged(&state, &AppState::appSettingsChanged);
    QSignalSpy textChanged(&state, &AppState::textImprovementSettingsChanged);

    // An unchanged value still writes the file, but nobody is told.
    state.setTextImprovementSettings(state.textImprovementSettings());
    EXPECT_EQ(textChanged.count(), 0);
    // SetUp removed the file, so its presence proves that the unchanged value was written.
    ASSERT_TRUE(savedSettings());

    AppSettings app = state.appSettings();
    app.soundFeedbackEnabled = false;
    app.selectedProfileID = "email";
    state.setAppSettings(app);
    EXPECT_EQ(appChanged.count(), 1);
    const auto saved = savedSettings();
    // Fatal on purpose: the next line dereferences both optionals.
    ASSERT_TRUE(saved && saved->app);
    EXPECT_FALSE(saved->app->soundFeedbackEnabled);
    EXPECT_EQ(state.activeProfile().id, QStringLiteral("email"));

    // What was written is what the next run starts with.
    AppState next;
    // Relies on the wait inside savedSettings() above; without it, this second state could load
    // the file before the change is in it.
    EXPECT_EQ(next.appSettings(), app);
}

TEST_F(AppStateTest, OnboardingIsMarkedOnce)
{
    AppState state;
    QSignalSpy changed(&state, &AppState::appSettingsChanged);
    state.markOnboardingSeen();
    EXPECT_TRUE(state.appSettings().hasSeenOnboarding);
    EXPECT_EQ(changed.count(), 1);
    StoreFile::waitForWrites();
    // The wait before this matters: a late write from the first call could recreate the file and
    // look like one from the second.
    ASSERT_TRUE(QFile::remove(AppState::settingsPath()));
    state.markOnboardingSeen();
    StoreFile::waitForWrites();
    EXPECT_FALSE(QFile::exists(AppState::settingsPath())) << "a second call writes nothing";
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(AppStateTest, ObservedFieldsNotifyOnlyOnChange)
{
    AppState state;
    EXPECT_EQ(state.page(), PopoverPage::main);
    EXPECT_EQ(state.menuBarStatus(), MenuBarStatus::idle());

    QList<MenuBarStatus> reported;
    state.onMenuBarStatusChange = [&](const MenuBarStatus &status) { reported.append(status); };
    QSignalSpy statusChanged(&state, &AppState::menuBarStatusChanged);
    QSignalSpy pageChanged(&state, &AppState::pageChanged);
    QSignalSpy popoverChanged(&state, &AppState::popoverShownChanged);
    QSignalSpy tabChanged(&state, &AppState::settingsInitialTabChanged);

    state.setMenuBarStatus(MenuBarStatus::recording(WorkflowType::emojiText));
    state.setMenuBarStatus(MenuBarStatus::recording(WorkflowType::emojiText));
    state.setMenuBarStatus(MenuBarStatus::processing(WorkflowType::emojiText));
    // An absent type is equal only to an absent one.
    state.setMenuBarStatus(MenuBarStatus::error());
    state.setMenuBarStatus(MenuBarStatus::error(WorkflowType::transcription));
    state.setMenuBarStatus(MenuBarStatus::error(WorkflowType::transcription));
    // Six calls give four reports: the repeated recording and the repeated error with a type are
    // dropped, while error() and error(transcription) count as different.
    EXPECT_EQ(reported,
              (QList<MenuBarStatus>{MenuBarStatus::recording(WorkflowType::emojiText),
                                    MenuBarStatus::processing(WorkflowType::emojiText), MenuBarStatus::error(),
                                    MenuBarStatus::error(WorkflowType::transcription)}));
    EXPECT_EQ(statusChanged.count(), 4);

    state.setPage(PopoverPage::main);
    state.setPage(PopoverPage::settings);
    state.setPage(PopoverPage::settings);
    state.setPopoverShown(false);
    state.setPopoverShown(true);
    state.setSettingsInitialTab(3);
    state.setSettingsInitialTab(3);
    state.setSettingsInitialTab(std::nullopt);
    // Main is already the page and the second settings call repeats the first, which leaves one
    // change.
    EXPECT_EQ(pageChanged.count(), 1);
    EXPECT_EQ(popoverChanged.count(), 1);
    // Setting 3 counts, the repeat does not, and clearing the value back to nullopt counts again.
    EXPECT_EQ(tabChanged.count(), 2);
}

TEST_F(AppStateTest, DisplayNames)
{
    struct Case {
        QString custom;
        QString expected;
    };
    const Case cases[] = {
        {"", "Quorvane+"},
        {" \t\u00a0\u2003", "Quorvane+"},  // blanks of every kind only
        {"  Schreiber\t", "Schreiber"},    // trimmed at both ends
        {"Schreiber\n", "Schreiber\n"},    // a line break is not a blank
        {"\u3000Mein Stil ", "Mein Stil"}, // ideographic space
    };
    AppState state;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.custom.toStdString());
        TextImprovementSettings text = state.textImprovementSettings();
        text.customName = c.custom;
        state.setTextImprovementSettings(text);
        EXPECT_EQ(state.displayName(WorkflowType::textImprover), c.expected);
    }
    // The text improver still carries "Mein Stil" from the last row, so this also shows that a
    // custom name does not leak into other workflows.
    EXPECT_EQ(state.displayName(WorkflowType::dampfAblassen), QStringLiteral("Quorvane $%&!"));
    EXPECT_EQ(state.displayName(WorkflowType::emojiText), QStringLiteral("Quorvane :)"));
    EmojiTextSettings emoji = state.emojiTextSettings();
    emoji.customName = " Bunt ";
    state.setEmojiTextSettings(emoji);
    EXPECT_EQ(state.displayName(WorkflowType::emojiText), QStringLiteral("Bunt"));
    DampfAblassenSettings dampf = state.dampfAblassenSettings();
    dampf.customName = "Ventil";
    state.setDampfAblassenSettings(dampf);
    EXPECT_EQ(state.displayName(WorkflowType::dampfAblassen), QStringLiteral("Ventil"));
    EXPECT_EQ(state.displayName(WorkflowType::transcription), QStringLiteral("Quorvane"));
    EXPECT_EQ(state.displayName(WorkflowType::localTranscription), QStringLiteral("Quorvane Lokal"));
}

TEST_F(AppStateTest, ActiveProfileAfterTheSelectedOneWasDeleted)
{
    AppState state;
    AppSettings app = state.appSettings();
    app.selectedProfileID = "whatsapp";
    // Removal goes by position, so the test depends on the order of the default profiles. The
    // selected ID stays "whatsapp" and now matches no entry.
    app.promptProfiles.removeAt(3);
    state.setAppSettings(app);
    EXPECT_EQ(state.activeProfile().id, QStringLiteral("nachricht"));
    app.promptProfiles.clear();
    state.setAppSettings(app);
    // With an empty list there is nothing left to choose from, so the built-in defaults supply the
    // profile.
    EXPECT_EQ(state.activeProfile(), PromptProfile::defaults().first());
}

} // namespace

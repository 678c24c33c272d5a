/*
 * Checks what AppState loads from settings.json when the file is absent, partial, damaged,
 * unreadable or on a read-only disk, and what it writes back. A test puts bytes at the fixture's
 * path, constructs an AppState, which loads at once, and compares its sections and the names of
 * the settings it had to reset. It then saves through a setter and reads the result as raw bytes
 * or through SettingsContainer::decode. The tests share one settings folder, so the fixture clears
 * it before each of them, and the read helpers wait for pending writes before they look.
 */
#include "App/AppState.h"
#include "App/SettingsContainer.h"
#include "Services/AppSupportPaths.h"
#include "Services/StoreFile.h"

#include "fixtures/SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

namespace {

// A setter may return before its save is on disk, so the wait comes before the open; otherwise a
// test could compare the previous bytes. A file that can't be opened gives the same empty array as
// an empty file, which is why absence is tested with QFile::exists.
QByteArray readFile(const QString &path)
{
    StoreFile::waitForWrites();
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The folder is made first because a test may write before any AppState exists. Truncation matters
// when a short text replaces a longer one, as the loops over cases do. A failed ASSERT_TRUE leaves
// only this helper, not the calling test, and the bytes are flushed when the QFile goes out of
// scope.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(AppSupportPaths::appSupportDirectory());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky: a
// regular file's 0100600 becomes 0600. A failed stat gives 0, so a missing file can't pass a
// comparison with 0600 or 0700.
unsigned modeOf(const QString &path)
{
    StoreFile::waitForWrites();
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? unsigned(info.st_mode & 07777) : 0u;
}

// Uses ordered_json because the plain nlohmann type sorts its keys, which would hide the order
// they have in the file. Malformed bytes make the parse throw, which fails the test.
QStringList topLevelKeys(const QByteArray &bytes)
{
    QStringList keys;
    const auto root = nlohmann::ordered_json::parse(bytes.toStdString());
    for (const auto &[key, value] : root.items())
        keys.append(QString::fromStdString(key));
    return keys;
}

// A fragment without outer braces, so that a test can put members before or after it and close the
// object itself. Its values differ from the defaults ("fr" against "de", casual against neutral),
// so a section that was really read can't be mistaken for one that fell back.
const QByteArray kRequired = R"("transcription":{"language":"fr"},"textImprovement":{"systemPrompt":"S",)"
                             R"("customTerms":["Qt"],"context":"K","tone":"casual","customName":"T"})";

class SettingsFileTest : public testing::Test {
protected:
    // Clearing before a test rather than after it also covers a predecessor that stopped halfway.
    // The pattern catches set-aside copies such as settings.json.bad.2. Folders are listed too,
    // but QFile::remove doesn't delete them, so one left under such a name stops the test here.
    void SetUp() override
    {
        m_path = AppState::settingsPath();
        QDir dir(AppSupportPaths::appSupportDirectory());
        for (const QString &name : dir.entryList({"settings.json*"}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot))
            ASSERT_TRUE(QFile::remove(dir.filePath(name)));
    }

    // Compares against freshly constructed structs, so a default changed in the code passes here
    // unnoticed. The literal values and the golden file in the first test are what pin the
    // defaults.
    static void expectAllDefaults(const AppState &state)
    {
        EXPECT_EQ(state.appSettings(), AppSettings{});
        EXPECT_EQ(state.transcriptionSettings(), TranscriptionSettings{});
        EXPECT_EQ(state.textImprovementSettings(), TextImprovementSettings{});
        EXPECT_EQ(state.dampfAblassenSettings(), DampfAblassenSettings{});
        EXPECT_EQ(state.emojiTextSettings(), EmojiTextSettings{});
    }

    QString m_path;
};

TEST_F(SettingsFileTest, NoFileRunsOnDefaultsAndFirstSaveWritesGoldenBytes)
{
    AppState state;
    expectAllDefaults(state);
    EXPECT_EQ(state.transcriptionSettings().language, QStringLiteral("de"));
    EXPECT_EQ(state.textImprovementSettings().tone, TextImprovementSettings::TextTone::neutral);
    EXPECT_EQ(state.emojiTextSettings().emojiDensity, EmojiTextSettings::EmojiDensity::mittel);
    EXPECT_FALSE(QFile::exists(m_path)) << "nothing is written at start";

    // Sets the section to the value it already has: a save must happen even without a difference,
    // since nothing else here creates the file.
    state.setAppSettings(state.appSettings());
    const QByteArray written = readFile(m_path);
    // A byte comparison, so key order, spacing and number format count as well as the values.
    EXPECT_EQ(written, readFile(QStringLiteral(QV_SETTINGS_GOLDEN_DIR "/settings-defaults.json")));
    const QFile::Permissions others =
        QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    EXPECT_FALSE(QFile::permissions(m_path) & others);
    // The written defaults read back as the same values.
    AppState again;
    expectAllDefaults(again);
}

TEST_F(SettingsFileTest, OptionalSectionsFallBackOneByOne)
{
    // Two ways for a section to be absent: emojiText is null and app isn't there at all. Both give
    // defaults, while dampfAblassen, equally optional, is taken from the file.
    writeFile(m_path, "{" + kRequired + R"(,"emojiText":null,"dampfAblassen":{"systemPrompt":"P","customName":"D"}})");
    AppState state;
    EXPECT_EQ(state.transcriptionSettings().language, QStringLiteral("fr"));
    EXPECT_EQ(state.textImprovementSettings(),
              (TextImprovementSettings{"S", {"Qt"}, "K", TextImprovementSettings::TextTone::casual, "T"}));
    EXPECT_EQ(state.dampfAblassenSettings(), (DampfAblassenSettings{"P", "D"}));
    EXPECT_EQ(state.emojiTextSettings(), EmojiTextSettings{});
    EXPECT_EQ(state.appSettings(), AppSettings{});
}

TEST_F(SettingsFileTest, UnknownKeyIsDroppedAndEverySaveWritesAllFiveSections)
{
    writeFile(m_path, R"({"zukunft":{"a":1},)" + kRequired + "}");
    AppState state;
    EXPECT_EQ(state.transcriptionSettings().language, QStringLiteral("fr"));
    EmojiTextSettings emoji = state.emojiTextSettings();
    emoji.customName = "Bunt";
    // Changes one section of a file that held two known ones; the save still writes five, in a
    // fixed order and without "zukunft".
    state.setEmojiTextSettings(emoji);
    EXPECT_EQ(topLevelKeys(readFile(m_path)),
              QStringList({"app", "transcription", "textImprovement", "dampfAblassen", "emojiText"}));
}

// An older version or a hand edit leaves only some sections: those are kept, the others take their
// defaults, and the file counts as readable (nothing is set aside on the next save).
TEST_F(SettingsFileTest, MissingSectionsTakeDefaultsAndTheRestIsKept)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        std::function<void(const AppState &)> check;
    };
    const Case cases[] = {
        {"onlyApp", R"({"app":{"hasSeenOnboarding":true}})",
         [](const AppState &state) {
             AppSettings app;
             app.hasSeenOnboarding = true;
             EXPECT_EQ(state.appSettings(), app);
             EXPECT_EQ(state.transcriptionSettings(), TranscriptionSettings{});
             EXPECT_EQ(state.textImprovementSettings(), TextImprovementSettings{});
         }},
        {"empty", "{}", [](const AppState &state) { EXPECT_EQ(state.appSettings(), AppSettings{}); }},
        {"noTextImprovement",
         R"({"transcription":{"language":"fr"},"emojiText":{"emojiDensity":"viel","customName":"E"}})",
         [](const AppState &state) {
             EXPECT_EQ(state.transcriptionSettings().language, QStringLiteral("fr"));
             EXPECT_EQ(state.textImprovementSettings(), TextImprovementSettings{});
             EXPECT_EQ(state.emojiTextSettings(), (EmojiTextSettings{EmojiTextSettings::EmojiDensity::viel, "E"}));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(m_path, c.bytes);
        AppState state;
        c.check(state);
        // No case stores this section, so the save is triggered without touching what the case
        // loaded, and the comparisons below show that those sections were carried along.
        state.setDampfAblassenSettings(DampfAblassenSettings{"P", "D"});
        EXPECT_FALSE(QFile::exists(m_path + ".bad"));
        const auto saved = SettingsContainer::decode(readFile(m_path));
        ASSERT_TRUE(saved);
        // The container holds app and emojiText as optionals, so an absent one is compared as its
        // defaults; transcription is a plain member.
        EXPECT_EQ(saved->app.value_or(AppSettings{}), state.appSettings());
        EXPECT_EQ(saved->transcription, state.transcriptionSettings());
        EXPECT_EQ(saved->emojiText.value_or(EmojiTextSettings{}), state.emojiTextSettings());
    }
}

// Read like every other store: the copies a cut-off save left beside the file are removed, and a
// file readable by others is narrowed to its owner, as are the user-defaults file and its folder.
TEST_F(SettingsFileTest, LeftoverSaveCopiesGoAndBothSettingsFilesAreOwnerOnly)
{
    writeFile(m_path, R"({"app":{"hasSeenOnboarding":true}})");
    ASSERT_TRUE(QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                  QFile::ReadOther));
    // The leading dot and the ".quorvane-" part mark a save's own copy. The file written below
    // ends in the same six characters but lacks both, and must survive.
    const QString leftover = QFileInfo(m_path).dir().filePath("." + QFileInfo(m_path).fileName() + ".quorvane-aB3xY9");
    writeFile(leftover, "{}");
    writeFile(m_path + ".aB3xY9", "kept"); // the user's own copy
    writeFile(m_path + ".bad", "kept");
    const QString preferences = AppSupportPaths::preferencesFile();
    const QString preferencesFolder = QFileInfo(preferences).absolutePath();
    // Removed so that the check further down covers a file created anew during the start: modeOf
    // would give 0 if it were still missing. The folder is opened to 0705 and has to end at 0700.
    QFile::remove(preferences);
    ASSERT_TRUE(QDir().mkpath(preferencesFolder));
    ASSERT_TRUE(QFile::setPermissions(preferencesFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                             QFile::ReadOther | QFile::ExeOther));

    AppState state;
    EXPECT_TRUE(state.appSettings().hasSeenOnboarding);
    EXPECT_FALSE(QFile::exists(leftover));
    EXPECT_EQ(readFile(m_path + ".aB3xY9"), QByteArray("kept"));
    EXPECT_EQ(readFile(m_path + ".bad"), QByteArray("kept"));
    EXPECT_EQ(modeOf(m_path), 0600);
    EXPECT_EQ(modeOf(preferencesFolder), 0700);
    EXPECT_EQ(modeOf(preferences), 0600);
    // QSettings keeps that mode when it rewrites the file.
    QSettings().setValue(QStringLiteral("settingsFileTest"), 1);
    // Forces the rewrite now; QSettings would otherwise delay it and the mode checked next would
    // be that of the old file.
    QSettings().sync();
    EXPECT_EQ(modeOf(preferences), 0600);
    QSettings().remove(QStringLiteral("settingsFileTest"));
    QFile::remove(m_path + ".bad");
}

// A damaged file is read member by member: what is wrong, missing though required, or cut off
// takes its default and is named; everything else is kept. The file itself stays as it was until
// the first change, and is then moved aside instead of being overwritten.
TEST_F(SettingsFileTest, DamagedFileKeepsWhatItCanAndIsSetAsideAtOnce)
{
    // The reset list is compared exactly, so both the names and their order count.
    struct Case {
        const char *name;
        QByteArray bytes;
        QStringList reset;
        std::function<void(const AppState &)> check;
    };
    const QString afterCut = QStringLiteral("alles, was in der Datei nach der beschädigten Stelle stand");
    const Case cases[] = {
        {"cutOff", R"({"app":{"hasSeenOnboarding":true,"soundFeedbackEnabled":false,"promptProfiles":[{"id":"a")"
                   R"(,"name":"A"},{"id":)",
         {"Stil-Profile", afterCut},
         [](const AppState &state) {
             EXPECT_TRUE(state.appSettings().hasSeenOnboarding);
             EXPECT_FALSE(state.appSettings().soundFeedbackEnabled);
             // The first profile was complete, but the cut falls inside the list, so the list
             // falls back as a whole. The two flags before it are kept.
             EXPECT_EQ(state.appSettings().promptProfiles, PromptProfile::defaults());
         }},
        {"cutInValue", R"({"transcription": {"language": "en"}, "app": {"hotkeyMode": "tog)",
         {"Hotkey-Modus", afterCut},
         [](const AppState &state) {
             EXPECT_EQ(state.transcriptionSettings().language, QStringLiteral("en"));
             // The cut-off "tog" isn't completed to toggle; the mode takes its default, which
             // leaves the whole section equal to the defaults.
             EXPECT_EQ(state.appSettings(), AppSettings{});
         }},
        {"wrongType", "{" + kRequired + R"(,"app":{"hasSeenOnboarding":true,"soundFeedbackEnabled":"nein",)"
                      R"("hotkeyMode":"toggle"}})",
         {"Sound-Feedback"},
         [](const AppState &state) {
             EXPECT_EQ(state.transcriptionSettings().language, QStringLiteral("fr"));
             EXPECT_EQ(state.textImprovementSettings().customTerms, QStringList{"Qt"});
             EXPECT_TRUE(state.appSettings().hasSeenOnboarding);
             // The text "nein" is no boolean and isn't interpreted as false: the default, true,
             // applies. Reading goes on after it, so hotkeyMode still arrives.
             EXPECT_TRUE(state.appSettings().soundFeedbackEnabled);
             EXPECT_EQ(state.appSettings().hotkeyMode, HotkeyMode::toggle);
         }},
        {"unknownValueAndMissingRequired",
         "{" + kRequired + R"(,"emojiText":{"emojiDensity":"viel"},"dampfAblassen":{"systemPrompt":7,"customName":"D"}})",
         {"Quorvane $%&!: Eigene Anweisung", "Quorvane :): Eigener Name"},
         [](const AppState &state) {
             // A member missing from a section that is present counts as damage and is named,
             // unlike a section missing altogether. The reset list names dampfAblassen's member
             // first although emojiText comes earlier in the file, so its order isn't the file's.
             EXPECT_EQ(state.emojiTextSettings(), (EmojiTextSettings{EmojiTextSettings::EmojiDensity::viel, ""}));
             EXPECT_EQ(state.dampfAblassenSettings().customName, QStringLiteral("D"));
             EXPECT_EQ(state.dampfAblassenSettings().systemPrompt, DampfAblassenSettings{}.systemPrompt);
             EXPECT_EQ(state.textImprovementSettings().tone, TextImprovementSettings::TextTone::casual);
         }},
        {"sectionNotAnObject", R"({"transcription":"fr","app":{"hasSeenOnboarding":true}})",
         {"Transkription"},
         [](const AppState &state) {
             // A section of the wrong type is reported once under its own name, not member by
             // member.
             EXPECT_EQ(state.transcriptionSettings(), TranscriptionSettings{});
             EXPECT_TRUE(state.appSettings().hasSeenOnboarding);
         }},
        {"notAnObject", R"([{"transcription":{"language":"fr"}}])", {"Alle Einstellungen"},
         [](const AppState &state) { expectAllDefaults(state); }},
        {"notJson", "kaputt", {"Alle Einstellungen"}, [](const AppState &state) { expectAllDefaults(state); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(m_path, c.bytes);
        {
            // The inner scope ends this instance before the next one is constructed, so that the
            // second stands for a new run.
            AppState state;
            c.check(state);
            EXPECT_EQ(state.resetSettings(), c.reset);
            EXPECT_EQ(state.settingsSetAsideName(), QStringLiteral("settings.json.bad"));

            // Loading keeps the damaged file as named and writes what it read in its place.
            EXPECT_EQ(readFile(m_path + ".bad"), c.bytes);
            const auto saved = SettingsContainer::decode(readFile(m_path));
            ASSERT_TRUE(saved);
            EXPECT_EQ(saved->transcription, state.transcriptionSettings());
            EXPECT_EQ(saved->app.value_or(AppSettings{}), state.appSettings());
            EXPECT_EQ(saved->emojiText.value_or(EmojiTextSettings{}), state.emojiTextSettings());

            // Later writes of the same run replace settings.json itself.
            TranscriptionSettings transcription;
            transcription.language = "it";
            state.setTranscriptionSettings(transcription);
            EXPECT_EQ(SettingsContainer::decode(readFile(m_path))->transcription.language, QStringLiteral("it"));
            EXPECT_EQ(readFile(m_path + ".bad"), c.bytes);
            EXPECT_FALSE(QFile::exists(m_path + ".bad.2"));
        }
        // The damage is named at one start only: the next finds a whole file.
        AppState again;
        EXPECT_TRUE(again.resetSettings().isEmpty());
        // Without this the next case's file would be set aside as settings.json.bad.2 and the name
        // check would fail.
        QFile::remove(m_path + ".bad");
    }
    // A second damaged file does not replace the first copy.
    writeFile(m_path, "eins");
    // A temporary built just for its load, which moves "eins" to settings.json.bad and so occupies
    // that name for the next one.
    AppState();
    writeFile(m_path, "zwei");
    AppState state;
    EXPECT_EQ(state.settingsSetAsideName(), QStringLiteral("settings.json.bad.2"));
    EXPECT_EQ(readFile(m_path + ".bad"), QByteArray("eins"));
    EXPECT_EQ(readFile(m_path + ".bad.2"), QByteArray("zwei"));
}

// A damaged file on a read-only disk cannot be kept aside: nothing claims it was, nothing is written
// over it, and the first change after the disk takes writes again keeps it and saves.
TEST_F(SettingsFileTest, DamagedFileOnAReadOnlyDiskStaysUntilItCanBeKept)
{
    SmallDisk disk(AppSupportPaths::appSupportDirectory());
    if (!disk.unavailableReason().isEmpty())
        GTEST_SKIP() << disk.unavailableReason().toStdString();
    writeFile(m_path, "kaputt");
    // Comes after the damaged file is written, which needs a writable disk, and before the load,
    // which must find that it can't move the file.
    ASSERT_TRUE(disk.setReadOnly(true));
    AppState state;
    EXPECT_EQ(state.resetSettings(), QStringList{"Alle Einstellungen"});
    EXPECT_TRUE(state.settingsSetAsideName().isEmpty());
    // Triggers a save that can't succeed. The flag stays set in memory, and the last check of this
    // test relies on that.
    state.markOnboardingSeen();
    EXPECT_EQ(readFile(m_path), QByteArray("kaputt"));

    ASSERT_TRUE(disk.setReadOnly(false));
    // Passes plain defaults: the call matters for its save, which first moves the damaged file
    // aside and then writes the whole state, including the onboarding flag set while the disk
    // refused writes.
    state.setTranscriptionSettings(TranscriptionSettings{});
    EXPECT_EQ(state.settingsSetAsideName(), QStringLiteral("settings.json.bad"));
    EXPECT_EQ(readFile(m_path + ".bad"), QByteArray("kaputt"));
    const auto saved = SettingsContainer::decode(readFile(m_path));
    ASSERT_TRUE(saved && saved->app);
    EXPECT_TRUE(saved->app->hasSeenOnboarding);
}

TEST_F(SettingsFileTest, UnreadableFileIsSetAsideToo)
{
    // A folder where the file should be cannot be read as one.
    ASSERT_TRUE(QDir().mkpath(m_path));
    AppState state;
    expectAllDefaults(state);
    EXPECT_EQ(state.resetSettings(), QStringList{"Alle Einstellungen"});
    state.markOnboardingSeen();
    // The folder is moved under the new name as it is, which frees the path for a regular file.
    EXPECT_TRUE(QFileInfo(m_path + ".bad").isDir());
    const auto saved = SettingsContainer::decode(readFile(m_path));
    ASSERT_TRUE(saved && saved->app);
    EXPECT_TRUE(saved->app->hasSeenOnboarding);
    // Has to be removed here, since the fixture's clearing can't delete a folder and the next test
    // would stop in SetUp.
    QDir(m_path + ".bad").removeRecursively();
}

} // namespace

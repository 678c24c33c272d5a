#include "App/AppState.h"
#include "App/SettingsContainer.h"
#include "Services/AppSupportPaths.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(AppSupportPaths::appSupportDirectory());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QStringList topLevelKeys(const QByteArray &bytes)
{
    QStringList keys;
    const auto root = nlohmann::ordered_json::parse(bytes.toStdString());
    for (const auto &[key, value] : root.items())
        keys.append(QString::fromStdString(key));
    return keys;
}

const QByteArray kRequired = R"("transcription":{"language":"fr"},"textImprovement":{"systemPrompt":"S",)"
                             R"("customTerms":["Qt"],"context":"K","tone":"casual","customName":"T"})";

class SettingsFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_path = AppState::settingsPath();
        QDir dir(AppSupportPaths::appSupportDirectory());
        for (const QString &name : dir.entryList({"settings.json*"}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot))
            ASSERT_TRUE(QFile::remove(dir.filePath(name)));
    }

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

    state.setAppSettings(state.appSettings());
    const QByteArray written = readFile(m_path);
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
    state.setEmojiTextSettings(emoji);
    EXPECT_EQ(topLevelKeys(readFile(m_path)),
              QStringList({"app", "transcription", "textImprovement", "dampfAblassen", "emojiText"}));
}

struct BrokenFile {
    const char *name;
    QByteArray bytes;
};

class BrokenSettingsFileTest : public SettingsFileTest, public testing::WithParamInterface<BrokenFile> {};

// One bad section costs all five, also those that were fine; the file itself is kept as it was
// until the first change, and then moved aside instead of being overwritten.
TEST_P(BrokenSettingsFileTest, DefaultsThenSetAsideBeforeFirstWrite)
{
    const QByteArray original = GetParam().bytes;
    writeFile(m_path, original);
    {
        AppState state;
        expectAllDefaults(state);
        EXPECT_EQ(readFile(m_path), original);

        TranscriptionSettings transcription;
        transcription.language = "en";
        state.setTranscriptionSettings(transcription);
        EXPECT_EQ(readFile(m_path + ".bad"), original);
        const auto saved = SettingsContainer::decode(readFile(m_path));
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->transcription.language, QStringLiteral("en"));

        // Later writes of the same run replace settings.json itself.
        state.setTranscriptionSettings(TranscriptionSettings{});
        EXPECT_EQ(readFile(m_path + ".bad"), original);
        EXPECT_FALSE(QFile::exists(m_path + ".bad.2"));
    }
    // A second broken file does not replace the first copy.
    writeFile(m_path, "kaputt");
    AppState state;
    state.markOnboardingSeen();
    EXPECT_EQ(readFile(m_path + ".bad"), original);
    EXPECT_EQ(readFile(m_path + ".bad.2"), QByteArray("kaputt"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, BrokenSettingsFileTest,
    testing::Values(BrokenFile{"NotJson", "{\"transcription\": {\"language\": \"en\""},
                    BrokenFile{"TextImprovementMissing", R"({"transcription":{"language":"fr"},"app":)"
                                                         R"({"hasSeenOnboarding":true},"emojiText":)"
                                                         R"({"emojiDensity":"viel","customName":"E"}})"},
                    BrokenFile{"BadOptionalSection", "{" + kRequired + R"(,"emojiText":{"emojiDensity":"viel"}})"}),
    [](const testing::TestParamInfo<BrokenFile> &info) { return std::string(info.param.name); });

TEST_F(SettingsFileTest, UnreadableFileIsSetAsideToo)
{
    // A folder where the file should be cannot be read as one.
    ASSERT_TRUE(QDir().mkpath(m_path));
    AppState state;
    expectAllDefaults(state);
    state.markOnboardingSeen();
    EXPECT_TRUE(QFileInfo(m_path + ".bad").isDir());
    const auto saved = SettingsContainer::decode(readFile(m_path));
    ASSERT_TRUE(saved && saved->app);
    EXPECT_TRUE(saved->app->hasSeenOnboarding);
    QDir(m_path + ".bad").removeRecursively();
}

} // namespace

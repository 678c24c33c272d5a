/*
 * Pins down how settings are read and written: which JSON SettingsContainer::decode accepts, what
 * missing parts become, and which built-in texts and raw values the records carry. A table of
 * whole files checks only acceptance or refusal. The AppSettings tests wrap one section into a
 * complete file and look at the values that come out, and a filled container goes through encode
 * and decode and must come back equal. The tests share no state, so their order does not matter.
 */
#include "App/SettingsContainer.h"
#include "Features/Workflows/AppSettings.h"
#include "Features/Workflows/WorkflowType.h"

#include <gtest/gtest.h>

namespace {

// The two sections that are not optional in the record, in valid form. A file may still lack
// them (or hold null): they then take their defaults.
#define TR R"("transcription":{"language":"en"})"
// Both macros are plain string literals that the compiler joins with their neighbours, so "{" TR
// "," TI "}" is one complete object. They bring neither the outer braces nor a separating comma;
// each use has to supply them.
#define TI R"("textImprovement":{"systemPrompt":"","customTerms":["Qt"],"context":"","tone":"formal","customName":""})"

// One file text and whether it decodes at all. The name also becomes part of the test's name, so
// it must be unique and consist of letters, digits and underscores.
struct DecodeCase {
    const char *name;
    const char *json;
    bool decodes;
    // GoogleTest finds this through argument-dependent lookup and prints the name instead of the
    // bytes of the struct.
    friend void PrintTo(const DecodeCase &c, std::ostream *out) { *out << c.name; }
};

class SettingsDecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(SettingsDecodeTest, Decodes)
{
    const DecodeCase &c = GetParam();
    EXPECT_EQ(SettingsContainer::decode(QByteArray(c.json)).has_value(), c.decodes) << c.json;
}

// Unknown keys are ignored, and a section that is absent or null does not hinder decoding. Once a
// section other than app is an object, its members are strict: "transcription":{} fails for want
// of a language, while "app":{} passes. Within app, members may be missing or null, but a wrong
// type refuses the whole file, even 1 for a flag, and so does a profile without a prompt.
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsDecodeTest,
    testing::Values(
        DecodeCase{"RequiredOnly", "{" TR "," TI "}", true},
        DecodeCase{"UnknownKeysAnywhere", R"({"zukunft":1,"transcription":{"language":"","x":2},)" TI "}", true},
        DecodeCase{"OptionalSectionsNull", R"({"app":null,"dampfAblassen":null,"emojiText":null,)" TR "," TI "}", true},
        DecodeCase{"NotJson", "settings", false}, DecodeCase{"Empty", "", false},
        DecodeCase{"NotAnObject", "[]", false}, DecodeCase{"TrailingGarbage", "{" TR "," TI "} x", false},
        DecodeCase{"TextImprovementMissing",
                   R"({"app":{},"dampfAblassen":{"systemPrompt":"","customName":""},"emojiText":)"
                   R"({"emojiDensity":"viel","customName":""},)" TR "}",
                   true},
        DecodeCase{"RequiredSectionNull", R"({"transcription":null,)" TI "}", true},
        DecodeCase{"SectionNotAnObject", R"({"transcription":[],)" TI "}", false},
        DecodeCase{"SectionOfText", "{" TR R"(,"textImprovement":"formal"})", false},
        DecodeCase{"LanguageMissing", R"({"transcription":{},)" TI "}", false},
        DecodeCase{"StrictValueNull", R"({"transcription":{"language":null},)" TI "}", false},
        DecodeCase{"UnknownTone",
                   "{" TR R"(,"textImprovement":{"systemPrompt":"","customTerms":[],"context":"","tone":"loud",)"
                   R"("customName":""}})",
                   false},
        DecodeCase{"TermNotText",
                   "{" TR R"(,"textImprovement":{"systemPrompt":"","customTerms":[1],"context":"","tone":"casual",)"
                   R"("customName":""}})",
                   false},
        DecodeCase{"EmojiNameMissing", R"({"emojiText":{"emojiDensity":"wenig"},)" TR "," TI "}", false},
        DecodeCase{"UnknownDensity", R"({"emojiText":{"emojiDensity":"sehr","customName":""},)" TR "," TI "}", false},
        DecodeCase{"DampfEmpty", R"({"dampfAblassen":{},)" TR "," TI "}", false},
        DecodeCase{"AppUnknownHotkeyMode", R"({"app":{"hotkeyMode":"press"},)" TR "," TI "}", false},
        DecodeCase{"AppWrongType", R"({"app":{"soundFeedbackEnabled":"yes"},)" TR "," TI "}", false},
        DecodeCase{"AppNumberForFlag", R"({"app":{"hasSeenOnboarding":1},)" TR "," TI "}", false},
        DecodeCase{"AppNullMember", R"({"app":{"hasSeenOnboarding":null,"hotkeyMode":null},)" TR "," TI "}", true},
        DecodeCase{"ProfileWithoutPrompt", R"({"app":{"promptProfiles":[{"id":"a","name":"A"}]},)" TR "," TI "}",
                   false},
        DecodeCase{"ProfilesNotArray", R"({"app":{"promptProfiles":{}},)" TR "," TI "}", false}),
    [](const testing::TestParamInfo<DecodeCase> &info) { return std::string(info.param.name); });

// Decodes an app section as part of an otherwise valid file. On failure it reports the file text
// and returns default settings, so that callers never dereference an empty optional. It uses
// EXPECT because ASSERT needs a function that returns void.
AppSettings decodeApp(const char *appJson)
{
    const QByteArray file = QByteArray(R"({"app":)") + appJson + "," TR "," TI "}";
    const auto container = SettingsContainer::decode(file);
    EXPECT_TRUE(container && container->app) << file.constData();
    return container && container->app ? *container->app : AppSettings{};
}

TEST(AppSettingsTest, LenientReadingFillsDefaults)
{
    const AppSettings empty = decodeApp("{}");
    EXPECT_EQ(empty, AppSettings{});
    // Equality with AppSettings{} would hold whatever the defaults are, so the values themselves
    // are pinned as well.
    EXPECT_EQ(empty.hotkeyMode, HotkeyMode::hold);
    EXPECT_TRUE(empty.soundFeedbackEnabled);
    EXPECT_FALSE(empty.hasSeenOnboarding);
    EXPECT_EQ(empty.selectedLocalTranscriptionModelName, QStringLiteral("openai_whisper-small_216MB"));
    EXPECT_EQ(empty.selectedProfileID, QStringLiteral("nachricht"));
    EXPECT_EQ(empty.promptProfiles, PromptProfile::defaults());

    // An empty list is treated like a missing one.
    EXPECT_EQ(decodeApp(R"({"promptProfiles":[]})").promptProfiles, PromptProfile::defaults());
    // A list without "nachricht" is taken as it is; a profile without icon and smart gets their defaults.
    const AppSettings one = decodeApp(R"({"promptProfiles":[{"id":"kurz","name":"Kurz","prompt":"Kürzer."}]})");
    ASSERT_EQ(one.promptProfiles.size(), 1);
    EXPECT_EQ(one.promptProfiles.first(),
              (PromptProfile{"kurz", "Kurz", "text.bubble", QStringLiteral("Kürzer."), false}));
    EXPECT_EQ(decodeApp(R"({"hotkeyMode":"toggle","soundFeedbackEnabled":false})").hotkeyMode, HotkeyMode::toggle);
}

TEST(AppSettingsTest, ActiveProfileFallsBack)
{
    AppSettings settings;
    const PromptProfile a{"a", "A", "envelope", "Prompt A.", true};
    const PromptProfile b{"b", "B", "message", "Prompt B.", false};
    settings.promptProfiles = {a, b};
    settings.selectedProfileID = "b";
    EXPECT_EQ(settings.activeProfile(), b);
    // No profile has this id, so the first one in the list is taken.
    settings.selectedProfileID = "gelöscht";
    EXPECT_EQ(settings.activeProfile(), a);
    // With no profile left to fall back on, the built-in one steps in.
    settings.promptProfiles.clear();
    EXPECT_EQ(settings.activeProfile().id, QStringLiteral("nachricht"));
}

TEST(SettingsContainerTest, EveryFieldSurvivesEncodeAndDecode)
{
    // A member lost on the way would come back as its default and break the equality. That is why
    // hotkeyMode is toggle where the default is hold, and soundFeedbackEnabled is false where the
    // default is true.
    SettingsContainer container;
    AppSettings app;
    app.hotkeyMode = HotkeyMode::toggle;
    app.hasSeenOnboarding = true;
    app.secureLocalModeEnabled = true;
    app.selectedLocalTranscriptionModelName = "openai_whisper-large-v3-v20240930_626MB";
    app.hasAutoSelectedFastLocalModel = true;
    app.soundFeedbackEnabled = false;
    // Quotes and a line break need escaping in JSON, and the emoji takes two UTF-16 units in a
    // QString but four bytes in UTF-8.
    app.promptProfiles = {{"eigen", "Eigen \"Stil\"", "star", QStringLiteral("Schreib kurz.\nOhne 🙂."), true}};
    app.selectedProfileID = "eigen";
    app.liveTranscriptionEnabled = true;
    container.app = app;
    // An empty language is a value of its own and must not turn into a default.
    container.transcription.language = "";
    // The blanks around the name must survive: neither direction may trim.
    container.textImprovement = {
        "System", {"Quorvane", "tmux", "Ü-Wort"}, "Kontext", TextImprovementSettings::TextTone::casual, " Mein Name "};
    container.dampfAblassen = DampfAblassenSettings{"Ruhig bleiben.", "Dampf"};
    container.emojiText = EmojiTextSettings{EmojiTextSettings::EmojiDensity::viel, "Emojis"};

    const auto bytes = container.encode();
    ASSERT_TRUE(bytes);
    const auto decoded = SettingsContainer::decode(*bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, container);
}

TEST(SettingsRecordsTest, BuiltInTextsAreComplete)
{
    // promptBytes counts UTF-8 bytes, not characters: an umlaut counts as two. The prompts are
    // pinned by length instead of by a copy, so an edit to one needs its new number here.
    struct Row {
        const char *id, *name, *icon;
        bool smart;
        qsizetype promptBytes;
    };
    const Row rows[] = {{"nachricht", "Nachricht", "text.bubble", false, 441},
                        {"aktion", "Aktion", "wand.and.rays", true, 494},
                        {"email", "E-Mail formell", "envelope", false, 360},
                        {"whatsapp", "WhatsApp", "message", false, 286},
                        {"stichpunkte", "Stichpunkte", "list.bullet", false, 271}};
    const QList<PromptProfile> defaults = PromptProfile::defaults();
    ASSERT_EQ(defaults.size(), 5);
    // Compared by index, so the order of the built-in profiles is fixed too.
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(rows[i].id);
        EXPECT_EQ(defaults[i].id, QString::fromUtf8(rows[i].id));
        EXPECT_EQ(defaults[i].name, QString::fromUtf8(rows[i].name));
        EXPECT_EQ(defaults[i].icon, QString::fromUtf8(rows[i].icon));
        EXPECT_EQ(defaults[i].smart, rows[i].smart);
        EXPECT_EQ(defaults[i].prompt.toUtf8().size(), rows[i].promptBytes);
        EXPECT_TRUE(defaults[i].prompt.endsWith(QLatin1Char('.')));
    }
    // The length alone would miss some swaps: the ellipsis U+2026 takes three bytes in UTF-8, just
    // like three ASCII dots. Hence the separate counts of quotes, ellipses and arrows.
    EXPECT_EQ(defaults[1].prompt.count(QLatin1Char('"')), 6);
    EXPECT_EQ(defaults[1].prompt.count(QChar(0x2026)), 3);
    EXPECT_EQ(defaults[1].prompt.count(QChar(0x2192)), 3);
    EXPECT_EQ(DampfAblassenSettings::defaultSystemPrompt().toUtf8().size(), 622);
    EXPECT_EQ(DampfAblassenSettings{}.systemPrompt, DampfAblassenSettings::defaultSystemPrompt());
}

TEST(SettingsRecordsTest, WorkflowTypesByRawValue)
{
    for (const WorkflowType type : WorkflowTypes::allCases())
        EXPECT_EQ(WorkflowTypes::fromRawValue(WorkflowTypes::rawValue(type)), type);
    EXPECT_EQ(WorkflowTypes::allCases().size(), 5);
    EXPECT_EQ(WorkflowTypes::rawValue(WorkflowType::dampfAblassen), QStringLiteral("dampfAblassen"));
    // A text that is no raw value gives an empty result, not some default type.
    EXPECT_FALSE(WorkflowTypes::fromRawValue("Transcription"));
    EXPECT_FALSE(WorkflowTypes::mainMenuCases().contains(WorkflowType::localTranscription));
    // All five types but localTranscription.
    EXPECT_EQ(WorkflowTypes::mainMenuCases().size(), 4);
    EXPECT_EQ(TranscriptionBackends::fromRawValue("local"), TranscriptionBackend::local);
    EXPECT_FALSE(TranscriptionBackends::fromRawValue("cloud"));
}

} // namespace

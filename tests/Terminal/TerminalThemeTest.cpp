/*
 * Checks how theme colours are parsed, looked up and shaded, how iTerm2 colour schemes are
 * imported, and how the store keeps custom themes. Malformed colour texts turn black and unknown
 * ids give the system theme, so lookups always have a result to compare. The store reads
 * themes.json, mirrors its list into the registry behind TerminalTheme::by, and then calls its
 * hook. That registry, the system colours and the locale belong to the whole process, so the tests
 * that change them put them back.
 */
#include "Terminal/TerminalTheme.h"
#include "Terminal/CustomThemeStore.h"

#include "fixtures/StoreTestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <clocale>
#include <cstdlib>
#include <functional>

namespace {

struct ColorCase {
    QString text;
    RgbColor rgb;
};

// GoogleTest finds this overload through the argument's namespace; without it a failing case would
// be shown as raw bytes.
void PrintTo(const ColorCase &c, std::ostream *os) { *os << printable(c.text); }

class ThemeColorTest : public testing::TestWithParam<ColorCase> {};

TEST_P(ThemeColorTest, ParsesHexOrGivesBlack)
{
    const ThemeColor color = TerminalTheme::color(GetParam().text);
    // Refused texts also give a fixed colour, never one that follows the desktop.
    EXPECT_EQ(color.role, ThemeColor::Role::fixed);
    EXPECT_EQ(color.value, GetParam().rgb) << TerminalTheme::hex(color).toStdString();
}

constexpr RgbColor kBlack{0, 0, 0};
constexpr RgbColor kMocha{0x1E, 0x1E, 0x2E};

// Blanks around the text, one leading "#" and letter case do not matter, but exactly six
// characters must remain, and a trailing line feed is not dropped. With a sign, five digits are
// left: "+00FFF" is 0x000FFF, and "-00001" is -1, whose low 24 bits are all set, hence white.
// "------" holds no digit and stays black.
INSTANTIATE_TEST_SUITE_P(Texts, ThemeColorTest,
                         testing::Values(ColorCase{"#1e1e2e", kMocha}, ColorCase{" #1E1E2E\t", kMocha},
                                         ColorCase{"1E1e2E", kMocha}, ColorCase{"\u00A0#1e1e2e", kMocha},
                                         ColorCase{"#1e1e2", kBlack}, ColorCase{"#1e1e2e0", kBlack},
                                         ColorCase{"#1G1e2e", kBlack}, ColorCase{"", kBlack}, ColorCase{"#", kBlack},
                                         ColorCase{"##1e1e2e", kBlack}, ColorCase{"#1e1e2e\n", kBlack},
                                         ColorCase{"0x1e1e", kBlack}, ColorCase{"#ＡＡＡＡＡＡ", kBlack},
                                         // A sign counts as one of the six characters.
                                         ColorCase{"+00FFF", {0x00, 0x0F, 0xFF}},
                                         ColorCase{"-00001", {0xFF, 0xFF, 0xFF}}, ColorCase{"------", kBlack}));

TEST(TerminalThemeTest, LookupPrefersBuiltInsAndFallsBackToSystem)
{
    TerminalTheme shadow = TerminalTheme::light();
    shadow.id = QStringLiteral("dracula");
    TerminalTheme mine{QStringLiteral("mein"), QStringLiteral("Mein"), TerminalTheme::color(QStringLiteral("#010203")),
                       TerminalTheme::color(QStringLiteral("#040506")), TerminalTheme::color(QStringLiteral("#070809"))};
    // One custom theme takes a built-in id and another is listed twice; neither may disturb the
    // lookup.
    TerminalTheme::setCustom({shadow, mine, mine});

    EXPECT_EQ(TerminalTheme::by(QStringLiteral("dracula")), TerminalTheme::dracula());
    EXPECT_EQ(TerminalTheme::by(QStringLiteral("mein")), mine);
    // Lookup goes by the exact id, not the display name: "solarized" is found, while
    // "solarizedDark" and the capitalised "Black" fall back to the system theme.
    EXPECT_EQ(TerminalTheme::by(QStringLiteral("solarized")).name, QStringLiteral("Solarized Dark"));
    EXPECT_EQ(TerminalTheme::by(QStringLiteral("solarizedDark")), TerminalTheme::system());
    EXPECT_EQ(TerminalTheme::by(QStringLiteral("Black")), TerminalTheme::system());
    // Emptied before listing, so that all() returns just the built-in themes, whose order is
    // checked too.
    TerminalTheme::setCustom({});

    QStringList ids;
    for (const TerminalTheme &theme : TerminalTheme::all())
        ids << theme.id;
    EXPECT_EQ(ids, (QStringList{"black", "vesk", "system", "midnight", "solarized", "dracula", "light"}));
}

TEST(TerminalThemeTest, HexDarknessAndChrome)
{
    EXPECT_EQ(TerminalTheme::hex(TerminalTheme::color(QStringLiteral("#1e1e2e"))), QStringLiteral("#1E1E2E"));
    EXPECT_EQ(TerminalTheme::hex(TerminalTheme::dracula().caret), QStringLiteral("#FF79C6"));

    auto withBackground = [](quint8 grey) {
        TerminalTheme theme = TerminalTheme::black();
        theme.background = ThemeColor::rgb(grey, grey, grey);
        return theme;
    };
    // For greys the limit lies at half brightness: 127 of 255 is just below it and dark, 128 just
    // above and light.
    EXPECT_TRUE(withBackground(127).isDark());
    EXPECT_FALSE(withBackground(128).isDark());
    for (const TerminalTheme &theme : TerminalTheme::all()) {
        // The system theme is left out because its darkness depends on the desktop colours.
        if (theme.id != QLatin1String("system")) {
            EXPECT_EQ(theme.isDark(), theme.id != QLatin1String("light")) << theme.id.toStdString();
        }
    }

    // 8 % of 255 toward white is 20.4; 5 % toward black of 253 and 250.
    EXPECT_EQ(TerminalTheme::black().chrome(), (RgbColor{20, 20, 20}));
    // The results are rounded, not cut off: 253 × 0.95 = 240.35 gives 240, and 250 × 0.95 = 237.5
    // gives 238.
    EXPECT_EQ(TerminalTheme::light().chrome(), (RgbColor{240, 240, 238}));

    // The system theme follows the desktop's palette.
    const TerminalTheme::SystemColors before = TerminalTheme::systemColors();
    EXPECT_FALSE(TerminalTheme::system().isDark());
    // The first colour is the foreground, 230 being 0xE6; the dark second one makes the theme
    // count as dark.
    TerminalTheme::setSystemColors({{230, 230, 230}, {30, 30, 30}, {0, 120, 215}});
    EXPECT_TRUE(TerminalTheme::system().isDark());
    EXPECT_EQ(TerminalTheme::hex(TerminalTheme::system().foreground), QStringLiteral("#E6E6E6"));
    // Later tests in the same process would otherwise see the dark palette.
    TerminalTheme::setSystemColors(before);
}

// What importing one sample file gives: the three colour texts, or an error text.
struct SchemeCase {
    QString file;
    // Left empty in cases that expect an error, as they are compared only after a successful
    // import.
    QString fg, bg, caret;
    QString error; // a fixed text, or "*" for the file error (its text names the file)
};

void PrintTo(const SchemeCase &c, std::ostream *os) { *os << c.file.toStdString(); }

class ITermImportTest : public testing::TestWithParam<SchemeCase> {};

// One body covers three outcomes: a theme, an ImportError with a fixed text, and a FileError whose
// text must contain the file name. Each branch also compares the expected error, so ending in the
// wrong one fails the case.
TEST_P(ITermImportTest, Imports)
{
    const SchemeCase &c = GetParam();
    const QString path = QStringLiteral(QUORVANE_SOURCE_DIR "/tests/fixtures/golden/itermcolors/") + c.file;
    try {
        const CustomThemeDef theme = CustomThemeStore::importITerm(path);
        EXPECT_TRUE(c.error.isEmpty()) << "imported, expected " << c.error.toStdString();
        EXPECT_EQ(theme.fg, c.fg);
        EXPECT_EQ(theme.bg, c.bg);
        EXPECT_EQ(theme.caret, c.caret);
        // Only the last extension is dropped: "Ozean.binary.itermcolors" becomes "Ozean.binary".
        EXPECT_EQ(theme.name, c.file.left(c.file.lastIndexOf(QLatin1Char('.'))));
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^custom-[0-9A-F]{8}$")).match(theme.id).hasMatch())
            << theme.id.toStdString();
    } catch (const CustomThemeStore::ImportError &error) {
        EXPECT_EQ(error.description(), c.error);
    } catch (const CustomThemeStore::FileError &error) {
        EXPECT_EQ(c.error, QStringLiteral("*")) << error.description().toStdString();
        EXPECT_TRUE(error.description().contains(QFileInfo(path).fileName())) << error.description().toStdString();
    }
}

const QString kFormatError = QStringLiteral("Datei ist kein gültiges iTerm2-Farbschema (.itermcolors).");

// The XML and binary forms of one scheme must give equal colours. Leer shows what is used for
// missing entries: the same three defaults that a newly added theme gets.
INSTANTIATE_TEST_SUITE_P(
    Samples, ITermImportTest,
    testing::Values(SchemeCase{"Ozean.itermcolors", "#FFFFFF", "#800001", "#FF0000", {}},
                    SchemeCase{"Ozean.binary.itermcolors", "#FFFFFF", "#800001", "#FF0000", {}},
                    SchemeCase{"OhneCursor.itermcolors", "#000000", "#12100F", "#00D1FF", {}},
                    SchemeCase{"Leer.itermcolors", "#E9EEFF", "#12100F", "#00D1FF", {}},
                    SchemeCase{"Ausreisser.itermcolors", "#FF0000", "#FF0000", "#00D1FF", {}},
                    SchemeCase{"Liste.itermcolors", {}, {}, {}, kFormatError},
                    SchemeCase{"Text.itermcolors", {}, {}, {}, "*"},
                    SchemeCase{"Halb.itermcolors", {}, {}, {}, "*"},
                    SchemeCase{"Halb.binary.itermcolors", {}, {}, {}, "*"},
                    SchemeCase{"Schleife.itermcolors", {}, {}, {}, "*"},
                    SchemeCase{"fehlt.itermcolors", {}, {}, {}, "*"}),
    [](const testing::TestParamInfo<SchemeCase> &info) {
        // GoogleTest allows only letters, digits and underscores in these names, so
        // "Ozean.binary.itermcolors" becomes Ozean_binary.
        return info.param.file.left(info.param.file.lastIndexOf(QLatin1Char('.'))).replace(QLatin1Char('.'), QLatin1Char('_')).toStdString();
    });

// Writes the lowest width bytes of the value, highest first: 1,000,000 in four bytes is 00 0F 42
// 40. The width must not exceed 8, the size of the value.
QByteArray bigEndian(quint64 value, int width)
{
    QByteArray bytes;
    for (int i = width - 1; i >= 0; --i)
        bytes += char(value >> (8 * i) & 0xFF);
    return bytes;
}

// A binary property list of the encoded objects, the first one at the top, references one byte wide.
QByteArray binaryPlist(const QList<QByteArray> &objects)
{
    QByteArray file = "bplist00";
    QByteArray offsets;
    for (const QByteArray &object : objects) {
        // Taken before the object is appended, so it is the object's start; the first lies at 8,
        // right after the header.
        offsets += bigEndian(quint64(file.size()), 4);
        file += object;
    }
    const quint64 offsetTable = quint64(file.size());
    // The trailer is always 32 bytes: six zeros, the offset width 4, the reference width 1, then
    // three eight-byte numbers for the object count, the top object's index and the position of
    // the offset table. One-byte references limit a file to 256 objects.
    return file + offsets + QByteArray(6, '\0') + char(4) + char(1) + bigEndian(quint64(objects.size()), 8) +
           bigEndian(0, 8) + bigEndian(offsetTable, 8);
}

// An array (0xA) or text (0x5) marker with a count that needs four bytes.
QByteArray marker(char type, quint64 count) { return QByteArray(1, char(type << 4 | 0xF)) + char(0x12) + bigEndian(count, 4); }

struct ExpansionCase {
    std::string name;
    // A function rather than the bytes, so that the large files are built only when their test
    // runs.
    std::function<QByteArray()> file;
};

void PrintTo(const ExpansionCase &c, std::ostream *os) { *os << c.name; }

// StoreTest already brings the test base class, so only the parameter interface is added;
// TestWithParam would bring a second one.
class ITermImportExpansionTest : public StoreTest, public testing::WithParamInterface<ExpansionCase> {};

// Objects that the binary form references from many places would be decoded once per reference:
// such a file is refused before anything is decoded.
TEST_P(ITermImportExpansionTest, RefusesFilesThatDecodeFarBeyondTheirSize)
{
    const QByteArray bytes = GetParam().file();
    // Keeps the sample small on disk, so that the size at stake is that of the decoded content.
    ASSERT_LT(bytes.size(), 4 * 1024 * 1024);
    writeFile(QStringLiteral("Riese.itermcolors"), bytes);
    QElapsedTimer timer;
    timer.start();
    try {
        CustomThemeStore::importITerm(path(QStringLiteral("Riese.itermcolors")));
        ADD_FAILURE() << "imported";
    } catch (const CustomThemeStore::FileError &error) {
        EXPECT_EQ(error.description(),
                  QStringLiteral("Die Datei „Riese.itermcolors“ konnte nicht gelesen werden, da sie nicht das richtige Format hat."));
    }
    // Decoding either file in full would take far longer, so the time limit shows that the refusal
    // comes first.
    EXPECT_LT(timer.elapsed(), 2000);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ITermImportExpansionTest,
    testing::Values(
        // 99,990 references to one text of 1,000,000 bytes: 100 GB of text from a 1.1 MB file.
        ExpansionCase{"OneTextEverywhere",
                      [] {
                          // Every reference byte is 1 and so names the second object, the text.
                          // The array's marker comes out as 0xAF, then 0x12 and the count in four
                          // bytes.
                          return binaryPlist({marker(0xA, 99990) + QByteArray(99990, char(1)),
                                              marker(0x5, 1000000) + QByteArray(1000000, 'x')});
                      }},
        // 64 arrays, each holding the next one twice: 2^64 objects from 200 bytes.
        ExpansionCase{"EachLevelTwice",
                      [] {
                          QList<QByteArray> objects;
                          // 0xA2 marks an array of two. The object at index next - 1 refers twice
                          // to index next, so the last array points at index 64, the value
                          // appended after the loop.
                          for (char next = 1; next <= 64; ++next)
                              objects.append(QByteArray(1, char(0xA2)) + next + next);
                          objects.append(QByteArray(1, char(0x09))); // true
                          return binaryPlist(objects);
                      }}),
    [](const testing::TestParamInfo<ExpansionCase> &info) { return info.param.name; });

// libplist reads reals with strtod; the application runs under the user's locale, where a German
// one would read "0.5" as 0.
TEST(ITermImportLocaleTest, ReadsRealsAlikeUnderAGermanLocale)
{
    QTemporaryDir locales;
    ASSERT_TRUE(locales.isValid());
    // Any result but 0 skips the test, which covers both a missing tool and a failed build.
    if (QProcess::execute(QStringLiteral("localedef"),
                          {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"), QStringLiteral("UTF-8"),
                           locales.filePath(QStringLiteral("de_DE.UTF-8"))}) != 0)
        GTEST_SKIP() << "localedef cannot build de_DE (package locales)";
    // A null result means the variable was unset, which the restore below tells apart from an
    // empty value.
    const QByteArray previousPath = qgetenv("LOCPATH");
    // Copied into a string because a later setlocale call may overwrite the text it returned.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    // Must precede setlocale, which searches this folder for the locale just built.
    qputenv("LOCPATH", QFile::encodeName(locales.path()));
    ASSERT_TRUE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"));
    // strtod stops at the point, as it is no decimal sign here, and returns the 0 before it.
    EXPECT_EQ(std::strtod("0.5", nullptr), 0.0); // the locale really reads a decimal comma

    const QString samples = QStringLiteral(QUORVANE_SOURCE_DIR "/tests/fixtures/golden/itermcolors/");
    const CustomThemeDef xml = CustomThemeStore::importITerm(samples + QStringLiteral("Ozean.itermcolors"));
    const CustomThemeDef binary = CustomThemeStore::importITerm(samples + QStringLiteral("Ozean.binary.itermcolors"));

    // Both imports ran under the German locale; the comparisons wait until locale and environment
    // are restored.
    std::setlocale(LC_NUMERIC, previous.c_str());
    if (previousPath.isNull())
        qunsetenv("LOCPATH");
    else
        qputenv("LOCPATH", previousPath);
    for (const CustomThemeDef &theme : {xml, binary}) {
        EXPECT_EQ(theme.fg, QStringLiteral("#FFFFFF"));
        EXPECT_EQ(theme.bg, QStringLiteral("#800001"));
        EXPECT_EQ(theme.caret, QStringLiteral("#FF0000"));
    }
}

class CustomThemeStoreTest : public StoreTest {
protected:
    // The registry outlives the store, so its themes would otherwise show up in the next test.
    void TearDown() override { TerminalTheme::setCustom({}); }

    static CustomThemeDef def(const QString &id, const QString &bg)
    {
        return {id, id.toUpper(), QStringLiteral("#FFFFFF"), bg, QStringLiteral("#00FF00")};
    }
};

TEST_F(CustomThemeStoreTest, RegistryMirrorsTheListBeforeTheHookRuns)
{
    writeFile(QStringLiteral("themes.json"), golden(QStringLiteral("themes.json")));
    CustomThemeStore store;
    // Constructing the store is enough to load the file and fill the registry.
    ASSERT_EQ(TerminalTheme::custom().size(), 2);
    // Malformed texts show black; blanks, case and the "#" do not matter.
    EXPECT_EQ(TerminalTheme::by(QStringLiteral("mein")).foreground.value, (RgbColor{0, 0, 0}));
    EXPECT_EQ(TerminalTheme::by(QStringLiteral("mein")).background.value, (RgbColor{0x1E, 0x1E, 0x2E}));
    EXPECT_EQ(TerminalTheme::by(QStringLiteral("mein")).caret.value, (RgbColor{0xFF, 0xFF, 0xFF}));

    RgbColor seenByHook;
    int hooks = 0;
    store.onChanged = [&] {
        ++hooks;
        // Looks the theme up while the hook runs, so a registry updated only afterwards would give
        // the system theme's background instead.
        seenByHook = TerminalTheme::by(QStringLiteral("neu")).background.resolved();
    };
    store.add(def(QStringLiteral("neu"), QStringLiteral("#102030")));
    // An equal id is appended rather than replacing the first, hence four themes: two from the
    // file and two added.
    store.add(def(QStringLiteral("neu"), QStringLiteral("#405060")));
    EXPECT_EQ(seenByHook, (RgbColor{0x10, 0x20, 0x30})); // the first of two equal ids wins
    EXPECT_EQ(store.themes().size(), 4);

    // Removal goes by id alone: this definition has no background, yet both entries called "neu"
    // disappear.
    store.remove(def(QStringLiteral("neu"), QString()));
    EXPECT_EQ(store.themes().size(), 2);
    store.remove(def(QStringLiteral("gibt-es-nicht"), QString()));
    // Two additions and two removals; removing an unknown id runs the hook as well.
    EXPECT_EQ(hooks, 4);
    EXPECT_EQ(TerminalTheme::by(QStringLiteral("neu")), TerminalTheme::system());
    // With the additions gone, the saved file must equal the original byte for byte, which also
    // pins its format.
    EXPECT_EQ(readFile(QStringLiteral("themes.json")), golden(QStringLiteral("themes.json")));
}

TEST_F(CustomThemeStoreTest, NewThemesAreNumberedWithFreshIdsInTheDefaultColours)
{
    CustomThemeStore store;
    const CustomThemeDef first = store.addNew();
    const CustomThemeDef second = store.addNew();
    EXPECT_EQ(first.name, QStringLiteral("Mein Theme 1"));
    EXPECT_EQ(second.name, QStringLiteral("Mein Theme 2"));
    EXPECT_NE(first.id, second.id);
    // Ids differ between themes, so only their shape is checked.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^custom-[0-9A-F]{8}$")).match(first.id).hasMatch()) << first.id.toStdString();
    EXPECT_EQ((QStringList{first.fg, first.bg, first.caret}),
              (QStringList{QStringLiteral("#E9EEFF"), QStringLiteral("#12100F"), QStringLiteral("#00D1FF")}));
    // New themes go to the end of the list, and addNew returns them exactly as stored.
    EXPECT_EQ(store.themes(), (QList<CustomThemeDef>{first, second}));
    EXPECT_EQ(TerminalTheme::by(first.id).background.value, (RgbColor{0x12, 0x10, 0x0F}));
}

TEST_F(CustomThemeStoreTest, UnreadableFileStillFeedsTheRegistry)
{
    // Valid JSON, but the entry has only an id, so no theme is taken from it.
    writeFile(QStringLiteral("themes.json"), "[{\"id\":\"a\"}]");
    CustomThemeStore store;
    EXPECT_TRUE(TerminalTheme::custom().isEmpty());
    store.add(def(QStringLiteral("a"), QStringLiteral("#123456")));
    EXPECT_EQ(TerminalTheme::by(QStringLiteral("a")).background.value, (RgbColor{0x12, 0x34, 0x56}));
    // The added theme lives in memory and in the registry only; a file that could not be read is
    // left as it was, so its content is not lost.
    EXPECT_EQ(readFile(QStringLiteral("themes.json")), QByteArray("[{\"id\":\"a\"}]"));
}

} // namespace

#include "Terminal/Engine/TerminalEmulator.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <span>

#include <vterm.h>

namespace {

// An emulator with everything it sends to the host collected.
struct Term {
    explicit Term(int rows = 24, int columns = 80)
        : emulator(rows, columns)
    {
        QObject::connect(&emulator, &TerminalEmulator::bytesForHost, [this](const QByteArray &b) { sent += b; });
        QObject::connect(&emulator, &TerminalEmulator::repliesForHost, [this](const QByteArray &b) { replies += b; });
        QObject::connect(&emulator, &TerminalEmulator::reportsForHost, [this](const QByteArray &b) { reports += b; });
    }
    void feed(const QByteArray &bytes) { emulator.feed(bytes); }
    QString row(int row) const { return emulator.lineText(emulator.scrollbackSize() + row); }
    const TerminalCell &cell(int row, int column) const
    {
        return emulator.line(emulator.scrollbackSize() + row).cells[std::size_t(column)];
    }
    QByteArray take() { return std::exchange(sent, {}); }
    QByteArray takeReplies() { return std::exchange(replies, {}); }
    QByteArray takeReports() { return std::exchange(reports, {}); }

    TerminalEmulator emulator;
    QByteArray sent;
    QByteArray replies;
    QByteArray reports;
};

struct CellCase {
    const char *input;
    std::uint16_t attrs;
    TerminalColor fg;
    TerminalColor bg;
};

class CellAttributesTest : public testing::TestWithParam<CellCase> {};

TEST_P(CellAttributesTest, SgrReachesTheCell)
{
    Term term;
    term.feed(GetParam().input);
    const TerminalCell &cell = term.cell(0, 0);
    EXPECT_EQ(cell.ch, U'A');
    EXPECT_EQ(cell.attrs, GetParam().attrs);
    EXPECT_EQ(cell.fg, GetParam().fg);
    EXPECT_EQ(cell.bg, GetParam().bg);
}

INSTANTIATE_TEST_SUITE_P(
    Sgr, CellAttributesTest,
    testing::Values(CellCase{"A", 0, {}, {}}, CellCase{"\x1b[1mA", TerminalAttr::Bold, {}, {}},
                    CellCase{"\x1b[3mA", TerminalAttr::Italic, {}, {}},
                    CellCase{"\x1b[4mA", 1 << TerminalAttr::UnderlineShift, {}, {}},
                    CellCase{"\x1b[21mA", 2 << TerminalAttr::UnderlineShift, {}, {}},
                    CellCase{"\x1b[7mA", TerminalAttr::Inverse, {}, {}},
                    CellCase{"\x1b[9mA", TerminalAttr::Strike, {}, {}},
                    CellCase{"\x1b[31mA", 0, TerminalColor::indexed(1), {}},
                    CellCase{"\x1b[97;44mA", 0, TerminalColor::indexed(15), TerminalColor::indexed(4)},
                    CellCase{"\x1b[38;5;208;48;5;17mA", 0, TerminalColor::indexed(208), TerminalColor::indexed(17)},
                    CellCase{"\x1b[38;2;10;20;30;48;2;1;2;3mA", 0, TerminalColor::rgb(10, 20, 30),
                             TerminalColor::rgb(1, 2, 3)},
                    CellCase{"\x1b[1;4;31;42m\x1b[0mA", 0, {}, {}},
                    CellCase{"\x1b[1;31m\x1b[22;39mA", 0, {}, {}}));

TEST(TerminalEmulatorTest, WideAndCombiningCharacters)
{
    Term term;
    term.feed("\xe4\xb8\xad" "x" "e\xcc\x81");
    EXPECT_TRUE(term.cell(0, 0).has(TerminalAttr::Wide));
    EXPECT_EQ(term.cell(0, 0).ch, 0x4E2Du);
    EXPECT_TRUE(term.cell(0, 1).has(TerminalAttr::WideTail));
    EXPECT_EQ(term.cell(0, 2).ch, U'x');
    EXPECT_TRUE(term.cell(0, 3).has(TerminalAttr::Combining));
    EXPECT_EQ(term.row(0), QString::fromUtf8("\xe4\xb8\xad" "xe\xcc\x81"));
    EXPECT_EQ(term.emulator.cursor().column, 4);

    // Writing over the second half of the wide character leaves a blank in its first half.
    term.feed("\x1b[1;2Hy");
    EXPECT_EQ(term.cell(0, 0).ch, 0u);
    EXPECT_FALSE(term.cell(0, 0).has(TerminalAttr::Wide));
    EXPECT_EQ(term.row(0), QString::fromUtf8(" yxe\xcc\x81"));
}

struct EditCase {
    const char *input;
    QStringList rows; // the first rows of a 5 x 10 screen, trailing blanks left out
    int resizeTo = 0; // rows after `input`, when given, and then `after` is fed
    const char *after = "";
    const char *replies = "";
};

class EditingTest : public testing::TestWithParam<EditCase> {};

// Our own grid carries out libvterm's scroll, move and erase requests, so the editing sequences
// that shells and full-screen programs use are checked here cell by cell, and so is hostile output
// that libvterm 0.1.4 cannot take on its own (a crash, a hang or a write outside its memory before).
TEST_P(EditingTest, ChangesTheRows)
{
    Term term(5, 10);
    term.feed(GetParam().input);
    if (GetParam().resizeTo > 0) {
        term.emulator.resize(GetParam().resizeTo, 10);
        term.feed(GetParam().after);
    }
    QStringList rows;
    for (int row = 0; row < GetParam().rows.size(); ++row)
        rows << term.row(row);
    EXPECT_EQ(rows, GetParam().rows);
    EXPECT_EQ(term.takeReplies(), GetParam().replies);
    const TerminalPosition cursor = term.emulator.cursor();
    EXPECT_GE(cursor.line, term.emulator.scrollbackSize());
    EXPECT_LT(cursor.line, term.emulator.lineCount());
    EXPECT_GE(cursor.column, 0);
    EXPECT_LT(cursor.column, term.emulator.columns());
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, EditingTest,
    testing::Values(EditCase{"abcdef\r\x1b[2@", {"  abcdef"}},                 // ICH
                    EditCase{"abcdef\r\x1b[2P", {"cdef"}},                     // DCH
                    EditCase{"abcdef\r\x1b[3X", {"   def"}},                   // ECH
                    EditCase{"abcdef\r\x1b[2C\x1b[K", {"ab"}},                // EL to the end
                    EditCase{"abcdef\r\x1b[2C\x1b[1K", {"   def"}},           // EL to the cursor
                    EditCase{"abcdef\r\x1b[4hXY", {"XYabcdef"}},              // insert mode
                    EditCase{"1\r\n2\r\n3\x1b[1;1H\x1b[L", {"", "1", "2", "3"}}, // IL
                    EditCase{"1\r\n2\r\n3\x1b[1;1H\x1b[M", {"2", "3", ""}},     // DL
                    EditCase{"1\r\n2\r\n3\x1b[2;1H\x1b[J", {"1", ""}},          // ED below
                    EditCase{"1\x1b[H\x1bM", {"", "1"}},                       // RI at the top
                    EditCase{"\xe4\xb8\xad" "ab\r\x1b[P", {" ab"}},        // DCH cuts a wide char
                    EditCase{"0123456789abc", {"0123456789", "abc"}},          // autowrap
                    EditCase{"a\x1b[3b", {"aaaa"}},                              // REP
                    EditCase{"\xe4\xb8\xad\x1b[4b", {"\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad"}}, // REP counts cells
                    EditCase{"a\x1b[99999999999999999999b", {"aaaaaaaaaa", ""}}, // REP stops at the edge
                    // More than 16 parameters: libvterm wrote past its argument array.
                    EditCase{"\x1b[0;1;2;3;4;5;7;8;9;30;40;38;5;1;48;5;2mA", {"A"}},
                    EditCase{"\x1b[;;;;;;;;;;;;;;;;mA", {"A"}},
                    EditCase{"\x1b[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;3HA", {"A"}},
                    // REP after a glyph of width 0, or before any glyph: libvterm looped forever.
                    EditCase{"ab\r\n\xcc\x81\x1b[b", {"ab", "\xcc\x81"}},
                    EditCase{"\x1b[bx", {"x"}},
                    EditCase{"\xe2\x80\x8d\x1b[5bx", {"x"}},
                    EditCase{"\xcc\x81\x1b#8\x1b[b", {"EEEEEEEEEE"}},        // DECALN is no glyph to repeat
                    // C1 controls as UTF-8, also with the character started before a control:
                    // libvterm gave them width -1 and moved the cursor left off the screen.
                    EditCase{"ab\xc2\x85" "c", {"abc"}},
                    EditCase{"\xc2\r\x85", {"\xef\xbf\xbd"}},
                    // DECRQSS for a setting libvterm does not know: answered as invalid.
                    EditCase{.input = "\x1bP$q[\x1b\\x", .rows = {"x"}, .replies = "\x1bP0$r\x1b\\"},
                    EditCase{.input = "\x1bP$qr\x1b\\", .rows = {""}, .replies = "\x1bP1$r1;5r\x1b\\"},
                    // Text below the cursor when the screen shrinks: the cursor stayed at row -2.
                    EditCase{.input = "l0\r\nl1\r\nl2\r\nl3\r\nl4\r\nl5\r\n\x1b[H",
                             .rows = {"X", ""},
                             .resizeTo = 2,
                             .after = "X\x1b[J"},
                    // Shrinking behind the alternate screen keeps the shell's last lines and its cursor.
                    EditCase{.input = "a\r\nb\r\nc\r\nd\r\n$ \x1b[?1049h",
                             .rows = {"c", "d", "$ x"},
                             .resizeTo = 3,
                             .after = "\x1b[?1049lx"},
                    // A cursor saved before the screen shrank comes back onto it.
                    EditCase{.input = "\x1b[5;9H\x1b" "7\x1b[H",
                             .rows = {"", "", "#"},
                             .resizeTo = 3,
                             .after = "\x1b" "8\r#"}));

TEST(TerminalEmulatorTest, Utf8SplitAcrossReadsAtEveryByte)
{
    const QByteArray text("a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80" "e\xcc\x81" "b");
    for (qsizetype split = 0; split <= text.size(); ++split) {
        Term term;
        term.feed(text.left(split));
        term.feed(text.mid(split));
        EXPECT_EQ(term.row(0), QString::fromUtf8(text)) << "split at " << split;
    }
    // A broken sequence shows one replacement character and does not disturb what follows.
    Term term;
    term.feed("x\xe4\xb8");
    term.feed("y");
    EXPECT_EQ(term.row(0), QString::fromUtf8("x\xef\xbf\xbdy"));
}

struct OscCase {
    QByteArray sequence;
    const char *signal;
    QString value;
};

class OscSplitTest : public testing::TestWithParam<OscCase> {};

TEST_P(OscSplitTest, ArrivesWholeWhereverTheReadSplits)
{
    const QByteArray stream = "x" + GetParam().sequence + "y";
    for (qsizetype split = 0; split <= stream.size(); ++split) {
        Term term;
        QStringList received;
        QObject::connect(&term.emulator, &TerminalEmulator::workingDirectoryChanged,
                         [&](const QString &text) { received << "cwd:" + text; });
        QObject::connect(&term.emulator, &TerminalEmulator::clipboardSet,
                         [&](const QByteArray &data) { received << "clip:" + QString::fromUtf8(data); });
        QObject::connect(&term.emulator, &TerminalEmulator::titleChanged,
                         [&](const QString &text) { received << "title:" + text; });
        term.feed(stream.left(split));
        term.feed(stream.mid(split));
        EXPECT_EQ(received, QStringList{QString::fromLatin1(GetParam().signal) + ":" + GetParam().value})
            << "split at " << split;
        EXPECT_EQ(term.row(0), "xy") << "split at " << split;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, OscSplitTest,
    testing::Values(OscCase{"\x1b]7;file://box/home/u/a%20b\x07", "cwd", "file://box/home/u/a%20b"},
                    OscCase{"\x1b]7;/srv/\xc3\xa4\x1b\\", "cwd", QString::fromUtf8("/srv/\xc3\xa4")},
                    OscCase{"\x1b]52;c;aGFsbG8gd2VsdA==\x1b\\", "clip", "hallo welt"},
                    OscCase{"\x1b]52;;w7w=\x07", "clip", QString::fromUtf8("\xc3\xbc")},
                    OscCase{"\x1b]2;Titel \xc3\xbc\x07", "title", QString::fromUtf8("Titel \xc3\xbc")},
                    OscCase{"\x1b]0;host: ~\x1b\\", "title", "host: ~"}));

TEST(TerminalEmulatorTest, ClipboardRequestsThatMustNotPass)
{
    Term term;
    QSignalSpy clipboard(&term.emulator, &TerminalEmulator::clipboardSet);
    term.feed("\x1b]52;c;?\x07");                 // a read request: never answered
    term.feed("\x1b]52;c;***\x07");               // not base64
    term.feed("\x1b]52;c;aGFsbG8=\x1b[31m");     // cancelled by the next escape sequence
    term.feed("\x1b]52;c;aGFsbG8=\x18\x1b]52;c;"); // cancelled by CAN, then cut off
    EXPECT_EQ(clipboard.count(), 0);
    EXPECT_TRUE(term.sent.isEmpty());
    term.feed("aGk=\x07"); // the cut-off one ends here
    ASSERT_EQ(clipboard.count(), 1);
    EXPECT_EQ(clipboard.at(0).at(0).toByteArray(), "hi");
}

TEST(TerminalEmulatorTest, RepliesGoToTheHostApartFromInput)
{
    Term term;
    term.feed("\x1b[c");
    EXPECT_EQ(term.takeReplies(), "\x1b[?1;2c");
    term.feed("ab\x1b[6n");
    EXPECT_EQ(term.takeReplies(), "\x1b[1;3R");
    EXPECT_EQ(term.take(), "");
    term.emulator.sendText(QStringLiteral("x"));
    EXPECT_EQ(term.take(), "x");
    EXPECT_EQ(term.takeReplies(), "");
}

TEST(TerminalEmulatorTest, TitleAndBellAreReportedOncePerChange)
{
    Term term;
    QSignalSpy titles(&term.emulator, &TerminalEmulator::titleChanged);
    QSignalSpy bells(&term.emulator, &TerminalEmulator::bell);
    term.feed("\x1b]0;eins\x07\x1b]2;eins\x07\a\a\a");
    EXPECT_EQ(titles.count(), 1);
    EXPECT_EQ(term.emulator.title(), "eins");
    EXPECT_EQ(bells.count(), 1);
}

TEST(TerminalEmulatorTest, PasteIsCleanedAndBracketedOnlyWhenAsked)
{
    Term term;
    term.emulator.paste("ls\r\n-la\nx\x1b[201~y\x03");
    EXPECT_EQ(term.take(), "ls\r-la\rx[201~y");
    term.feed("\x1b[?2004h");
    term.emulator.paste(QString::fromUtf8("\xc3\xa4\tb\n"));
    EXPECT_EQ(term.take(), "\x1b[200~\xc3\xa4\tb\r\x1b[201~");
    term.feed("\x1b[?2004l");
    term.emulator.paste("z");
    EXPECT_EQ(term.take(), "z");
}

// Dictated text never runs a command by itself: one line without the program's bracketed paste,
// a bracketed paste with it. Asking about the mode sends nothing.
TEST(TerminalEmulatorTest, DictationIsOneLineUnlessTheProgramTakesBracketedPaste)
{
    struct Case {
        const char *name;
        QString text;
        QByteArray plain;
        QByteArray bracketed;
    };
    const QList<Case> cases = {
        {"one line stays as it is", QStringLiteral(" Hallo Welt. "), " Hallo Welt. ",
         "\x1b[200~ Hallo Welt. \x1b[201~"},
        {"line breaks and tabs become single blanks", QStringLiteral("eins\r\nzwei\n\ndrei\tvier\n"),
         "eins zwei drei vier", "\x1b[200~eins\rzwei\r\rdrei\tvier\r\x1b[201~"},
        {"control characters cannot end a paste or interrupt", QStringLiteral("a\x1b[201~b\x03\u2028c"),
         "a[201~b c", "\x1b[200~a[201~b\xe2\x80\xa8" "c\x1b[201~"},
        {"umlauts as UTF-8", QStringLiteral("Gr\u00fc\u00dfe"), "Gr\xc3\xbc\xc3\x9f" "e",
         "\x1b[200~Gr\xc3\xbc\xc3\x9f" "e\x1b[201~"},
    };
    for (const Case &c : cases) {
        Term term;
        EXPECT_FALSE(term.emulator.bracketedPaste());
        term.emulator.sendDictation(c.text);
        EXPECT_EQ(term.take(), c.plain) << c.name;
        term.feed("\x1b[?2004h");
        EXPECT_TRUE(term.emulator.bracketedPaste());
        EXPECT_TRUE(term.take().isEmpty());
        term.emulator.sendDictation(c.text);
        EXPECT_EQ(term.take(), c.bracketed) << c.name;
    }
}

TEST(TerminalEmulatorTest, AlternateScreenKeepsNoScrollbackAndRestoresThePrimary)
{
    Term term(5, 20);
    for (int i = 0; i < 8; ++i)
        term.feed(QByteArray("line ") + QByteArray::number(i) + "\r\n");
    const int scrollback = term.emulator.scrollbackSize();
    EXPECT_EQ(scrollback, 4);
    term.feed("\x1b[?1049h");
    EXPECT_TRUE(term.emulator.isAlternateScreen());
    EXPECT_EQ(term.row(0), "");
    for (int i = 0; i < 50; ++i)
        term.feed("full screen program\r\n");
    EXPECT_EQ(term.emulator.scrollbackSize(), scrollback);
    term.feed("\x1b[?1049l");
    EXPECT_FALSE(term.emulator.isAlternateScreen());
    EXPECT_EQ(term.row(0), "line 4");
    EXPECT_EQ(term.row(3), "line 7");

    // A window edge dragged in and out again behind the program gives the shell its lines and its
    // cursor back where they were.
    term.feed("\x1b[?1049h");
    for (const int rows : {2, 3, 1, 5})
        term.emulator.resize(rows, 20);
    term.feed("\x1b[?1049l$");
    EXPECT_EQ(term.emulator.scrollbackSize(), scrollback);
    EXPECT_EQ(term.row(0), "line 4");
    EXPECT_EQ(term.row(3), "line 7");
    EXPECT_EQ(term.row(4), "$");
}

TEST(TerminalEmulatorTest, ScrollbackKeepsTheLast10000Lines)
{
    Term term(24, 80);
    EXPECT_EQ(term.emulator.scrollbackLimit(), 10000);
    QByteArray output;
    for (int i = 0; i < 10200; ++i)
        output += "\x1b[32mline " + QByteArray::number(i) + "\x1b[0m\r\n";
    term.feed(output);
    // 10,200 lines plus the empty one under the cursor: 10,177 left the screen, 177 fell off.
    EXPECT_EQ(term.emulator.scrollbackSize(), 10000);
    EXPECT_EQ(term.emulator.droppedLines(), 177);
    EXPECT_EQ(term.emulator.lineText(0), "line 177");
    EXPECT_EQ(term.emulator.line(0).cells[0].fg, TerminalColor::indexed(2)) << "attributes survive";
    EXPECT_EQ(term.row(22), "line 10199");

    term.emulator.setScrollbackLimit(100);
    EXPECT_EQ(term.emulator.scrollbackSize(), 100);
    EXPECT_EQ(term.emulator.lineText(0), "line 10077");
}

TEST(TerminalEmulatorTest, ResizeKeepsTheCursorLineAndGivesLinesBack)
{
    Term term(6, 20);
    QSignalSpy sizes(&term.emulator, &TerminalEmulator::sizeChanged);
    term.feed("l0\r\nl1\r\nl2\r\nl3\r\nl4\r\nprompt$ ");
    term.emulator.resize(4, 20);
    EXPECT_EQ(sizes.count(), 1);
    EXPECT_EQ(term.emulator.scrollbackSize(), 2);
    EXPECT_EQ(term.row(3), "prompt$");
    EXPECT_EQ(term.emulator.cursor(), (TerminalPosition{2 + 3, 8}));

    term.emulator.resize(6, 20);
    EXPECT_EQ(term.emulator.scrollbackSize(), 0);
    EXPECT_EQ(term.row(0), "l0");
    EXPECT_EQ(term.row(5), "prompt$");
    EXPECT_EQ(term.emulator.cursor(), (TerminalPosition{5, 8}));

    // Narrower cuts lines; the next output works at the new width.
    term.emulator.resize(6, 4);
    EXPECT_EQ(term.row(5), "prom");
    term.feed("\r\nabcdef");
    EXPECT_EQ(term.emulator.text({term.emulator.lineCount() - 2, 0}, {term.emulator.lineCount() - 1, 3}), "abcdef");

    term.emulator.resize(0, 10); // ignored
    EXPECT_EQ(term.emulator.rows(), 6);
    EXPECT_EQ(sizes.count(), 3);
}

TEST(TerminalEmulatorTest, SoftWrapsJoinInCopiedText)
{
    Term term(4, 10);
    term.feed("abcdefghijklmno\r\nnext\r\n0123456789\r\nend");
    EXPECT_TRUE(term.emulator.line(0).wrapped);
    EXPECT_FALSE(term.emulator.line(1).wrapped);
    EXPECT_FALSE(term.emulator.line(3).wrapped) << "a line that is exactly full but ends in CR LF";
    EXPECT_EQ(term.emulator.text({0, 0}, {4, 2}), "abcdefghijklmno\nnext\n0123456789\nend");
    EXPECT_EQ(term.emulator.text({0, 5}, {1, 2}), "fghijklm");
}

TEST(TerminalEmulatorTest, EraseUsesTheBackgroundAndRegionsKeepScrollbackOut)
{
    Term term(10, 10);
    term.feed("\x1b[41m\x1b[2J\x1b[0m");
    EXPECT_EQ(term.cell(9, 9).bg, TerminalColor::indexed(1));
    EXPECT_EQ(term.cell(9, 9).ch, 0u);

    term.feed("\x1b[5;8r\x1b[8;1H");
    for (int i = 0; i < 20; ++i)
        term.feed("in region\r\n");
    EXPECT_EQ(term.emulator.scrollbackSize(), 0);
    EXPECT_EQ(term.row(6), "in region");
    EXPECT_EQ(term.cell(0, 0).bg, TerminalColor::indexed(1)) << "rows outside the region stay";
}

TEST(TerminalEmulatorTest, DamageIsOneMergedRectanglePerRead)
{
    Term term(10, 40);
    QList<QRect> rects;
    QObject::connect(&term.emulator, &TerminalEmulator::damaged, [&](const QRect &r) { rects << r; });
    term.feed("\x1b[3;5Habc\x1b[5;10Hxy");
    ASSERT_EQ(rects.size(), 1);
    EXPECT_TRUE(rects[0].contains(QRect(4, 2, 3, 1)));
    EXPECT_TRUE(rects[0].contains(QRect(9, 4, 2, 1)));
    EXPECT_LE(rects[0].bottom(), 4);
}

TEST(TerminalEmulatorTest, ShrinkingBelowTheScrollRegionKeepsWorking)
{
    // libvterm 0.1.4 keeps the region after the screen got shorter than its top and crashes at
    // the next scroll; the engine drops such a region and leaves the cursor where it was.
    Term term(20, 40);
    term.feed("\x1b[10;15r\x1b[3;4H");
    term.emulator.resize(5, 40);
    EXPECT_EQ(term.emulator.cursor(), (TerminalPosition{term.emulator.scrollbackSize() + 2, 3}));
    term.feed("x\r\n\r\n\r\n\r\n\r\n\x1bM\x1b" "Dend");
    EXPECT_EQ(term.row(4), "end");
    EXPECT_TRUE(term.sent.isEmpty()) << "the region query stays inside the engine";
}

// Random output, sizes and edits must never break the grid: every row as wide as the screen,
// every wide character whole (both halves alike protected), marks only on flagged cells.
TEST(TerminalEmulatorTest, RandomOutputKeepsTheGridConsistent)
{
    const char *sequences[] = {"\x1b[?1049h", "\x1b[?1049l", "\x1b[2J", "\x1b[K", "\x1b[3@", "\x1b[2P", "\x1b[L",
                            "\x1b[M", "\x1b[S", "\x1b[T", "\x1b[4h", "\x1b[4l", "\x1b[3;7r", "\x1b[r", "\x1b[?69h",
                            "\x1b[2;9s", "\x1b[?69l", "\x1bM", "\r\n", "\t", "\xe4\xb8\xad", "e\xcc\x81",
                            "\xf0\x9f\x98\x80", "\x1b[1\"q", "\x1b[0\"q", "\x1b[?J", "\x1b[5X", "\x1b[10;3H", "\x1b#8",
                            "\x1b[38;5;200m", "\x1b[7m", "\x1b[0m"};
    std::mt19937 random(7);
    for (int round = 0; round < 4; ++round) {
        Term term(1 + int(random() % 20), 1 + int(random() % 40));
        term.emulator.setScrollbackLimit(int(random() % 30));
        for (int step = 0; step < 300; ++step) {
            QByteArray chunk;
            for (int i = int(random() % 10); i > 0; --i) {
                if (random() % 2) {
                    chunk += sequences[random() % std::size(sequences)];
                } else {
                    for (int j = int(random() % 12); j > 0; --j)
                        chunk += char(random() % 3 ? 'a' + random() % 26 : random());
                }
            }
            term.feed(chunk);
            if (random() % 20 == 0)
                term.emulator.resize(1 + int(random() % 20), 1 + int(random() % 40));
            for (int row = 0; row < term.emulator.rows(); ++row) {
                const TerminalLine &line = term.emulator.line(term.emulator.scrollbackSize() + row);
                ASSERT_EQ(line.columns(), term.emulator.columns());
                for (int column = 0; column < line.columns(); ++column) {
                    const TerminalCell &cell = line.cells[std::size_t(column)];
                    if (cell.has(TerminalAttr::Wide)) {
                        ASSERT_LT(column + 1, line.columns()) << "round " << round << " step " << step;
                        const TerminalCell &tail = line.cells[std::size_t(column + 1)];
                        ASSERT_TRUE(tail.has(TerminalAttr::WideTail)) << "round " << round << " step " << step;
                        ASSERT_EQ(tail.has(TerminalAttr::Protected), cell.has(TerminalAttr::Protected));
                    }
                    if (cell.has(TerminalAttr::WideTail)) {
                        ASSERT_TRUE(column > 0 && line.cells[std::size_t(column - 1)].has(TerminalAttr::Wide));
                    }
                    ASSERT_EQ(cell.has(TerminalAttr::Combining), line.marksAt(column) != nullptr);
                }
            }
        }
    }
}

// `count` parts, each one of `pieces` or a run of text that `text` makes.
template <typename Text>
QByteArray randomStream(std::mt19937 &random, std::span<const char *const> pieces, int count, Text text)
{
    QByteArray stream;
    for (int i = 0; i < count; ++i) {
        if (random() % 2)
            stream += pieces[random() % pieces.size()];
        else
            stream += text();
    }
    return stream;
}

// Both must show the same cells, cursor, title and replies.
void expectSameScreen(Term &whole, Term &bytes, int round)
{
    ASSERT_EQ(whole.emulator.lineCount(), bytes.emulator.lineCount()) << "round " << round;
    for (int index = 0; index < whole.emulator.lineCount(); ++index) {
        const TerminalLine &a = whole.emulator.line(index);
        const TerminalLine &b = bytes.emulator.line(index);
        ASSERT_EQ(whole.emulator.lineText(index), bytes.emulator.lineText(index)) << "round " << round << " line " << index;
        ASSERT_TRUE(a.cells == b.cells && a.wrapped == b.wrapped) << "round " << round << " line " << index;
    }
    EXPECT_EQ(whole.emulator.cursor(), bytes.emulator.cursor()) << "round " << round;
    EXPECT_EQ(whole.emulator.title(), bytes.emulator.title()) << "round " << round;
    EXPECT_EQ(whole.takeReplies(), bytes.takeReplies()) << "round " << round;
}

// Feeds the stream in one read to one emulator, and to another after a shift out and back in
// (G1 is ASCII too, but from then on the engine leaves all text and cursor moves to libvterm)
// with a NUL (which libvterm ignores) between any two printable characters, so that every
// character goes through libvterm in a write of its own.
void expectSameAsCharacterByCharacter(const QByteArray &stream, int round, int columns = 48)
{
    QByteArray apart = "\x0e\x0f";
    const auto printable = [&](qsizetype k) { return k < stream.size() && stream[k] >= 0x20 && stream[k] < 0x7F; };
    for (qsizetype i = 0; i < stream.size(); ++i) {
        apart += stream[i];
        if (printable(i) && printable(i + 1))
            apart += '\0';
    }
    Term fast(8, columns);
    Term slow(8, columns);
    fast.feed(stream);
    slow.feed(apart);
    expectSameScreen(fast, slow, round);
}

// The stream in one read and one byte at a time, on eight rows of `columns`.
void expectSameWholeAndByteByByte(const QByteArray &stream, int columns, int round)
{
    Term whole(8, columns);
    Term bytes(8, columns);
    whole.feed(stream);
    for (const char byte : stream)
        bytes.feed(QByteArray(1, byte));
    expectSameScreen(whole, bytes, round);
}

// Sequences that lie whole in one read pass to libvterm in one piece with the text around them;
// split across reads they go through the filter byte by byte. Both ways must end in the same
// cells, cursor, title and replies, hostile sequences included. (Not under the DEC graphics
// charset: libvterm picks a text run's charset by its first byte, so ASCII after a non-ASCII
// character in the same write is left as it is.)
TEST(TerminalEmulatorTest, WholeReadsAndSingleBytesGiveTheSameScreen)
{
    const char *pieces[] = {"\x1b[1;31m", "\x1b[38;2;1;2;3;48;5;17m", "\x1b[0m", "\x1b[007;0004H", "\x1b[;5H",
                            "\x1b[?25l", "\x1b[?1049h", "\x1b[?1049l", "\x1b[2J", "\x1b[K", "\x1b[3@", "\x1b[2P",
                            "\x1b[4h", "\x1b[4l", "\x1b[3;7r", "\x1b[r", "\x1bM", "\x1b(B", "\x1b" "7",
                            "\x1b" "8", "\x1b#8", "\x1b[3b", "\x1b[b", "\x1b[65535C", "\x1b[65536C", "\x1b[99999999999D",
                            "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16m", "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;1m",
                            "\x1b[4:3m", "\x1b[1\n2H", "\x1b[2\x18m", "\x1b[1?h", "\x1b[ q", "\x1b[2 q", "\x1b[6n",
                            "\x1b[c", "\x1bP$qm\x1b\\", "\x1bP$q[\x1b\\", "\x1b]2;t\xc3\xbc\x07", "\x1b]0;x\x1b\\",
                            "\x1b\x7f[1m", "\x1b\x85", "\x1b[\x80m", "\r\n", "\t", "\x08", "\xe4\xb8\xad", "e\xcc\x81",
                            "\xf0\x9f\x98\x80", "\xc2\x85", "\xe4\xb8", "\xff", "\x1b"};
    std::mt19937 random(11);
    for (int round = 0; round < 6; ++round) {
        const QByteArray stream = randomStream(random, pieces, 400, [&random] {
            QByteArray text;
            for (int j = int(random() % 8); j > 0; --j)
                text += char(random() % 4 ? 'a' + random() % 26 : random());
            return text;
        });
        expectSameWholeAndByteByByte(stream, 20, round);
    }
}

// Long stretches of characters of every length, with every kind of fault in UTF-8 and with C1
// controls and escapes among them: text in other scripts is checked a block at a time in a whole
// read, and one byte at a time when it comes byte by byte. Both must end in the same screen.
TEST(TerminalEmulatorTest, TextInOtherScriptsGivesTheSameScreenWholeAndByteByByte)
{
    const char *faults[] = {"\xc2\x85", "\xc2\x9b" "31m", "\xc0\xaf", "\xc1\xbf", "\xe0\x80\xaf", "\xe0\x9f\xbf",
                            "\xed\xa0\x80", "\xed\xbf\xbf", "\xf0\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80",
                            "\xf8\x88\x80\x80\x80", "\xff", "\x80", "\xbf\xbf", "\xe4\xb8", "\xf0\x9f\x98", "\xc3",
                            "\x1b[1;31m", "\x1b[0m", "\x1b", "\r\n", "\x07", "\x7f",
                            "\x1bP$q[\x1b\\"};
    // One cell wide each: wide characters and combining marks that come byte by byte can end with
    // other cell attributes than in one read, which is a matter apart from the checks here.
    const char *characters[] = {"a", " ", "\xc2\xa0", "\xc3\xa9", "\xdf\xbf", "\xe0\xa0\x80", "\xed\x9f\xbf",
                                "\xee\x80\x80", "\xef\xbf\xbd", "\xe2\x94\x80", "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf"};
    std::mt19937 random(5);
    for (int round = 0; round < 120; ++round) {
        const QByteArray stream = randomStream(random, faults, 60, [&] {
            QByteArray text;
            for (int j = int(random() % 48); j > 0; --j)
                text += characters[random() % std::size(characters)];
            return text;
        });
        expectSameWholeAndByteByByte(stream, 40, round);
    }
}

// The stream in one read and in `reads` reads cut at random places, on six rows of `columns`.
void expectSameWholeAndInReads(const QByteArray &stream, int columns, int reads, std::mt19937 &random, int round)
{
    Term whole(6, columns);
    Term split(6, columns);
    whole.feed(stream);
    std::vector<qsizetype> cuts;
    for (int k = 1; k < reads; ++k)
        cuts.push_back(qsizetype(random() % std::size_t(stream.size() + 1)));
    std::sort(cuts.begin(), cuts.end());
    qsizetype from = 0;
    for (const qsizetype cut : cuts) {
        split.feed(stream.sliced(from, cut - from));
        from = cut;
    }
    split.feed(stream.sliced(from));
    expectSameScreen(whole, split, round);
}

// Where the network cuts the output must not change what the screen shows: not in origin mode
// with margins and a cursor outside them (libvterm pulls the cursor in after every CSI it reads,
// so an SGR that the engine takes itself in one read must not reach libvterm when a read cut
// it), not for a wide character that fills the line before the next read goes on, and not for a
// combining mark that the next read brings for a character in the last column.
TEST(TerminalEmulatorTest, TheScreenDoesNotDependOnWhereReadsEnd)
{
    // Found cut in five reads: an SGR after a restore that left the cursor above the region.
    const QByteArray found = "iavo\x1b[2;5r\xc3\r\n\x1b[4h\x1b[3;4H\xc3\x1b[?6h\t\x1b" "8\x1b[0m";
    for (qsizetype cut = 0; cut <= found.size(); ++cut) {
        Term whole(8, 20);
        Term split(8, 20);
        whole.feed(found);
        split.feed(found.first(cut));
        split.feed(found.sliced(cut));
        expectSameScreen(whole, split, int(cut));
    }
    const char *pieces[] = {"\x1b[?6h", "\x1b[?6l", "\x1b[?69h", "\x1b[?69l", "\x1b[2;9s", "\x1b[3;5r", "\x1b[r",
                            "\x1b[2;3H", "\x1b[4G", "\x1b[3C", "\x1b[4h", "\x1b[4l", "\x1b" "7", "\x1b" "8", "\x1b[s",
                            "\x1b[u", "\x1b[1;31m", "\x1b[0m", "\x1b[m", "\x1b[3b", "\x1b[?7l", "\x1b[?7h", "\r\n",
                            "\r", "\t", "\x08", "\x1bM", "\x1b[2P", "\x1b[K", "\xff", "\x80", "\xe4\xb8", "\xc3",
                            "\x1b[\x80H", "\x1b\xff[2H", "\x1b[1;\xc3\x85H", "\xe4\xb8\xad", "\xf0\x9f\x98\x80",
                            "e\xcc\x81", "\xcc\x81", "\xcc\x81\xcc\xa7", "\xe4\xb8\xad\xcc\x81"};
    std::mt19937 random(17);
    for (int round = 0; round < 1500; ++round) {
        const QByteArray stream = randomStream(random, pieces, 12, [&random] {
            QByteArray text;
            for (int j = int(random() % 8); j > 0; --j)
                text += char('a' + random() % 26);
            return text;
        });
        expectSameWholeAndInReads(stream, 3 + int(random() % 12), round % 3 ? 5 : 40, random, round);
    }
}

// A character that a read ends with in the last column waits for the next read, so that a mark
// there joins it; nothing following, it shows after a moment.
TEST(TerminalEmulatorTest, ACharacterInTheLastColumnKeepsTheMarkOfTheNextRead)
{
    const struct {
        const char *first;
        const char *next;
        const char *row;
    } cases[] = {
        {"0123456789", "\xcc\x81", "0123456789\xcc\x81"},
        {"0123456789", "\xcc\x81\xcc\xa7x", "0123456789\xcc\x81\xcc\xa7"},
        {"01234567\xe4\xb8\xad", "\xcc\x81", "01234567\xe4\xb8\xad\xcc\x81"},
        {"\x1b[?7l0123456789", "\xcc\x81", "0123456789\xcc\x81"},
        {"012345678e\xcc\x81", "\xcc\xa7", "012345678e\xcc\x81\xcc\xa7"},
    };
    for (const auto &c : cases) {
        Term term(3, 10);
        term.feed(c.first);
        term.feed(c.next);
        Term whole(3, 10);
        whole.feed(QByteArray(c.first) + c.next);
        expectSameScreen(whole, term, 0);
        // Still in the last column, the character with its marks waits for more.
        EXPECT_TRUE(QTest::qWaitFor([&] { return term.row(0) == QString::fromUtf8(c.row); }, 2000))
            << c.first << " " << term.row(0).toStdString();
    }
    Term term(3, 10);
    term.feed("0123456789");
    EXPECT_EQ(term.row(0), QStringLiteral("012345678"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return term.row(0) == QStringLiteral("0123456789"); }, 2000));
    // Elsewhere in the row nothing waits.
    term.feed("\r\nabc");
    EXPECT_EQ(term.row(1), QStringLiteral("abc"));
}

// Each state that changes how libvterm writes ASCII, and what follows a run written without it.
TEST(TerminalEmulatorTest, TextRunsFollowEveryModeThatChangesHowTextIsWritten)
{
    const char *const cases[] = {
        "abcdefghijklmnop\r\x1b[4h0123456789",                       // insert
        "abcdefghijklmnop\r\x1b[4h\x1b[4l0123456789",                // insert, and off again
        "abcdefghijklmnop\r\x1b[4h\x1b[0;4l0123456789",              // ... where libvterm reads only the first mode
        "\x1b[20h\x1b[;20lab\ncd\r\n",                               // newline mode, turned off the same way
        "\x1b[3;6r\x1b[?6h\x1b[1;1H0123456789abcdefghij",            // origin
        "\x1b[?69h\x1b[5;20s\x1b[1;6H0123456789ABCDEFGHIJKLMNOPQRS", // left and right margins
        "\x1b(0lqqqqqqqqqqqqk\x1b(Blqqqqqqqqqqk",                    // DEC graphics in G0, and back
        "\x1b)0\x0elqqqqqqqqqqqk\x0flqqqqqqqqqqk",                   // shifted out and in
        "\x1b*0\x1bNqqqqqqqqqqq",                                    // single shift
        "\x1b*0\x1bnqqqqqqqqqqqq",                                   // locking shift
        "\x1b[1\"qprotected text\x1b[0\"q\r\x1b[?2K",                // a protected pen, then a selective erase
        "\x1b[?6h\0337\x1b[?6l\0338\x1b[3;6r\x1b[1;1H0123456789abcdefghij", // a restore after a mode
        "\x1b(0\0337\x1b(B\0338qqqqqqqqqqqq",
        "0123456789\x1b[3b",                      // REP repeats the run's last character
        "\x1b[1;40H\xe4\xb8\xad\x1b[3b6789",      // ... a wide one, wrapping short of the edge
        "\x1b[2;47H\xe4\xb8\xad\x1b[M6789",       // a wide one at the edge, then its line deleted
        "0123456789\xcc\x81",                     // a mark joins it
        "01\xef\xbf\xbf\xef\xbf\xbe\xef\xb7\x90", // U+FFFF and U+FFFE show as U+FFFD
        "\x1b[1;40H0123456789abcdefghij",         // a run past the right edge
        "\x1b[?7l\x1b[1;40H0123456789abcdefghij", // ... without autowrap
    };
    for (int index = 0; index < int(std::size(cases)); ++index)
        expectSameAsCharacterByCharacter(QByteArray(cases[index]), index);
}

// Long runs of plain ASCII go on the screen without libvterm, and only while nothing changes how
// libvterm writes them: DEC graphics in G0, shifts, insert, origin and margin modes, a protected
// pen, a cursor restored after any of these. With a NUL (which libvterm ignores) between any two
// printable characters, every character goes through libvterm: both must end in the same screen,
// runs that wrap, are repeated (REP) or take a combining mark included.
TEST(TerminalEmulatorTest, LongTextRunsGiveTheSameScreenAsLibvtermWritingThem)
{
    // Modes that come and go; the DEC graphics and text beyond ASCII in rounds of their own, since
    // libvterm takes ASCII after a non-ASCII character in one write as ASCII whatever G0 holds, and
    // a NUL ends such a write; in the later rounds also what turns the shortcut off for good.
    const std::vector<const char *> common = {"\x0f", "\x1b[0\"q", "\x1b[2;6r", "\x1b[r", "\x1b[5;3H", "\x1b[12G",
                                              "\x1b[3b", "\x1b[1;32m", "\x1b[0m", "\x1b[2K", "\x1b[?7l", "\x1b[?7h",
                                              "\r\n", "\r", "\n", "\t", "\x08", "\x1b" "c"};
    const std::vector<const char *> modes = {"\x1b[4h", "\x1b[4l", "\x1b[1;4h", "\x1b[?6h", "\x1b[?6l",
                                             "\x1b[?69h", "\x1b[3;15s", "\x1b[?69l"};
    const std::vector<const char *> restores = {"\x1b" "7", "\x1b" "8", "\x1b[s", "\x1b[u", "\x1b[?1049h", "\x1b[?1049l"};
    const std::vector<const char *> graphics = {"\x1b(0", "\x1b(B", "\x1b)0"};
    const std::vector<const char *> unicode = {"\xcc\x81", "\xe4\xb8\xad", "e\xcc\x81", "\xef\xbf\xbf"};
    const std::vector<const char *> lasting = {"\x0e", "\x1bN", "\x1bn", "\x1b[1\"q"};
    std::mt19937 random(23);
    for (int round = 0; round < 60; ++round) {
        std::vector<const char *> pieces = common;
        const auto add = [&pieces](const std::vector<const char *> &more) { pieces.insert(pieces.end(), more.begin(), more.end()); };
        add(modes);
        add(round % 2 ? graphics : unicode);
        if (round % 3 == 2)
            add(restores);
        if (round >= 48)
            add(lasting);
        const QByteArray stream = randomStream(random, pieces, 120, [&random] {
            QByteArray text;
            for (int j = 1 + int(random() % 40); j > 0; --j)
                text += char(0x20 + random() % 95);
            return text;
        });
        expectSameAsCharacterByCharacter(stream, round);
    }
}

// Text in any script goes on the screen without libvterm, with the widths libvterm gives, marks
// joined to their character, and the cursor moves (CUP) and line ends (CR, LF, a scroll at the
// bottom) taken on the way; libvterm takes over at the last column, for marks with no character of
// the engine's before them, and for line ends under a scroll region or newline mode. Against the
// same stream with every character and move left to libvterm, whole, and byte by byte.
TEST(TerminalEmulatorTest, TextInEveryScriptGivesTheSameScreenAsLibvtermWritingIt)
{
    const char *pieces[] = {"\xe4\xb8\xad",
                            "\xe6\x96\x87\xe5\xad\x97",
                            "\xf0\x9f\x98\x80",
                            "\xc3\xa9",
                            "\xc5\x93",
                            "\xe2\x94\x80\xe2\x94\x82",
                            "e\xcc\x81",
                            "\xcc\x81",
                            "\xcc\x81\xcc\xa7",
                            "a\xcc\x81\xcc\xa7\xcc\x82\xcc\x83\xcc\x84\xcc\x85\xcc\x86",
                            "\xe4\xb8\xad\xcc\x81",
                            "\xe2\x80\x8b",
                            "\xef\xbf\xbd",
                            "\x1b[1;31m",
                            "\x1b[38;5;200m",
                            "\x1b[0m",
                            "\x1b[m\xcc\x81",
                            "\x1b[3;5H",
                            "\x1b[H",
                            "\x1b[;12f",
                            "\x1b[1;13H",
                            "\x1b[2;12H",
                            "\x1b[99;99H",
                            "\x1b[0;0H",
                            "\x1b[3b",
                            "\x1b[2K",
                            "\x1b[?7l",
                            "\x1b[?7h",
                            "\0337",
                            "\0338",
                            "\x1b[?1049h",
                            "\x1b[?1049l",
                            "\x1b[4h",
                            "\x1b[4l",
                            "\r\n",
                            "\r",
                            "\n",
                            "\r\n\r\n\r\n",
                            "\n\n\n\n\n\n\n\n\n",
                            "\r\r\n\n\r",
                            "\x1b[8;3H\r\n",
                            "\x1b[2;5r",
                            "\x1b[3;8r",
                            "\x1b[1;8r",
                            "\x1b[r",
                            "\x1b[20h",
                            "\x1b[20l",
                            "\t",
                            "\x08"};
    std::mt19937 random(29);
    for (int round = 0; round < 300; ++round) {
        const QByteArray stream = randomStream(random, pieces, 60, [&random] {
            QByteArray text;
            for (int j = int(random() % 6); j > 0; --j)
                text += char('a' + random() % 26);
            return text;
        });
        expectSameAsCharacterByCharacter(stream, round, 13);
        expectSameWholeAndByteByByte(stream, 13, round);
    }
}

// The common SGRs set the pen without libvterm, and libvterm's own pen is brought up to date only
// when it reads it (saving the cursor, the alternate screen, a status request, an SGR it applies
// itself). libvterm with its own screen, fed the same bytes in one piece, must show the same
// characters, attributes and colours and give the same status replies.
TEST(TerminalEmulatorTest, PenAgreesWithLibvtermsOwnScreen)
{
    const char *pieces[] = {"\x1b[0m", "\x1b[m", "\x1b[1;3;4;5;7;9m", "\x1b[21m", "\x1b[22;23;24;25;27;29m",
                            "\x1b[31;42m", "\x1b[97;104m", "\x1b[39;49m", "\x1b[38;5;200m", "\x1b[48;5;3m",
                            "\x1b[38;2;1;2;3m", "\x1b[48;2;250;0;9m", "\x1b[38;5m", "\x1b[38;2;1m", "\x1b[38;3;1m",
                            "\x1b[38;5;300m", "\x1b[48;2;300;1;1m", "\x1b[48;5;;4m", "\x1b[1;;3m", "\x1b[4:3m",
                            "\x1b[4:0m", "\x1b[38:2:9:8:7m", "\x1b[13m", "\x1b[10m", "\x1b[8;2;6m",
                            "\x1b[53;75;98;120;65535m", "\x1b[19;38;5;7;48;2;0;0;0m", "\x1b[>4m",
                            "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;31m", "\x1b" "7", "\x1b" "8", "\x1b[s",
                            "\x1b[u", "\x1b[?1049h", "\x1b[?1049l", "\x1b[?1048h", "\x1b[?1048l", "\x1b[2J", "\x1b[K",
                            "\x1b[3;5H", "\r\n", "\x1bP$qm\x1b\\"};
    std::mt19937 random(5);
    for (int round = 0; round < 8; ++round) {
        const QByteArray stream = randomStream(random, pieces, 300, [&random] {
            QByteArray text;
            for (int j = 1 + int(random() % 5); j > 0; --j)
                text += char('a' + random() % 26);
            return text;
        });
        constexpr int rows = 6;
        constexpr int columns = 30;
        Term term(rows, columns);
        // Reads of random length, so that some SGRs arrive split and go through libvterm.
        for (qsizetype at = 0; at < stream.size();) {
            const qsizetype length = std::min<qsizetype>(1 + qsizetype(random() % 40), stream.size() - at);
            term.feed(stream.mid(at, length));
            at += length;
        }

        std::unique_ptr<VTerm, void (*)(VTerm *)> vt(vterm_new(rows, columns), vterm_free);
        vterm_set_utf8(vt.get(), 1);
        QByteArray replies;
        vterm_output_set_callback(
            vt.get(), [](const char *bytes, size_t length, void *user) {
                static_cast<QByteArray *>(user)->append(bytes, qsizetype(length));
            },
            &replies);
        VTermScreen *screen = vterm_obtain_screen(vt.get());
        vterm_screen_enable_altscreen(screen, 1);
        vterm_screen_reset(screen, 1);
        vterm_input_write(vt.get(), stream.constData(), std::size_t(stream.size()));

        EXPECT_EQ(term.takeReplies(), replies) << "round " << round;
        auto colour = [](const VTermColor &c) {
            if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c))
                return TerminalColor();
            if (VTERM_COLOR_IS_INDEXED(&c))
                return TerminalColor::indexed(c.indexed.idx);
            return TerminalColor::rgb(c.rgb.red, c.rgb.green, c.rgb.blue);
        };
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                VTermScreenCell theirs;
                vterm_screen_get_cell(screen, {row, column}, &theirs);
                const TerminalCell &ours = term.cell(row, column);
                const auto where = testing::Message() << "round " << round << " cell " << row << "," << column;
                // libvterm's screen erases with the whole pen, ours with its background alone.
                ASSERT_EQ(colour(theirs.bg), ours.bg) << where;
                ASSERT_EQ(theirs.chars[0], ours.ch) << where;
                if (ours.ch == 0)
                    continue;
                const std::uint16_t attrs = (theirs.attrs.bold ? TerminalAttr::Bold : 0)
                    | (theirs.attrs.italic ? TerminalAttr::Italic : 0)
                    | std::uint16_t(theirs.attrs.underline << TerminalAttr::UnderlineShift)
                    | (theirs.attrs.blink ? TerminalAttr::Blink : 0) | (theirs.attrs.reverse ? TerminalAttr::Inverse : 0)
                    | (theirs.attrs.strike ? TerminalAttr::Strike : 0);
                ASSERT_EQ(attrs, ours.attrs & TerminalAttr::penMask) << where;
                ASSERT_EQ(colour(theirs.fg), ours.fg) << where;
            }
        }
    }
}

struct KeyCase {
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
    QByteArray mode; // sent to the emulator first
    QByteArray expected;
};

class KeyEncodingTest : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyEncodingTest, Encodes)
{
    Term term;
    term.feed(GetParam().mode);
    term.take();
    EXPECT_TRUE(term.emulator.sendKey(GetParam().key, GetParam().modifiers, GetParam().text));
    EXPECT_EQ(term.take(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyEncodingTest,
    testing::Values(KeyCase{Qt::Key_A, Qt::NoModifier, "a", "", "a"},
                    KeyCase{Qt::Key_A, Qt::ShiftModifier, "A", "", "A"},
                    KeyCase{Qt::Key_Adiaeresis, Qt::NoModifier, QString::fromUtf8("\xc3\xa4"), "", "\xc3\xa4"},
                    KeyCase{Qt::Key_C, Qt::ControlModifier, "\x03", "", "\x03"},
                    KeyCase{Qt::Key_BracketLeft, Qt::ControlModifier, "", "", "\x1b"},
                    KeyCase{Qt::Key_Space, Qt::ControlModifier, " ", "", QByteArray(1, '\0')},
                    KeyCase{Qt::Key_X, Qt::AltModifier, "x", "", "\x1bx"},
                    KeyCase{Qt::Key_Adiaeresis, Qt::AltModifier, QString::fromUtf8("\xc3\xa4"), "", "\x1b\xc3\xa4"},
                    KeyCase{Qt::Key_Return, Qt::NoModifier, "\r", "", "\r"},
                    KeyCase{Qt::Key_Return, Qt::ShiftModifier, "\r", "", "\r"},
                    KeyCase{Qt::Key_Tab, Qt::NoModifier, "\t", "", "\t"},
                    KeyCase{Qt::Key_Backtab, Qt::ShiftModifier, "", "", "\x1b[Z"},
                    KeyCase{Qt::Key_Backspace, Qt::NoModifier, "\b", "", "\x7f"},
                    KeyCase{Qt::Key_Backspace, Qt::ControlModifier, "", "", "\x08"},
                    KeyCase{Qt::Key_Escape, Qt::NoModifier, "\x1b", "", "\x1b"},
                    KeyCase{Qt::Key_Up, Qt::NoModifier, "", "", "\x1b[A"},
                    KeyCase{Qt::Key_Up, Qt::NoModifier, "", "\x1b[?1h", "\x1bOA"},
                    KeyCase{Qt::Key_Right, Qt::ControlModifier, "", "", "\x1b[1;5C"},
                    KeyCase{Qt::Key_Delete, Qt::NoModifier, "", "", "\x1b[3~"},
                    KeyCase{Qt::Key_PageUp, Qt::NoModifier, "", "", "\x1b[5~"},
                    KeyCase{Qt::Key_F1, Qt::NoModifier, "", "", "\x1bOP"},
                    KeyCase{Qt::Key_F5, Qt::NoModifier, "", "", "\x1b[15~"}));

TEST(TerminalEmulatorTest, BackspaceCanSendControlH)
{
    Term term;
    term.emulator.setBackspaceSendsControlH(true);
    term.emulator.sendKey(Qt::Key_Backspace, Qt::NoModifier, "\b");
    EXPECT_EQ(term.take(), "\x08");
    EXPECT_FALSE(term.emulator.sendKey(Qt::Key_Shift, Qt::ShiftModifier));
    EXPECT_TRUE(term.take().isEmpty());
}

// Reports are not typed input: they leave on their own signal, which broadcast does not mirror.
TEST(TerminalEmulatorTest, MouseAndFocusReportsOnlyWhenAsked)
{
    Term term;
    term.emulator.mouseButton(2, 3, 1, true, Qt::NoModifier);
    term.emulator.setFocused(false);
    EXPECT_TRUE(term.takeReports().isEmpty());
    EXPECT_EQ(term.emulator.mouseMode(), TerminalEmulator::MouseMode::None);

    QSignalSpy modes(&term.emulator, &TerminalEmulator::modesChanged);
    term.feed("\x1b[?1002h\x1b[?1006h\x1b[?1004h");
    EXPECT_GE(modes.count(), 1);
    EXPECT_EQ(term.emulator.mouseMode(), TerminalEmulator::MouseMode::Drag);
    term.emulator.mouseButton(2, 3, 1, true, Qt::NoModifier);
    term.emulator.mouseMove(4, 3, Qt::NoModifier);
    term.emulator.mouseButton(4, 3, 1, false, Qt::NoModifier);
    term.emulator.mouseButton(0, 0, 4, true, Qt::ControlModifier);
    EXPECT_EQ(term.takeReports(), "\x1b[<0;4;3M\x1b[<32;4;5M\x1b[<0;4;5m\x1b[<80;1;1M");
    term.emulator.setFocused(false);
    term.emulator.setFocused(true);
    EXPECT_EQ(term.takeReports(), "\x1b[O\x1b[I");
    EXPECT_TRUE(term.take().isEmpty());
    EXPECT_TRUE(term.takeReplies().isEmpty());
}

TEST(TerminalEmulatorTest, FindWalksThroughScrollbackAndWraps)
{
    Term term(3, 30);
    term.feed("alpha Needle one\r\nbeta\r\ngamma needle two\r\ndelta\r\nepsilon");
    ASSERT_EQ(term.emulator.scrollbackSize(), 2);

    auto first = term.emulator.find("needle", {0, -1}, false);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->start, (TerminalPosition{0, 6}));
    EXPECT_EQ(first->end, (TerminalPosition{0, 11}));
    auto second = term.emulator.find("needle", first->start, false);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->start, (TerminalPosition{2, 6}));
    auto wrapped = term.emulator.find("needle", second->start, false);
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->start, first->start);
    auto back = term.emulator.find("needle", first->start, true);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->start, second->start);

    auto exact = term.emulator.find("Needle", first->start, false, {.caseSensitive = true});
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->start, first->start) << "the lower-case one is passed over";
    EXPECT_FALSE(term.emulator.find("nothing here", {0, 0}, false));
    EXPECT_FALSE(term.emulator.find("", {0, 0}, false));
    EXPECT_FALSE(term.emulator.find("ph", {0, 0}, false, {.wholeWord = true}));
    auto regex = term.emulator.find("g.mm?a", {0, 0}, false, {.regularExpression = true});
    ASSERT_TRUE(regex);
    EXPECT_EQ(regex->start, (TerminalPosition{2, 0}));
}

} // namespace

#include "Terminal/CommandLineCapture.h"
#include "Terminal/TranscriptArchive.h"
#include "Terminal/TranscriptScan.h"
#include "Terminal/TranscriptText.h"
#include "Terminal/TranscriptWindow.h"

#include "Services/AppSupportPaths.h"
#include "Services/SaveFailures.h"

#include "fixtures/SmallDisk.h"
#include "fixtures/WithoutFileRights.h"

#include "fixtures/Utf8Faults.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <ostream>

// Readable failure messages.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

#include <variant>
#include <vector>

namespace {

QString u(const char *utf8) { return QString::fromUtf8(utf8); }

// Character boundaries as QTextBoundaryFinder finds them over the whole text, except that CR LF
// is one character, a line break always stands alone and a surrogate pair is never split: in text
// that holds an Indic script, Qt 6.4's finder splits both.
QList<qsizetype> referenceBoundaries(const QString &text)
{
    QList<qsizetype> found;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary())
        found.append(at);
    QList<qsizetype> boundaries{0};
    for (qsizetype at = 1; at <= text.size(); ++at) {
        const bool lineBreak = text[at - 1] == u'\r' || text[at - 1] == u'\n' ||
                               (at < text.size() && (text[at] == u'\r' || text[at] == u'\n'));
        const bool crLf = at < text.size() && text[at - 1] == u'\r' && text[at] == u'\n';
        const bool inPair = at < text.size() && text[at - 1].isHighSurrogate() && text[at].isLowSurrogate();
        if (at == text.size() || (lineBreak ? !crLf : !inPair && found.contains(at)))
            boundaries.append(at);
    }
    return boundaries;
}

qsizetype referenceCount(const QString &text) { return referenceBoundaries(text).size() - 1; }

// ---- stripANSI ---------------------------------------------------------------------------------

struct StripCase {
    const char *name;
    const char *in;
    const char *out;
};

class StripAnsiTest : public testing::TestWithParam<StripCase> {};

TEST_P(StripAnsiTest, Strips) { EXPECT_EQ(TranscriptText::stripANSI(u(GetParam().in)), u(GetParam().out)); }

INSTANTIATE_TEST_SUITE_P(
    Sequences, StripAnsiTest,
    testing::Values(StripCase{"PlainText", "hallo welt", "hallo welt"},
                    StripCase{"ColouredText", "\x1b[1;31mrot\x1b[0m", "rot"}, StripCase{"CrLfKept", "a\r\nb", "a\r\nb"},
                    StripCase{"LoneCrDropped", "50%\r100%\r", "50%100%"},
                    StripCase{"OscEndedByBel", "\x1b]0;title\x07prompt$ ", "prompt$ "},
                    StripCase{"OscEndedByStLeavesBackslash", "\x1b]7;file:///tmp\x1b\\$ ", "\\$ "},
                    StripCase{"CharsetSelectionGoesWhole", "\x1b(Bx\x1b)0y", "xy"},
                    StripCase{"TwoCharacterEscapesGoWhole",
                              "\x1b=a\x1b"
                              "7b\x1b"
                              "8\x1b>c",
                              "abc"},
                    StripCase{"EscBeforeMoreIntermediatesThanASequenceHasGoesAlone", "\x1b)))0a\x1b))))0b", "a))))0b"},
                    StripCase{"EscBeforeAControlGoesAlone", "\x1b\x1b[1mx\x1b\ty", "x\ty"},
                    StripCase{"EscapeCutOffAtEnd", "abc\x1b(", "abc"}, StripCase{"EscAtEnd", "abc\x1b", "abc"},
                    StripCase{"CsiCutOffAtEnd", "abc\x1b[38;5", "abc"},
                    StripCase{"OscCutOffAtEnd", "abc\x1b]0;ti", "abc"},
                    StripCase{"OnlySequences", "\x1b[H\x1b[2J\r", ""},
                    StripCase{"NonAsciiKept", "gr\xc3\xbc\xc3\x9f \xe2\x9c\xbb", "gr\xc3\xbc\xc3\x9f \xe2\x9c\xbb"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- UTF-8 decoding per chunk ------------------------------------------------------------------

struct DecodeCase {
    const char *name;
    QByteArray in;
    QString out;
};

class DecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, Decodes) { EXPECT_EQ(TranscriptText::decodeUtf8(GetParam().in), GetParam().out); }

const QString fffd(1, QChar(0xFFFD));

INSTANTIATE_TEST_SUITE_P(
    Chunks, DecodeTest,
    testing::Values(DecodeCase{"Ascii", "abc", "abc"}, DecodeCase{"TwoByte", "\xc3\xa4", u("ä")},
                    DecodeCase{"Emoji", "\xf0\x9f\x98\x80", u("😀")},
                    // A split two-byte character: one replacement on each side of the split.
                    DecodeCase{"TwoByteFirstHalf", "a\xc3", "a" + fffd}, DecodeCase{"TwoByteSecondHalf", "\xa9z", fffd + "z"},
                    // The cut-off start of a longer sequence is one replacement, not one per byte.
                    DecodeCase{"ThreeByteCutAfterTwo", "a\xe2\x82", "a" + fffd},
                    DecodeCase{"FourByteCutAfterThree", "\xf0\x9f\x98", fffd},
                    // A run of ill-formed parts is one replacement, however long: binary output
                    // does not triple in size.
                    DecodeCase{"StrayContinuations", "\x80\x80", fffd},
                    DecodeCase{"Surrogate", "\xed\xa0\x80", fffd},
                    DecodeCase{"Overlong", "\xc0\xaf", fffd},
                    DecodeCase{"BinaryRun", QByteArray("\xff\xfe\x80\xc3\xf5\xe2\x82\xc0").repeated(1000), fffd},
                    DecodeCase{"BrokenThenValid", "\xe2\x28\xa1", fffd + "(" + fffd},
                    // A replacement character that was sent is text of its own, not part of a run.
                    DecodeCase{"SentReplacementThenBroken", "\xef\xbf\xbd\xff\xfe", fffd + fffd}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- stripping and decoding in one pass ---------------------------------------------------------

// Every classic fault of UTF-8 at the edges of the first and second 16-byte block, amid text in
// other scripts: the transcript reads such text by blocks for its UTF-8 alone and character by
// character when it writes the text too, and both must read alike.
TEST(PlainTextTest, BlockPathAgreesWithCharacterPathAtBlockEdges)
{
    for (const char *fault : Utf8Faults::faults) {
        for (const int offset : {0, 14, 15, 16, 30, 31}) {
            const QByteArray input = Utf8Faults::filler(offset) + fault + Utf8Faults::filler(40);
            const TranscriptText::PlainChunk byCharacter = TranscriptText::plainText(input);
            EXPECT_EQ(TranscriptText::plainUtf8(input), byCharacter.utf8) << input.toHex(' ').toStdString();
            EXPECT_EQ(byCharacter.text, TranscriptText::stripANSI(TranscriptText::decodeUtf8(input)))
                << input.toHex(' ').toStdString();
            EXPECT_EQ(TranscriptText::utf16Length(byCharacter.utf8), byCharacter.text.size());
        }
    }
}

TEST(PlainTextTest, AgreesWithDecodingThenStripping)
{
    // The one-pass form must give exactly what the two steps give, on every mix of sequences,
    // ill-formed UTF-8 and sequences cut by the chunk's end; its UTF-8 is that text's own.
    const std::vector<QByteArray> pieces{"a",          "\r",       "\n",        "\r\n",         "\x1b",      "\x1b[",
                                         "\x1b]",      "1;31m",    "\x07",      "\\",           "m",         "\xc3\xa4",
                                         "\xc3",       "\xa4",     "\xe2\x82",  "\xe2\x82\xac", "\xf0\x9f",  "\x98\x80",
                                         "\xed\xa0\x80", "\xc0\xaf", "\xff",     "\x1b(B",       "[",         "]",
                                         "\xef\xbf\xbd", "\xe4\xb8\xad", "\xe0\xa4\x85", "\xe0\x80\xaf",
                                         "\xf3\xa0\x80\x81", "\xf4\x8f\xbf\xbf", "\xf4\x90\x80\x80",
                                         "\xc2\x85", "\xdf\xbf", "\xe0\xa0\x80", "\xed\x9f\xbf", "\xf0\x90\x80\x80",
                                         "\xc1\xbf", "\xf5\x80\x80\x80",
                                         // longer than the 16 bytes that are scanned at a time
                                         "plain text of twenty-four", "38;2;100;200;250;1;4;7;9;0"};
    QRandomGenerator random(7);
    for (int round = 0; round < 20000; ++round) {
        QByteArray bytes;
        const int count = random.bounded(1, 12);
        for (int k = 0; k < count; ++k)
            bytes += pieces[random.bounded(int(pieces.size()))];
        const QString expected = TranscriptText::stripANSI(TranscriptText::decodeUtf8(bytes));
        const TranscriptText::PlainChunk plain = TranscriptText::plainText(bytes);
        ASSERT_EQ(plain.text, expected) << bytes.toHex(' ').toStdString();
        ASSERT_EQ(plain.utf8, expected.toUtf8()) << bytes.toHex(' ').toStdString();
        ASSERT_EQ(TranscriptText::plainUtf8(bytes), plain.utf8) << bytes.toHex(' ').toStdString();
    }
    // A chunk that loses nothing comes back as itself, without a copy.
    const QByteArray lines = QByteArray("ls -la\r\n\ttotal 0\r\n").repeated(1000);
    EXPECT_EQ(TranscriptText::plainUtf8(lines).constData(), lines.constData());
}

TEST(PlainTextTest, WhereAReadEndsChangesNothing)
{
    // Output read whole, and cut in two at every byte, and read a byte at a time: the reader gives
    // what one read of the whole gives, and holds no more than four bytes in between.
    const QByteArray clipboard = "\x1b]52;c;" + QByteArray(64 * 1024, 'Q') + "\x07";
    const struct {
        const char *label;
        QByteArray output;
    } rows[] = {
        {"characters in several scripts, with sequences and faults between them",
         "a\xc3\xa4\xe4\xb8\xad\xf0\x9f\x98\x80\x1b[1m\xe0\xb0\x95\xff\xe2\x82\xacz\xcc\x81\xe2\x82 \xf0\x9f\x98x"},
        {"a coloured frame",
         "\x1b[2m\xe2\x95\xad\xe2\x94\x80\xe2\x95\xae\x1b[0m\r\n\x1b[38;2;215;119;87m\xe2\x94\x82\x1b[39m Do you "
         "want to proceed?\x1b[K\r\n\x1b[2m\xe2\x95\xb0\xe2\x94\x80\xe2\x95\xaf\x1b[0m\r\n"},
        {"a title ended by BEL, a directory ended by ESC \\",
         "\x1b]0;user@host: ~\x07$ cd /srv\r\n\x1b]7;file://host/srv\x1b\\$ "},
        {"CR LF, lone CRs and a CR at the end", "a\r\nb\rc\r\r\nd\r"},
        {"runs of ill-formed bytes around a cut character", "\xff\xfe\xe4\xb8x\xc3\xff\xe4\xb8\xad\xc0\xaf\xf0\x9f"},
        {"escapes of two and three characters", "\x1b(Btext\x1b=\x1b"
                                                "7more\x1b"},
        {"escapes with three and with more intermediate bytes", "\x1b)))0a\x1b))))0b\x1b)))))))\x1b)c"},
        {"an unfinished sequence at the end", "ok\x1b[38;5"},
        {"a clipboard far longer than what is held", clipboard + "after"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.label);
        const QByteArray &output = row.output;
        const QByteArray whole = TranscriptText::plainUtf8(output);
        const auto readInPieces = [&](const QList<qsizetype> &cuts) {
            TranscriptText::PlainReader reader;
            QByteArray read;
            qsizetype from = 0;
            for (const qsizetype cut : cuts) {
                read += reader.read(output.sliced(from, cut - from));
                from = cut;
            }
            return read + reader.finish();
        };
        const qsizetype step = output.size() > 4096 ? 509 : 1;
        for (qsizetype at = 0; at <= output.size(); at += step) {
            ASSERT_EQ(readInPieces({at, output.size()}).toStdString(), whole.toStdString()) << "cut at " << at;
            QByteArray held;
            TranscriptText::plainUtf8(output.first(at), &held);
            EXPECT_LE(held.size(), 4) << "cut at " << at;
        }
        if (step == 1) {
            QList<qsizetype> bytes(output.size());
            std::iota(bytes.begin(), bytes.end(), 1);
            EXPECT_EQ(readInPieces(bytes).toStdString(), whole.toStdString());
        }
    }
}

// ---- characters and the transcript window -------------------------------------------------------

TEST(TranscriptCharactersTest, FastPathAgreesWithBoundaryFinderForEveryBmpCharacter)
{
    // The counting shortcut for "plain" characters must never disagree with the real rules.
    for (char32_t c = 1; c < 0x10000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const QChar ch(static_cast<char16_t>(c));
        const QString text = QStringLiteral("a") + ch + QStringLiteral("b") + ch + ch + QStringLiteral("\r\n") + ch;
        ASSERT_EQ(TranscriptText::characterCount(text), referenceCount(text)) << "U+" << std::hex << unsigned(c);
    }
}

TEST(TranscriptCharactersTest, FastPathAgreesWithBoundaryFinderForEveryEmojiBlockCharacter)
{
    // Pictographs are counted without the finder beside plain text, marks and skin tones; flags,
    // skin tones and the rest of the emoji blocks must still come out as the rules say.
    const QString skinTone = u("\xf0\x9f\x8f\xbd");
    const QString mark = u("\xcc\x81");
    for (char32_t c = 0x1F000; c <= 0x1FAFF; ++c) {
        const QString ch = QString::fromUcs4(&c, 1);
        const QString text = QStringLiteral("a") + ch + QStringLiteral("b") + ch + ch + mark + ch + skinTone
            + QStringLiteral("\r\n") + ch + QStringLiteral("\x01") + mark + ch + mark + mark + QStringLiteral("z");
        ASSERT_EQ(TranscriptText::characterCount(text), referenceCount(text)) << "U+" << std::hex << unsigned(c);
    }
}

TEST(TranscriptCharactersTest, CountsAndCutsLikeTheBoundaryFinderOnMixedText)
{
    // Plain runs with clusters of every kind in between, also at the very ends: counting, the
    // start of the last k and the end of the first k characters must agree with the finder run
    // over the whole text. No flags (see the window test below) and no Indic scripts: in text that
    // holds one, Qt 6.4's finder also splits emoji and marks that follow, so it is no reference.
    const std::vector<const char *> pieces = {"abc def", "\r\n", "\r", "\n", "e\xcc\x81", "\xcc\x81\xcc\x82",
                                              "\xe2\x94\x80", "\xe4\xbd\xa0", "\xe2\x80\x8d", "\xf0\x9f\x91\x8d",
                                              "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x92\xbb", "\xc2\xa9", "\xea\xb0\x80", "\xe1\x84\x80\xe1\x85\xa1"};
    QRandomGenerator random(11);
    for (int round = 0; round < 3000; ++round) {
        QString text;
        const int parts = random.bounded(0, 10);
        for (int p = 0; p < parts; ++p)
            text += u(pieces[random.bounded(int(pieces.size()))]);
        const QList<qsizetype> boundaries = referenceBoundaries(text);
        const qsizetype characters = boundaries.size() - 1;
        ASSERT_EQ(TranscriptText::characterCount(text), characters) << text.toStdString();
        // Counted on the UTF-8 without the rules: never more than there are, and an end found
        // that way holds at least as many as asked for.
        const QByteArray utf8 = text.toUtf8();
        ASSERT_LE(TranscriptText::charactersAtLeast(utf8, characters + 1), characters) << text.toStdString();
        for (qsizetype k = 1; k <= characters; ++k) {
            const qsizetype from = TranscriptText::startOfLastCharactersAtLeast(utf8, k);
            if (from < 0)
                break;
            ASSERT_GE(referenceCount(QString::fromUtf8(utf8.sliced(from))), k) << text.toStdString() << " k=" << k;
        }
        // All the starts of the last k characters in one walk, too.
        std::vector<qsizetype> counts(std::size_t(characters + 2));
        std::iota(counts.begin(), counts.end(), 0);
        std::vector<qsizetype> starts(counts.size(), -1);
        TranscriptText::lastCharactersStarts(text, counts, starts);
        for (qsizetype k = 0; k <= characters + 1; ++k)
            ASSERT_EQ(starts[std::size_t(k)], k >= characters ? 0 : boundaries[characters - k]) << text.toStdString();
        for (qsizetype k = 0; k <= characters + 1; ++k) {
            const qsizetype last = k >= characters ? 0 : boundaries[characters - k];
            const qsizetype first = k >= characters ? text.size() : boundaries[k];
            ASSERT_EQ(TranscriptText::lastCharactersStart(text, k), last) << text.toStdString() << " k=" << k;
            ASSERT_EQ(TranscriptText::firstCharactersEnd(text, k), first) << text.toStdString() << " k=" << k;
        }
    }
}

TEST(TranscriptCharactersTest, CrLfAndClustersCountAsOne)
{
    EXPECT_EQ(TranscriptText::characterCount(u("a\r\nb")), 3);
    EXPECT_EQ(TranscriptText::characterCount(u("e\xcc\x81")), 1);                         // e + combining acute
    EXPECT_EQ(TranscriptText::characterCount(u("\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd")), 1); // thumbs up + skin tone
    EXPECT_EQ(TranscriptText::characterCount(u("\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa")), 1); // flag DE
    EXPECT_EQ(TranscriptText::lastCharacters(u("xy\r\nz"), 2), u("\r\nz"));
}

TEST(TranscriptCharactersTest, NeverCountsOrCutsInsideASurrogatePair)
{
    // Qt 6.4's finder breaks surrogate pairs in text that holds an Indic script: an emoji before
    // Telugu or Devanagari letters would count as three characters.
    EXPECT_EQ(TranscriptText::characterCount(u("\xf0\x9f\x98\x80\xe0\xb0\x95")), 2);               // 😀క
    EXPECT_EQ(TranscriptText::characterCount(u("\xe0\xa4\x95\xf0\x9f\x98\x80\xf0\x9f\x98\x80")), 3); // क😀😀
    const std::vector<const char *> pieces = {"\xf0\x9f\x98\x80", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", "\xe0\xb0\x95",
                                              "\xe0\xa4\x95\xe0\xa4\xbf", "\xe0\xa4\xb7\xe0\xa5\x8d", "ab", "\r\n",
                                              "\xf0\x90\x8c\xb0", "e\xcc\x81"};
    const auto inPair = [](QStringView text, qsizetype at) {
        return at > 0 && at < text.size() && text[at - 1].isHighSurrogate() && text[at].isLowSurrogate();
    };
    QRandomGenerator random(3);
    TranscriptWindow window(40, {5, 17});
    for (int round = 0; round < 2000; ++round) {
        QString text;
        for (int p = random.bounded(1, 12); p > 0; --p)
            text += u(pieces[random.bounded(int(pieces.size()))]);
        const qsizetype characters = TranscriptText::characterCount(text);
        const auto pairs = std::count_if(text.begin(), text.end(), [](QChar c) { return c.isHighSurrogate(); });
        ASSERT_LE(characters, text.size() - pairs) << text.toStdString();
        for (qsizetype k = 0; k <= characters; ++k) {
            ASSERT_FALSE(inPair(text, TranscriptText::lastCharactersStart(text, k))) << text.toStdString() << " k=" << k;
            ASSERT_FALSE(inPair(text, TranscriptText::firstCharactersEnd(text, k))) << text.toStdString() << " k=" << k;
        }
        window.append(text);
        for (const qsizetype tail : {5, 17, 30})
            ASSERT_FALSE(window.last(tail).front().isLowSurrogate()) << round;
        ASSERT_FALSE(window.view().front().isLowSurrogate()) << round;
        ASSERT_FALSE(window.lastUnits(7).front().isLowSurrogate()) << round;
    }
}

TEST(TranscriptWindowTest, KeepsTheLastCharactersLikeAWholeRecount)
{
    // Random output over many appends, with characters that join across chunk seams (combining
    // marks, joiners, CR LF). No flags: Qt 6.4 pairs regional indicators after an emoji
    // differently depending on where the text starts, so no window could agree with both.
    const std::vector<const char *> pieces = {"ls -la\r\n", "\r\n", "e\xcc\x81", "\xcc\x81", "\xe2\x94\x80\xe2\x94\x82",
                                              "\xe4\xbd\xa0\xe5\xa5\xbd", "\xe2\x80\x8d", "\xf0\x9f\x91\x8d", "x", "\r",
                                              "\n"};
    QRandomGenerator random(42);
    // Tails found in one walk after each append, both on a small chunk and on one that replaces
    // the whole window.
    const std::vector<qsizetype> tails = {1, 7, 30};
    TranscriptWindow window(50, tails);
    QString model; // what the rule says: append, then keep the last 50 characters of the result
    qint64 appended = 0;
    for (int i = 0; i < 3000; ++i) {
        QString chunk;
        const int parts = i % 25 == 24 ? 80 : random.bounded(1, 6);
        for (int p = 0; p < parts; ++p)
            chunk += u(pieces[random.bounded(int(pieces.size()))]);
        if (i % 3 == 0)
            window.append(chunk);
        else if (i % 3 == 1)
            window.append(QString(chunk));
        else
            window.append(chunk.toUtf8());
        model += chunk;
        appended += chunk.size();
        ASSERT_EQ(window.endPosition(), appended) << "after append " << i;
        if (referenceCount(model) > 50) {
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, model);
            finder.toEnd();
            for (int c = 0; c < 50; ++c)
                finder.toPreviousBoundary();
            model = model.sliced(finder.position());
        }
        // The whole window is asked for only now and then, so that appends also meet a window
        // whose start a large chunk left uncounted; the tails after every append.
        if (i % 2 == 0) {
            ASSERT_EQ(window.text(), model) << "after append " << i;
            ASSERT_EQ(window.characters(), referenceCount(model));
            ASSERT_EQ(window.last(5), TranscriptText::lastCharacters(model, 5)) << "after append " << i;
        }
        for (const qsizetype count : tails)
            ASSERT_EQ(window.last(count), TranscriptText::lastCharacters(model, count)) << "after append " << i;
    }
}

TEST(TranscriptWindowTest, BoundsAt16000AndTakesTheEndOfAHugeChunk)
{
    TranscriptWindow window;
    window.append(QString(10000, u'a'));
    window.append(QString(10000, u'b'));
    EXPECT_EQ(window.characters(), 16000);
    EXPECT_EQ(window.view().count(u'a'), 6000);
    window.append(QString(20000, u'a') + QStringLiteral("\r\n").repeated(50000) + QStringLiteral("end"));
    EXPECT_EQ(window.characters(), 16000);
    EXPECT_TRUE(window.view().endsWith(u"\r\nend"));
    EXPECT_EQ(window.view().size(), 2 * 15997 + 3);
    EXPECT_EQ(window.last(3), u"end");

    // More bytes than the window holds characters, but fewer characters: the window keeps the end
    // of what it held before.
    TranscriptWindow small(50, {30});
    small.append(QByteArray(20, 'a'));
    small.append(QByteArray(47, 'b') + QByteArray("\xcc\x81").repeated(3));
    EXPECT_EQ(small.characters(), 50);
    EXPECT_TRUE(small.view().startsWith(u"aaab"));
}

// ---- Claude Code scans ---------------------------------------------------------------------------

struct PathsCase {
    const char *name;
    QString window;
    QStringList paths;
};

class RecentPathsTest : public testing::TestWithParam<PathsCase> {};

TEST_P(RecentPathsTest, Extracts) { EXPECT_EQ(TranscriptScan::recentPaths(GetParam().window), GetParam().paths); }

QString toolLines(int from, int to)
{
    QString text;
    for (int i = from; i <= to; ++i)
        text += QStringLiteral("⏺ Read(src/file%1.c)\n  ⎿  Read 10 lines\n").arg(i);
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    ToolLines, RecentPathsTest,
    testing::Values(
        PathsCase{"LineRangeRemoved", QStringLiteral("⏺ Read(src/main.c, lines 10-20)\n"), {"src/main.c"}},
        PathsCase{"SingleLineSuffix", QStringLiteral("Update( app/x.py line 3 )"), {"app/x.py"}},
        PathsCase{"EveryTool", QStringLiteral("Write(a) Edit(b) MultiEdit(c) Create(d) Search(e) Bash(f)"),
                  {"e", "d", "c", "b", "a"}},
        PathsCase{"ElevenPathsKeepLastEightNewestFirst", toolLines(1, 11),
                  {"src/file11.c", "src/file10.c", "src/file9.c", "src/file8.c", "src/file7.c", "src/file6.c",
                   "src/file5.c", "src/file4.c"}},
        PathsCase{"RepeatKeepsFirstAppearance", QStringLiteral("Read(a)\nRead(b)\nRead(a)\n"), {"b", "a"}},
        PathsCase{"TooLongOrBrokenNotMatched",
                  QStringLiteral("Read(") + QString(201, u'x') + QStringLiteral(") Edit(a\nb) Read()"), {}},
        PathsCase{"BlankOnlyIgnored", QStringLiteral("Read(   )"), {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ClaudeMarksTest, DetectsNameSpinnerGlyphAndBusyHint)
{
    // Each as text and as UTF-8, alone and after text of other lengths, so that the UTF-8 search
    // meets the mark at every place of its blocks and at the very end.
    const struct {
        QString text;
        bool mentions;
    } cases[] = {{QStringLiteral("Welcome to CLAUDE Code!"), true},
                 {QStringLiteral("· Thinking… (Esc to interrupt)"), true},
                 {QStringLiteral("\u273B Pondering"), true},
                 {QStringLiteral("claude-code is not installed"), false},
                 {QStringLiteral("cLAUDE cODE"), true},
                 {QStringLiteral("claude cod"), false},
                 {QStringLiteral("Ã©laude code"), false}};
    for (const auto &c : cases) {
        EXPECT_EQ(TranscriptScan::mentionsClaude(c.text), c.mentions) << c.text.toStdString();
        for (int before = 0; before < 40; ++before) {
            const QString text = QStringLiteral("äx").repeated(before).left(before) + c.text;
            ASSERT_EQ(TranscriptScan::mentionsClaude(text.toUtf8()), c.mentions) << text.toStdString();
        }
    }
    EXPECT_TRUE(TranscriptScan::showsBusy(u"(ESC TO INTERRUPT)"));
    EXPECT_FALSE(TranscriptScan::showsBusy(u"esc to cancel"));
}

// ---- command-line capture -------------------------------------------------------------------------

struct Typed {
    Typed(QByteArray bytes, QString prompt = {})
        : bytes(std::move(bytes))
        , prompt(std::move(prompt))
    {}
    QByteArray bytes;
    QString prompt; // what the screen shows left of the cursor
};
struct Output {
    QByteArray bytes;
};
using Step = std::variant<Typed, Output>;

struct CaptureCase {
    const char *name;
    std::vector<Step> steps;
    QStringList reported;
};

class CommandCaptureTest : public testing::TestWithParam<CaptureCase> {};

TEST_P(CommandCaptureTest, Reports)
{
    CommandLineCapture capture;
    QStringList reported;
    for (const Step &step : GetParam().steps) {
        if (const auto *typed = std::get_if<Typed>(&step))
            reported += capture.typed(typed->bytes, typed->prompt);
        else
            reported += capture.received(std::get<Output>(step).bytes);
    }
    EXPECT_EQ(reported, GetParam().reported);
}

// Keys typed one by one with the shell echoing each.
std::vector<Step> echoed(const QByteArray &keys)
{
    std::vector<Step> steps;
    for (const char key : keys) {
        steps.push_back(Typed{QByteArray(1, key)});
        steps.push_back(Output{QByteArray(1, key)});
    }
    return steps;
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CommandCaptureTest,
    testing::Values(
        CaptureCase{"EchoedLine", echoed("ls -la") + std::vector<Step>{Typed{"\r"}}, {"ls -la"}},
        CaptureCase{"UntrimmedAndLineFeed", echoed(" ls ") + std::vector<Step>{Typed{"\n"}}, {" ls "}},
        CaptureCase{"TabMakesLineUntrusted", echoed("gi") + std::vector<Step>{Typed{"\t"}} + echoed("t") +
                                                 std::vector<Step>{Typed{"\r"}},
                    {}},
        CaptureCase{"CtrlUStartsOver", echoed("ab") + std::vector<Step>{Typed{"\x15"}} + echoed("pwd") +
                                           std::vector<Step>{Typed{"\r"}},
                    {"pwd"}},
        CaptureCase{"CtrlCStartsOver", echoed("ab") + std::vector<Step>{Typed{"\x03"}, Output{"^C\r\n$ "}} +
                                           echoed("id") + std::vector<Step>{Typed{"\r"}},
                    {"id"}},
        CaptureCase{"ArrowKeyMakesLineUntrusted", echoed("ls") + std::vector<Step>{Typed{"\x1b[D"}, Typed{"\r"}}, {}},
        CaptureCase{"BackspaceEdits", echoed("lx") + std::vector<Step>{Typed{"\x7f"}, Output{"\b \b"}} + echoed("s") +
                                          std::vector<Step>{Typed{"\r"}},
                    {"ls"}},
        CaptureCase{"HalfACharacterLeftIsDropped", echoed("\xc3\xa4") + std::vector<Step>{Typed{"\x7f"}, Typed{"\r"}},
                    {}},
        CaptureCase{"EmptyReturn", {Typed{"\r"}, Typed{"\r\n"}}, {}},
        // Echo off (password prompt, read -s): nothing comes back, nothing is reported.
        CaptureCase{"SecretWithoutEcho", {Typed{"h"}, Typed{"unter2"}, Typed{"\r"}, Output{"\r\n$ "}}, {}},
        CaptureCase{"SecretThenOtherOutput", {Typed{"s3cret"}, Typed{"\r"}, Output{"Welcome!\r\n"}, Output{"s3cret"}},
                    {}},
        CaptureCase{"SecretThenNextCommand",
                    std::vector<Step>{Typed{"s3cret"}, Typed{"\r"}} + echoed("ls") + std::vector<Step>{Typed{"\r"}},
                    {"ls"}},
        // A pasted line arrives before its echo; the echo completes it.
        CaptureCase{"PastedLineEchoedLater",
                    {Typed{"echo hi\r"}, Output{"\x1b[?2004l"}, Output{"echo"}, Output{"\x1b[0m hi\r\nhi\r\n"}},
                    {"echo hi"}},
        // Typed before the prompt was drawn: the prompt is not the echo.
        CaptureCase{"PastedLineBeforeItsPromptIsDropped",
                    {Typed{"uname\r"}, Output{"\x1b[?2004hdev@host:~$ "}, Output{"uname\r\n"}},
                    {}},
        CaptureCase{"PastedLineWrappedByReadline", {Typed{"echo more text\r"}, Output{"echo more t\rtext\r\n"}},
                    {"echo more text"}},
        // Other output between the keys and their echo could hold the typed bytes by chance.
        CaptureCase{"TypeAheadAmidOutputIsDropped",
                    {Typed{"make"}, Output{"build 1\r\nm"}, Output{"ake"}, Typed{"\r"}},
                    {}},
        CaptureCase{"SecretFoundInLaterOutput",
                    {Typed{"c"}, Output{"tick 1\r\n"}, Typed{"k"}, Output{"tick 2\r\n"}, Typed{"\r"}},
                    {}},
        CaptureCase{"OutputBeforeTheEchoOnTheSameLine", {Typed{"s"}, Output{"\x1b[5;1Hx"}, Output{"s"}, Typed{"\r"}},
                    {}},
        CaptureCase{"OtherOutputBetweenEchoedKeys",
                    echoed("l") + std::vector<Step>{Output{"\0337\x1b[1;70H12:00\0338"}} + echoed("s") +
                        std::vector<Step>{Typed{"\r"}},
                    {"ls"}},
        CaptureCase{"KeysTypedAheadOfTheirEchoes", {Typed{"l"}, Typed{"s"}, Output{"l"}, Output{"s"}, Typed{"\r"}},
                    {"ls"}},
        CaptureCase{"ErasedKeyEchoedBeforeTheErase",
                    {Typed{"lx"}, Typed{"\x7f"}, Typed{"s"}, Output{"lx\b\x1b[Ks"}, Typed{"\r"}},
                    {"ls"}},
        // Readline at the right margin: a blank and CR force the wrap, or the last character comes
        // again after the cursor moved.
        CaptureCase{"TypedAheadAcrossTheMargin", {Typed{"echo more text\r"}, Output{"echo m \rore text\r\n"}},
                    {"echo more text"}},
        CaptureCase{"BlankTypedAheadAtTheMargin", {Typed{"echo more text"}, Output{"echo more \r text"}, Typed{"\r"}},
                    {"echo more text"}},
        // A line that answers a password prompt is never kept, even when something prints it.
        CaptureCase{"EchoedAfterAPasswordPrompt", {Typed{"geheim\r", "Passwort:"}, Output{"geheim\r\n"}}, {}},
        CaptureCase{"KeysAfterSudoPrompt",
                    {Typed{"g", "[sudo] password for dev:"}, Output{"g"}, Typed{"o"}, Output{"o"}, Typed{"\r"}},
                    {}},
        CaptureCase{"NextLineAfterThePasswordIsKept",
                    std::vector<Step>{Typed{"geheim\r", "Password:"}, Output{"\r\n$ "}, Typed{"l", "$"},
                                      Output{"l"}, Typed{"s"}, Output{"s"}, Typed{"\r"}},
                    {"ls"}},
        CaptureCase{"TypedWhileDisconnected", {Typed{"uptime\r"}, Output{"Last login: today\r\n$ "}}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

struct PromptCase {
    const char *name;
    const char *prompt;
    bool secret;
};

class SecretPromptTest : public testing::TestWithParam<PromptCase> {};

TEST_P(SecretPromptTest, Recognises)
{
    EXPECT_EQ(CommandLineCapture::asksForSecret(QString::fromUtf8(GetParam().prompt)), GetParam().secret);
}

INSTANTIATE_TEST_SUITE_P(
    Prompts, SecretPromptTest,
    testing::Values(PromptCase{"Su", "Password: ", true}, PromptCase{"Sudo", "[sudo] password for dev: ", true},
                    PromptCase{"SudoGerman", "[sudo] Passwort für dev:", true},
                    PromptCase{"Ssh", "dev@host's password:", true},
                    PromptCase{"KeyPassphrase", "Enter passphrase for key '/home/dev/.ssh/id_ed25519': ", true},
                    PromptCase{"OpenSSL", "Enter PEM pass phrase:", true}, PromptCase{"Kennwort", "Kennwort:", true},
                    PromptCase{"ShellPromptNamingAHost", "dev@password-vault:~$ ", false},
                    PromptCase{"TypedWord", "$ echo password", false}, PromptCase{"OtherQuestion", "Name:", false},
                    PromptCase{"Nothing", "", false}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- archive ------------------------------------------------------------------------------------

struct LabelCase {
    const char *name;
    QString label;
    QString folder;
};

class ArchiveFolderTest : public testing::TestWithParam<LabelCase> {};

TEST_P(ArchiveFolderTest, StaysInsideTranscripts)
{
    EXPECT_EQ(TranscriptArchive::folderName(GetParam().label), GetParam().folder);
}

INSTANTIATE_TEST_SUITE_P(Labels, ArchiveFolderTest,
                         testing::Values(LabelCase{"Plain", "prod web", "prod web"},
                                         LabelCase{"SlashBecomesDash", "root@db/eu", "root@db-eu"},
                                         LabelCase{"ParentPath", "../../.ssh", "..-..-.ssh"},
                                         LabelCase{"DotDot", "..", "--"}, LabelCase{"Dot", ".", "-"},
                                         LabelCase{"Empty", "", "-"},
                                         LabelCase{"ControlCharacters", "a\nb\tc\x7f", "a-b-c-"},
                                         LabelCase{"Umlauts", u("Bühne"), u("Bühne")},
                                         // Over 200 bytes: cut before the character that crosses
                                         // the limit, never inside it.
                                         LabelCase{"LongCutBeforeUmlaut", QString(199, u'a') + u("äöü"),
                                                   QString(199, u'a')},
                                         LabelCase{"LongKeepsCombiningMarkWithItsLetter",
                                                   QString(198, u'a') + u("e\xcc\x81x"), QString(198, u'a')},
                                         LabelCase{"LongKeepsEmojiWhole", u("\xf0\x9f\x98\x80").repeated(60),
                                                   u("\xf0\x9f\x98\x80").repeated(50)},
                                         LabelCase{"LongNeverSplitsASurrogatePair",
                                                   QString(197, u'a') + u("\xf0\x9f\x98\x80"), QString(197, u'a')},
                                         LabelCase{"ExactlyTheLimit", QString(200, u'b'), QString(200, u'b')}),
                         [](const auto &info) { return std::string(info.param.name); });

const auto othersMask = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                        QFile::WriteOther | QFile::ExeOther;

class TranscriptArchiveTest : public testing::Test {
protected:
    void SetUp() override { QDir(transcripts()).removeRecursively(); }
    static QString transcripts() { return AppSupportPaths::file(QStringLiteral("Transcripts")); }
    static QByteArray contents(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
};

TEST_F(TranscriptArchiveTest, BatchesFlushesAndAppendsPrivately)
{
    TranscriptArchive archive(QStringLiteral("web/1"));
    EXPECT_TRUE(archive.filePath().isEmpty());
    archive.append("hallo ");
    const QString path = archive.filePath();
    EXPECT_TRUE(path.startsWith(transcripts() + QStringLiteral("/web-1/")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(/\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log$)")).match(path).hasMatch());
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(QFile(QFileInfo(path).path()).permissions() & othersMask, 0);

    // 8192 bytes wait; the byte beyond writes them all.
    archive.append(QByteArray(8192 - 6, 'x'));
    EXPECT_FALSE(QFile::exists(path));
    archive.append("\xc3\xbc"); // "ü"
    EXPECT_EQ(contents(path).size(), 8192 + 2);
    EXPECT_EQ(archive.pendingBytes(), 0);
    EXPECT_EQ(QFile(path).permissions() & othersMask, 0);

    archive.append("ende");
    archive.flush();
    EXPECT_TRUE(contents(path).endsWith("xü" "ende"));

    // A large read goes out at once, after what waited before it.
    archive.append("vor ");
    archive.append(QByteArray(3 * 8192, 'y'));
    EXPECT_EQ(archive.pendingBytes(), 0);
    EXPECT_TRUE(contents(path).endsWith(QByteArray("endevor ") + QByteArray(3 * 8192, 'y')));
    archive.append(QByteArray(2 * 8192, 'z'));
    EXPECT_EQ(contents(path).size(), 8192 + 2 + 4 + 4 + 5 * 8192);
}

TEST_F(TranscriptArchiveTest, WrittenWhenItGoes)
{
    QString path;
    {
        TranscriptArchive archive(QStringLiteral(".."));
        archive.append("kurz");
        path = archive.filePath();
    }
    EXPECT_EQ(contents(path), "kurz");
    EXPECT_TRUE(path.startsWith(transcripts() + QStringLiteral("/--/")));
}

// A full disk: the text that cannot be written is dropped whole (a batch cut short is taken back,
// so no half character is left), the archive says once that it stopped, and the first write after
// the disk has room again marks the gap in a line of its own before the new text. While the disk
// stays full nothing resumes: neither a flush with nothing waiting nor a batch small enough for the
// rest of the log's last block writes the mark.
TEST_F(TranscriptArchiveTest, AFullDiskStopsTheArchiveOnceAndTheGapIsMarkedWhenItResumes)
{
    SmallDisk disk(AppSupportPaths::appSupportDirectory(), 512 * 1024);
    if (!disk.unavailableReason().isEmpty())
        GTEST_SKIP() << disk.unavailableReason().toStdString();
    std::optional<TranscriptArchive> archive(std::in_place, QStringLiteral("voll"));
    archive->append("davor");
    archive->flush();
    const QString path = archive->filePath();
    ASSERT_EQ(contents(path), "davor");
    disk.fill();

    for (int batch = 0; batch < 3; ++batch) {
        // More than the log's last page still holds: the write starts and then fails.
        archive->append(QByteArray(10000, 'x') + "\xc3\xa4");
        EXPECT_EQ(contents(path), "davor");
    }
    EXPECT_EQ(archive->missingBytes(), 3 * 10002);
    const QList<SaveFailures::Failure> told = SaveFailures::instance()->current();
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told.constFirst().path, path);
    EXPECT_EQ(told.constFirst().reason(), QStringLiteral("kein Platz"));
    for (int round = 0; round < 3; ++round) {
        archive->flush();
        archive->append("$ ls\n");
        archive->flush();
    }
    EXPECT_EQ(contents(path), "davor") << "resumed on a disk that stayed full";
    EXPECT_EQ(archive->missingBytes(), 3 * 10002 + 3 * 5);
    EXPECT_EQ(SaveFailures::instance()->current(), told);

    disk.makeRoom();
    archive->append("danach\n");
    archive->flush();
    const QByteArray log = contents(path);
    const QRegularExpression marked(QStringLiteral(
        R"(^davor\n\[Quorvane: Hier fehlen 30 kB Ausgabe von \d\d:\d\d:\d\d bis \d\d:\d\d:\d\d, die nicht ins )"
        R"(Archiv geschrieben werden konnte \(kein Platz\)\.\]\ndanach\n$)"));
    EXPECT_TRUE(marked.match(QString::fromUtf8(log)).hasMatch()) << log.toStdString();
    EXPECT_EQ(archive->missingBytes(), 0);
    EXPECT_TRUE(SaveFailures::instance()->current().isEmpty());

    // A log whose session ends in a gap says so at its end.
    disk.fill();
    archive->append(QByteArray(9000, 'y'));
    EXPECT_EQ(SaveFailures::instance()->current().size(), 1);
    disk.makeRoom();
    archive.reset();
    EXPECT_TRUE(contents(path).endsWith("(kein Platz).]\n")) << contents(path).right(200).toStdString();
    EXPECT_TRUE(SaveFailures::instance()->current().isEmpty());
}

// An archive folder that cannot be made is named with its real reason: a read-only disk, another
// user's folder.
TEST_F(TranscriptArchiveTest, AFolderThatCannotBeMadeIsToldWithItsReason)
{
    SmallDisk disk(AppSupportPaths::appSupportDirectory());
    if (!disk.unavailableReason().isEmpty())
        GTEST_SKIP() << disk.unavailableReason().toStdString();
    ASSERT_TRUE(AppSupportPaths::ensureAppSupportDirectoryExists());
    {
        ASSERT_TRUE(disk.breakWith(SmallDisk::faults().at(1)));
        TranscriptArchive archive(QStringLiteral("nurlesbar"));
        archive.append(QByteArray(9000, 'x'));
        ASSERT_EQ(SaveFailures::instance()->current().size(), 1);
        EXPECT_EQ(SaveFailures::instance()->current().constFirst().reason(), QStringLiteral("nur lesbar"));
        ASSERT_TRUE(disk.mend());
    }
    // Made by the first archive once the disk took writes again, if not, here.
    ASSERT_TRUE(QDir().mkpath(transcripts()));
    ASSERT_TRUE(QFile::setPermissions(transcripts(), QFile::ReadOwner | QFile::ExeOwner));
    {
        WithoutFileRights rights;
        if (!rights.unavailableReason().isEmpty())
            GTEST_SKIP() << rights.unavailableReason().toStdString();
        TranscriptArchive archive(QStringLiteral("fremd"));
        archive.append(QByteArray(9000, 'x'));
        ASSERT_EQ(SaveFailures::instance()->current().size(), 1);
        EXPECT_EQ(SaveFailures::instance()->current().constFirst().reason(), QStringLiteral("keine Schreibrechte"));
    }
    QFile::setPermissions(transcripts(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A profile name beyond what a file name can hold still gets its archive.
TEST_F(TranscriptArchiveTest, VeryLongLabelStillArchives)
{
    const QString label = QString(300, QChar(u'\u00e9'));
    QString path;
    {
        TranscriptArchive archive(label);
        archive.append("lang");
        path = archive.filePath();
    }
    EXPECT_EQ(contents(path), "lang");
    EXPECT_EQ(QFileInfo(path).dir().dirName(), QString(100, QChar(u'\u00e9')));
}

// A log that passes its limit keeps its newest half, from a line start; nothing else is lost (the
// text that comes while the oldest part is dropped follows it, also when the archive goes or is
// flushed meanwhile) and the log stays private.
TEST_F(TranscriptArchiveTest, ALogKeepsItsNewestPartWithinTheSessionLimit)
{
    struct Case {
        const char *name;
        qint64 limit;
        int lines;
        bool flushEachLine;
    };
    const Case cases[] = {
        {"small log", 64 * 1024, 20'000, false},
        {"large log, flushed line by line", 4 << 20, 400'000, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<TranscriptArchive> archive(std::in_place, QStringLiteral("viel"),
                                                 TranscriptArchive::Limits{c.limit, qint64(1) << 40});
        QByteArray all;
        for (int line = 0; line < c.lines; ++line) {
            const QByteArray text = "Zeile " + QByteArray::number(line) + " äöü\n";
            all += text;
            archive->append(text);
            if (c.flushEachLine && line % 1000 == 0)
                archive->flush();
            ASSERT_LE(QFileInfo(archive->filePath()).size(), c.limit + TranscriptArchive::flushThreshold + 64);
        }
        const QString path = archive->filePath();
        archive.reset(); // while the last trim may still run
        const QByteArray kept = contents(path);
        EXPECT_GE(kept.size(), c.limit / 2 - 4096);
        EXPECT_LE(kept.size(), c.limit + TranscriptArchive::flushThreshold + 64);
        EXPECT_TRUE(kept.startsWith("Zeile ")) << kept.left(40).toStdString();
        EXPECT_TRUE(all.endsWith(kept)) << "only the oldest part goes";
        EXPECT_EQ(QFile(path).permissions() & othersMask, 0);
        QDir(transcripts()).removeRecursively();
    }
}

// All logs together stay within the archive limit: the least recently written go first, never one
// that a running session still writes; a label folder left empty goes with its last log.
TEST_F(TranscriptArchiveTest, TheArchiveDropsItsOldestLogsButNoneInUse)
{
    constexpr qint64 kib = 1024;
    const TranscriptArchive::Limits limits{1 << 20, 100 * kib};
    TranscriptArchive running(QStringLiteral("läuft"), limits);
    running.append(QByteArray(40 * kib, 'r'));
    running.flush();
    const QDateTime now = QDateTime::currentDateTime();
    const auto writeLog = [&](const QString &relative, int daysAgo) {
        const QString path = transcripts() + u'/' + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(40 * kib, 'x'));
        file.flush();
        EXPECT_TRUE(file.setFileTime(now.addDays(-daysAgo), QFileDevice::FileModificationTime));
        return path;
    };
    const QString old = writeLog(QStringLiteral("a/2020-01-01_00-00-00.log"), 3);
    const QString middle = writeLog(QStringLiteral("b/2020-01-02_00-00-00.log"), 2);
    const QString recent = writeLog(QStringLiteral("b/2020-01-03_00-00-00.log"), 1);
    QFile(running.filePath()).setFileTime(now.addDays(-4), QFileDevice::FileModificationTime);

    TranscriptArchive fresh(QStringLiteral("neu"), limits);
    fresh.append(QByteArray(10 * kib, 'n'));
    fresh.flush();
    EXPECT_FALSE(QFile::exists(old));
    EXPECT_FALSE(QDir(transcripts() + QStringLiteral("/a")).exists());
    EXPECT_FALSE(QFile::exists(middle));
    EXPECT_TRUE(QFile::exists(recent));
    EXPECT_EQ(contents(running.filePath()).size(), 40 * kib) << "a log in use stays";
    EXPECT_EQ(contents(fresh.filePath()).size(), 10 * kib);
}

// Two sessions of one label whose output starts in the same second (two profiles of the same
// name) each write a log of their own, never one interleaved log; a session's reconnects keep its
// own.
TEST_F(TranscriptArchiveTest, SameLabelInTheSameSecondGetsALogOfItsOwn)
{
    QString earlier;
    {
        TranscriptArchive first(QStringLiteral("db"));
        TranscriptArchive second(QStringLiteral("db"));
        first.append("eins ");
        second.append("zwei ");
        ASSERT_NE(first.filePath(), second.filePath());
        const QString firstName = QFileInfo(first.filePath()).completeBaseName();
        if (QFileInfo(second.filePath()).completeBaseName().startsWith(firstName)) {
            EXPECT_TRUE(second.filePath().endsWith(QStringLiteral("-2.log"))) << second.filePath().toStdString();
        }
        first.append("drei");
        first.flush();
        second.flush();
        EXPECT_EQ(contents(first.filePath()), "eins drei");
        EXPECT_EQ(contents(second.filePath()), "zwei ");
        earlier = first.filePath();
    }
    // Nor is the log of an earlier session of the name continued, within the same second.
    TranscriptArchive third(QStringLiteral("db"));
    third.append("vier");
    third.flush();
    EXPECT_NE(third.filePath(), earlier);
    EXPECT_EQ(contents(earlier), "eins drei");
}

} // namespace

#include "Terminal/TranscriptText.h"
#include "Terminal/Engine/Utf8Characters.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr auto leadsWithC1 = Utf8Characters::leads(true);
constexpr auto leadsWithoutC1 = Utf8Characters::leads(false);

// Valid text of exactly `size` bytes (not 1), none of it ASCII: two-byte characters, and one of
// three bytes in front when the size is odd.
QByteArray filler(int size)
{
    QByteArray text = size % 2 ? QByteArray("\xe4\xb8\xad") : QByteArray();
    while (text.size() < size)
        text += "\xc3\xa9";
    return text;
}

// The scalar twin of wellFormedBlocks. Reading character by character, the first byte where a
// check of byte pairs sees a fault: a stray continuation itself, else the first byte after a lead
// that does not continue it (for a lead that begins nothing, the byte after it), or a stop. The
// blocks end before the block of that byte, moved back to the start of their last character when
// that is no ASCII (the scan cannot tell whether the block's end cut it).
std::size_t blocksOneByOne(const QByteArray &text, Utf8Characters::BlockStops stops)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.constData());
    const std::size_t size = std::size_t(text.size()) - 4; // four bytes of padding
    const auto &table = stops.c1 ? leadsWithC1 : leadsWithoutC1;
    std::vector<std::size_t> characterStarts;
    std::size_t fault = size;
    for (std::size_t i = 0; i < size;) {
        characterStarts.push_back(i);
        const unsigned char c = bytes[i];
        if (c == stops.a || c == stops.b || (c & 0xC0) == 0x80) {
            fault = i;
            break;
        }
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (const unsigned length = Utf8Characters::lengthAt(bytes + i, table)) {
            i += length;
            continue;
        }
        const Utf8Characters::Lead lead = table[c];
        std::size_t k = i + 1;
        if (lead.length > 0 && bytes[k] >= lead.low && bytes[k] <= lead.high) {
            for (++k; k < i + lead.length && (bytes[k] & 0xC0) == 0x80; ++k) {
            }
        }
        fault = k;
        break;
    }
    const std::size_t end = fault / 16 * 16;
    if (end == 0 || bytes[end - 1] < 0x80)
        return end;
    std::size_t start = 0;
    for (const std::size_t at : characterStarts) {
        if (at < end)
            start = at;
    }
    return start;
}

} // namespace

// The classic faults of UTF-8 (overlong forms of every length, surrogates, code points past
// U+10FFFF, bytes that begin nothing, stray and missing continuations, C1 controls where they are
// no text, stops) at offsets 0, 14 and 15 of the first and of the second block, amid text in other
// scripts: the 16-byte scans must end where reading one character at a time says, and the
// transcript's block path must give what its character path gives.
TEST(Utf8CharactersTest, BlockScansAgreeWithCharacterByCharacterAtBlockEdges)
{
    const char *const faults[] = {
        "\xc0\xaf",         "\xc1\xbf",         "\xe0\x80\xaf",     "\xe0\x9f\xbf", "\xf0\x80\x80\xaf", "\xf0\x8f\xbf\xbf",
        "\xed\xa0\x80",     "\xed\xbf\xbf",     "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xf8\x88\x80\x80\x80",
        "\xfe",             "\xff",             "\x80",             "\xbf\xbf",     "\xc3",             "\xe4\xb8",
        "\xf0\x9f\x98",     "\xe2\x82\xac\x80", "\xc2\x85",         "\xc2\x9f",     "\x1b",             "\r",
        "\xc3\xa9\x1b[1m",  "\xef\xbf\xbd",
    };
    const Utf8Characters::BlockStops stopsOfFilter{0x1B, 0x1B, false};
    const Utf8Characters::BlockStops stopsOfTranscript{0x1B, '\r', true};
    const bool ssse3 = __builtin_cpu_supports("ssse3");
    for (const char *fault : faults) {
        for (const int offset : {0, 14, 15, 16, 30, 31}) {
            const QByteArray text = filler(offset) + fault + filler(40) + QByteArray(4, '\0');
            const auto *bytes = reinterpret_cast<const unsigned char *>(text.constData());
            const std::size_t size = std::size_t(text.size()) - 4;
            for (const auto &stops : {stopsOfFilter, stopsOfTranscript}) {
                const std::size_t blocks = Utf8Characters::wellFormedBlocks(bytes, size, stops);
                // Without SSSE3 the caller goes on character by character from the start.
                EXPECT_EQ(blocks, ssse3 ? blocksOneByOne(text, stops) : 0)
                    << text.toHex(' ').toStdString() << " at " << offset << " c1=" << stops.c1;
            }
            // The transcript reads such text by blocks for its UTF-8 alone and character by
            // character when it writes the text too.
            const QByteArray input = text.chopped(4);
            const TranscriptText::PlainChunk byCharacter = TranscriptText::plainText(input);
            EXPECT_EQ(TranscriptText::plainUtf8(input), byCharacter.utf8) << input.toHex(' ').toStdString();
            EXPECT_EQ(byCharacter.text, TranscriptText::stripANSI(TranscriptText::decodeUtf8(input)))
                << input.toHex(' ').toStdString();
            EXPECT_EQ(TranscriptText::utf16Length(byCharacter.utf8), byCharacter.text.size());
        }
    }
}

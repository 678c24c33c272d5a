#include "Terminal/Engine/Utf8Characters.h"

#include "fixtures/Utf8Faults.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr auto leadsWithC1 = Utf8Characters::leads(true);
constexpr auto leadsWithoutC1 = Utf8Characters::leads(false);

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

// Every classic fault of UTF-8 at offsets 0, 14 and 15 of the first and of the second block, amid
// text in other scripts: the 16-byte scans must end where reading one character at a time says.
TEST(Utf8CharactersTest, BlockScansAgreeWithCharacterByCharacterAtBlockEdges)
{
    const Utf8Characters::BlockStops stopsOfFilter{0x1B, 0x1B, false};
    const Utf8Characters::BlockStops stopsOfTranscript{0x1B, '\r', true};
    const bool ssse3 = __builtin_cpu_supports("ssse3");
    for (const char *fault : Utf8Faults::faults) {
        for (const int offset : {0, 14, 15, 16, 30, 31}) {
            const QByteArray text = Utf8Faults::filler(offset) + fault + Utf8Faults::filler(40) + QByteArray(4, '\0');
            const auto *bytes = reinterpret_cast<const unsigned char *>(text.constData());
            const std::size_t size = std::size_t(text.size()) - 4;
            for (const auto &stops : {stopsOfFilter, stopsOfTranscript}) {
                const std::size_t blocks = Utf8Characters::wellFormedBlocks(bytes, size, stops);
                // Without SSSE3 the caller goes on character by character from the start.
                EXPECT_EQ(blocks, ssse3 ? blocksOneByOne(text, stops) : 0)
                    << text.toHex(' ').toStdString() << " at " << offset << " c1=" << stops.c1;
            }
        }
    }
}

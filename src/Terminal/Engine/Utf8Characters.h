#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Well-formed UTF-8 characters in output, told apart and decoded without a branch per kind of
// character: text that mixes two-, three- and four-byte characters at random (CJK beside emoji
// beside accented Latin) would otherwise mispredict nearly every test of the lead byte. Both
// readers of the output, the sequence filter and the transcript, go through here.
namespace Utf8Characters {

struct Lead {
    std::uint8_t length = 0; // 2–4 for a lead byte, 0 for anything else
    std::uint8_t low = 0;    // the range of the second byte: no overlong forms, surrogates or
    std::uint8_t high = 0;   // code points past U+10FFFF
};

// `withC1`: whether the C1 controls (U+0080–U+009F) count as characters.
constexpr std::array<Lead, 256> leads(bool withC1)
{
    std::array<Lead, 256> table{};
    for (int b = 0xC2; b <= 0xF4; ++b) {
        Lead &lead = table[std::size_t(b)];
        lead.length = b <= 0xDF ? 2 : b <= 0xEF ? 3 : 4;
        lead.low = 0x80;
        lead.high = 0xBF;
    }
    table[0xC2].low = withC1 ? 0x80 : 0xA0;
    table[0xE0].low = 0xA0;
    table[0xED].high = 0x9F;
    table[0xF0].low = 0x90;
    table[0xF4].high = 0x8F;
    return table;
}

// The continuation bytes a character of each length must have, in a little-endian load of its
// first four bytes: 10xxxxxx at each place after the lead.
constexpr std::uint32_t continuationMask[5] = {0, 0, 0x0000C000, 0x00C0C000, 0xC0C0C000};
constexpr std::uint32_t continuationBits[5] = {0, 0, 0x00008000, 0x00808000, 0x80808000};

inline std::uint32_t load4(const unsigned char *bytes)
{
    std::uint32_t word;
    std::memcpy(&word, bytes, 4);
    return word;
}

// Length of the well-formed character of two bytes or more at bytes[0], or 0 (also for ASCII). Four bytes
// must be readable from `bytes` on, whatever the character's length.
inline unsigned lengthAt(const unsigned char *bytes, const std::array<Lead, 256> &table)
{
    const Lead lead = table[bytes[0]];
    const std::uint32_t word = load4(bytes);
    const bool second = unsigned(bytes[1] - lead.low) <= unsigned(lead.high - lead.low);
    const bool rest = (word & continuationMask[lead.length]) == continuationBits[lead.length];
    return (second & rest) ? lead.length : 0;
}

// The code point of a well-formed character of `length` bytes at `bytes` (four readable).
inline char32_t decode(const unsigned char *bytes, unsigned length)
{
    // The bytes as one big-endian number, the lead's marker bits cleared, and then the six bits
    // of each byte (three or fewer of the lead's) packed together.
    static constexpr std::uint32_t payload[5] = {0, 0, 0x1F3F, 0x0F3F3F, 0x073F3F3F};
    const std::uint32_t v = (__builtin_bswap32(load4(bytes)) >> (8 * (4 - length))) & payload[length];
    return char32_t((v & 0x3F) | ((v >> 2) & 0xFC0) | ((v >> 4) & 0x3F000) | ((v >> 6) & 0x1C0000));
}

// What ends a stretch of well-formed text besides a fault: two ASCII bytes (the same one twice for
// one), and the C1 controls unless `c1` lets them count as characters.
struct BlockStops {
    unsigned char a;
    unsigned char b;
    bool c1;
};

// Whole blocks of 16 bytes from bytes[0] (a character boundary) that hold nothing but well-formed
// characters and no stop; it stops before a block of ASCII alone, which has faster ways of its own.
// Returns where the blocks end, moved back to the start of a character that the last of them cut
// (0 where the processor lacks the instructions: the caller goes on character by character).
std::size_t wellFormedBlocks(const unsigned char *bytes, std::size_t size, BlockStops stops);

} // namespace Utf8Characters

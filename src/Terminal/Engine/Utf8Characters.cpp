#include "Utf8Characters.h"

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

namespace Utf8Characters {

#if defined(__x86_64__) || defined(__i386__)
namespace {

// Each block is checked by three table lookups on the nibbles of every byte and of the byte before
// it (the way of Keiser and Lemire), so that text in other scripts costs no branch per character.
__attribute__((target("ssse3"))) std::size_t blocksBySsse3(const unsigned char *bytes, std::size_t size,
                                                          BlockStops stops)
{
    // What may be wrong with a pair of bytes, as bits: each table says which faults its nibble
    // allows, so a fault is a bit set in all three.
    constexpr char tooShort = 1 << 0;  // a lead without its continuation
    constexpr char tooLong = 1 << 1;   // a continuation after ASCII
    constexpr char overlong3 = 1 << 2; // E0 80..9F
    constexpr char tooLarge = 1 << 3;  // F4 90..BF, or F5..FF
    constexpr char surrogate = 1 << 4; // ED A0..BF
    constexpr char overlong2 = 1 << 5; // C0, C1
    constexpr char tooLarge1000 = 1 << 6; // F5..FF 80..8F
    constexpr char overlong4 = 1 << 6;    // F0 80..8F
    constexpr char twoContinuations = char(1 << 7); // expected only as the third or fourth byte
    constexpr char carry = tooShort | tooLong | twoContinuations;
    const __m128i firstHigh = _mm_setr_epi8(tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, tooLong,
                                            twoContinuations, twoContinuations, twoContinuations, twoContinuations,
                                            tooShort | overlong2, tooShort, tooShort | overlong3 | surrogate,
                                            tooShort | tooLarge | tooLarge1000 | overlong4);
    const __m128i firstLow = _mm_setr_epi8(
        carry | overlong3 | overlong2 | overlong4, carry | overlong2, carry, carry, carry | tooLarge,
        carry | tooLarge | tooLarge1000, carry | tooLarge | tooLarge1000, carry | tooLarge | tooLarge1000,
        carry | tooLarge | tooLarge1000, carry | tooLarge | tooLarge1000, carry | tooLarge | tooLarge1000,
        carry | tooLarge | tooLarge1000, carry | tooLarge | tooLarge1000, carry | tooLarge | tooLarge1000 | surrogate,
        carry | tooLarge | tooLarge1000, carry | tooLarge | tooLarge1000);
    const __m128i secondHigh = _mm_setr_epi8(
        tooShort, tooShort, tooShort, tooShort, tooShort, tooShort, tooShort, tooShort,
        char(tooLong | overlong2 | twoContinuations | overlong3 | tooLarge1000 | overlong4),
        char(tooLong | overlong2 | twoContinuations | overlong3 | tooLarge),
        char(tooLong | overlong2 | twoContinuations | surrogate | tooLarge),
        char(tooLong | overlong2 | twoContinuations | surrogate | tooLarge), tooShort, tooShort, tooShort, tooShort);
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i stopA = _mm_set1_epi8(char(stops.a));
    const __m128i stopB = _mm_set1_epi8(char(stops.b));
    const __m128i c1Allowed = _mm_set1_epi8(stops.c1 ? char(0) : char(-1));
    const __m128i c2 = _mm_set1_epi8(char(0xC2));
    const __m128i lastC1 = _mm_set1_epi8(char(0x9F));
    __m128i previous = _mm_setzero_si128(); // as if ASCII stood before a boundary
    std::size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        const __m128i input = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i));
        if (_mm_movemask_epi8(input) == 0)
            break;
        const __m128i prev1 = _mm_alignr_epi8(input, previous, 15);
        const __m128i prev2 = _mm_alignr_epi8(input, previous, 14);
        const __m128i prev3 = _mm_alignr_epi8(input, previous, 13);
        const __m128i faults = _mm_and_si128(
            _mm_and_si128(_mm_shuffle_epi8(firstHigh, _mm_and_si128(_mm_srli_epi16(prev1, 4), nibble)),
                          _mm_shuffle_epi8(firstLow, _mm_and_si128(prev1, nibble))),
            _mm_shuffle_epi8(secondHigh, _mm_and_si128(_mm_srli_epi16(input, 4), nibble)));
        // A byte two after a lead of three or four bytes, or three after one of four, must be a
        // continuation following a continuation.
        const __m128i third = _mm_subs_epu8(prev2, _mm_set1_epi8(char(0xE0 - 0x80)));
        const __m128i fourth = _mm_subs_epu8(prev3, _mm_set1_epi8(char(0xF0 - 0x80)));
        const __m128i expected = _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(char(0x80)));
        const __m128i c1 = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(prev1, c2), c1Allowed),
                                         _mm_cmpeq_epi8(_mm_subs_epu8(input, lastC1), _mm_setzero_si128()));
        const __m128i stopped = _mm_or_si128(_mm_cmpeq_epi8(input, stopA), _mm_cmpeq_epi8(input, stopB));
        const __m128i bad = _mm_or_si128(_mm_or_si128(_mm_xor_si128(expected, faults), c1), stopped);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128())) != 0xFFFF)
            break;
        previous = input;
    }
    // Back to the start of the last character, which the last block may have cut.
    std::size_t end = i;
    while (end > 0 && end + 3 > i && (bytes[end - 1] & 0xC0) == 0x80)
        --end;
    if (end > 0 && bytes[end - 1] >= 0xC0)
        --end;
    return end;
}

} // namespace
#endif

std::size_t wellFormedBlocks(const unsigned char *bytes, std::size_t size, BlockStops stops)
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3)
        return blocksBySsse3(bytes, size, stops);
#endif
    (void)bytes;
    (void)size;
    (void)stops;
    return 0;
}

} // namespace Utf8Characters

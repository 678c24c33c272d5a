#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Counting bits is one instruction (popcnt) on every x86-64 processor of the last fifteen years,
// but not in the baseline that the distribution builds for, where __builtin_popcount is a call
// into libgcc for each 16 bytes. A function that counts in its loop is built twice under this
// attribute, and the dynamic loader picks the popcnt build on a processor that has the instruction.
#if defined(__x86_64__) && !defined(__POPCNT__) && __has_attribute(target_clones)
#define QUORVANE_POPCNT_CLONES __attribute__((target_clones("popcnt", "default")))
#else
#define QUORVANE_POPCNT_CLONES
#endif

// The scans of terminal output that look at 16 bytes at a time where the processor can, each
// beside the scalar loop that does the rest and the whole on other processors. They are inline, so
// that each reader keeps its scan in its own loop.
namespace ByteScans {

// Index of the first ESC or non-ASCII byte from bytes[i] on, or `size`. Text runs are long in
// plain output (a log, a file being printed), so it looks at 16 bytes at a time where it can.
inline std::size_t nextEscapeOrNonAscii(const unsigned char *bytes, std::size_t i, std::size_t size)
{
#if defined(__SSE2__)
    const __m128i escape = _mm_set1_epi8(char(0x1B));
    for (; i + 16 <= size; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i));
        // The top bit of v itself marks the non-ASCII bytes.
        if (const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, escape), v)))
            return i + std::size_t(__builtin_ctz(unsigned(mask)));
    }
#endif
    while (i < size && bytes[i] != 0x1B && bytes[i] < 0x80)
        ++i;
    return i;
}

// Index of the first C0 control or DEL from bytes[i] on, or `size`: where a run of text outside
// escape sequences ends. Such runs are whole lines in plain output, so it looks at 16 bytes at a
// time where it can.
inline std::size_t nextControl(const unsigned char *bytes, std::size_t i, std::size_t size)
{
#if defined(__SSE2__)
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    const __m128i del = _mm_set1_epi8(0x7F);
    for (; i + 16 <= size; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i));
        // A byte up to 0x1F is the smaller of itself and 0x1F, compared without sign.
        const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, lastControl), v), _mm_cmpeq_epi8(v, del));
        if (const int mask = _mm_movemask_epi8(hits))
            return i + std::size_t(__builtin_ctz(unsigned(mask)));
    }
#endif
    while (i < size && bytes[i] >= 0x20 && bytes[i] != 0x7F)
        ++i;
    return i;
}

// End of the run from p[i] that is kept as it is: up to the next ESC, CR or non-ASCII byte.
// Output is mostly short runs between escape sequences, and the scans of this and of
// `csiFinal` are what stripping costs, so they look at 16 bytes at a time where they can.
inline qsizetype plainRunEnd(const uchar *p, qsizetype i, qsizetype n)
{
#if defined(__SSE2__)
    const __m128i escape = _mm_set1_epi8(0x1B);
    const __m128i carriageReturn = _mm_set1_epi8('\r');
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        // The top bit of v itself marks the non-ASCII bytes.
        const __m128i hits =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, escape), _mm_cmpeq_epi8(v, carriageReturn)), v);
        if (const int mask = _mm_movemask_epi8(hits))
            return i + __builtin_ctz(unsigned(mask));
    }
#endif
    while (i < n && p[i] != 0x1B && p[i] != '\r' && p[i] < 0x80)
        ++i;
    return i;
}

// Index of the first CSI final byte (0x40–0x7E) from p[i] on, or n.
inline qsizetype csiFinal(const uchar *p, qsizetype i, qsizetype n)
{
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi8(0x40);
    const __m128i span = _mm_set1_epi8(0x7E - 0x40);
    for (; i + 16 <= n; i += 16) {
        const __m128i shifted = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)), low);
        // In range exactly when the shifted byte, unsigned, is at most the span.
        const __m128i inRange = _mm_cmpeq_epi8(_mm_min_epu8(shifted, span), shifted);
        if (const int mask = _mm_movemask_epi8(inRange))
            return i + __builtin_ctz(unsigned(mask));
    }
#endif
    while (i < n && (p[i] < 0x40 || p[i] > 0x7E))
        ++i;
    return i;
}

// Whether `text` holds `needle` (two bytes or more), where `ignoringCase` also in any case of its
// ASCII letters (the needle's being lower case). A character beyond ASCII has no ASCII byte in
// UTF-8, so bytes compare as they are. The places where the first two bytes match are found 16 at
// a time.
inline bool containsBytes(QByteArrayView text, QByteArrayView needle, bool ignoringCase)
{
    const auto *p = reinterpret_cast<const uchar *>(text.data());
    const qsizetype n = text.size();
    const qsizetype m = needle.size();
    const auto matchesAt = [&](qsizetype at) {
        for (qsizetype k = 0; k < m; ++k) {
            uchar c = p[at + k];
            if (ignoringCase && c >= 'A' && c <= 'Z')
                c = uchar(c + 32);
            if (c != uchar(needle[k]))
                return false;
        }
        return true;
    };
    qsizetype i = 0;
#if defined(__SSE2__)
    // Setting the 0x20 bit lowers a letter (and maps a few other bytes onto letters, which the
    // full comparison then turns down).
    const __m128i caseBit = _mm_set1_epi8(ignoringCase ? 0x20 : 0);
    const __m128i first = _mm_set1_epi8(needle[0]);
    const __m128i second = _mm_set1_epi8(needle[1]);
    for (; i + 16 + m <= n; i += 16) {
        const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)), caseBit);
        const __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 1)), caseBit);
        unsigned hits = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, second))));
        while (hits) {
            if (matchesAt(i + __builtin_ctz(hits)))
                return true;
            hits &= hits - 1;
        }
    }
#endif
    for (; i + m <= n; ++i) {
        if (matchesAt(i))
            return true;
    }
    return false;
}

// The UTF-16 units of the UTF-8 in p[0..n): one for each byte that begins a code point, two for
// one of four bytes.
inline qsizetype utf16Units(const uchar *p, qsizetype n)
{
    qsizetype units = 0;
    qsizetype i = 0;
#if defined(__SSE2__)
    // As signed bytes, continuations are those below -64 (0xC0), leads of four bytes those from -16
    // (0xF0) to -1.
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const __m128i continuation = _mm_cmplt_epi8(v, _mm_set1_epi8(-64));
        const __m128i four =
            _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-17)), _mm_cmplt_epi8(v, _mm_setzero_si128()));
        units += 16 - __builtin_popcount(unsigned(_mm_movemask_epi8(continuation))) +
                 __builtin_popcount(unsigned(_mm_movemask_epi8(four)));
    }
#endif
    for (; i < n; ++i)
        units += ((p[i] & 0xC0) != 0x80) + (p[i] >= 0xF0);
    return units;
}

// Code points of which no two share a user-perceived character, told by their first byte: ASCII
// other than the line feed (which joins a carriage return), U+00C0–U+02FF and U+4000–U+9FFF. None
// of them joins what stands before it (only a prepended mark may join it, from before), and none
// is a pictograph that a joiner could bind to another.
inline bool startsCharacter(uchar b)
{
    return (b < 0x80 && b != '\n') || (b >= 0xC3 && b <= 0xCB) || (b >= 0xE4 && b <= 0xE9);
}

// The bytes of p[0..16) that startsCharacter() accepts, as bits.
inline unsigned startsIn16(const uchar *p)
{
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const auto within = [&v](char first, char span) {
        return _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(v, _mm_set1_epi8(first)), _mm_set1_epi8(span)),
                              _mm_setzero_si128());
    };
    const __m128i ascii =
        _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpgt_epi8(v, _mm_set1_epi8(-1)));
    const __m128i starts = _mm_or_si128(ascii, _mm_or_si128(within(char(0xC3), 8), within(char(0xE4), 5)));
    return unsigned(_mm_movemask_epi8(starts));
#else
    unsigned bits = 0;
    for (int k = 0; k < 16; ++k)
        bits |= unsigned(startsCharacter(p[k])) << k;
    return bits;
#endif
}

} // namespace ByteScans

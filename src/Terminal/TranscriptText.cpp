#include "Terminal/TranscriptText.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace TranscriptText {

namespace {

constexpr char16_t esc = 0x1B;
constexpr char16_t bel = 0x07;
constexpr char16_t replacement = 0xFFFD;

// Code units that form a character on their own and never join a neighbour (no combining marks,
// joiners, prepended marks, regional indicators or Hangul jamo among them), apart from the
// carriage return + line feed pair handled by the callers. Terminal output is mostly these, so the
// boundary search that the transcript needs per chunk stays a plain loop; anything else takes
// QTextBoundaryFinder. tests check every listed code point against QTextBoundaryFinder.
inline bool isPlain(char16_t c)
{
    return c < 0x0300                      // ASCII, Latin-1, Latin extended, spacing modifiers
           || (c >= 0x2500 && c <= 0x259F) // box drawing and block elements of full-screen programs
           || (c >= 0x4E00 && c <= 0x9FFF); // CJK unified ideographs
}

// The finder looks at a slice; characters are rarely long, so a few units per character plus some
// room is almost always enough and the slice is widened when it is not.
qsizetype sliceFor(qsizetype characters) { return std::max<qsizetype>(characters * 4, 256); }

qsizetype finderEnd(QStringView text, qsizetype start, qsizetype count)
{
    const qsizetype n = text.size();
    qsizetype need = count;
    qsizetype length = std::min(n - start, sliceFor(need));
    while (true) {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data() + start, length);
        const bool reachesEnd = start + length == n;
        qsizetype got = 0;
        qsizetype last = 0;
        while (got < need) {
            const qsizetype p = finder.toNextBoundary();
            if (p < 0 || (p == length && !reachesEnd)) // a slice end may cut a character
                break;
            last = p;
            ++got;
        }
        if (got == need || reachesEnd)
            return start + last;
        start += last;
        need -= got;
        length = std::min(n - start, length * 2);
    }
}

qsizetype finderStart(QStringView text, qsizetype end, qsizetype count)
{
    qsizetype need = count;
    qsizetype length = std::min(end, sliceFor(need));
    while (true) {
        const qsizetype start = end - length;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data() + start, length);
        finder.toEnd();
        qsizetype got = 0;
        qsizetype last = length;
        while (got < need) {
            const qsizetype p = finder.toPreviousBoundary();
            if (p < 0 || (p == 0 && start > 0)) // the slice start is no boundary of the whole text
                break;
            last = p;
            ++got;
        }
        if (got == need || start == 0)
            return start + last;
        end = start + last;
        need -= got;
        length = std::min(end, length * 2);
    }
}

// Length of the well-formed UTF-8 sequence at p[i] (a byte of 0x80 or above) with its code point
// in `cp`; when ill-formed, minus the length of what becomes one U+FFFD: the longest prefix that
// could have begun a valid sequence, or the stray byte (well-formed sequences after Unicode table 3-7).
int sequenceAt(const uchar *p, qsizetype i, qsizetype n, char32_t &cp)
{
    const uchar b = p[i];
    int length = 0;
    uchar low = 0x80;
    uchar high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        cp = b & 0x0F;
        if (b == 0xE0)
            low = 0xA0;
        else if (b == 0xED)
            high = 0x9F; // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        cp = b & 0x07;
        if (b == 0xF0)
            low = 0x90;
        else if (b == 0xF4)
            high = 0x8F;
    } else {
        return -1;
    }
    for (int k = 1; k < length; ++k) {
        const qsizetype j = i + k;
        if (j >= n || p[j] < (k == 1 ? low : 0x80) || p[j] > (k == 1 ? high : 0xBF))
            return -k;
        cp = (cp << 6) | (p[j] & 0x3F);
    }
    return length;
}

// End of the run from p[i] that is kept as it is: up to the next ESC, CR or non-ASCII byte.
// Output is mostly short runs between escape sequences, and the scans of this and of
// `csiFinal` are what stripping costs, so they look at 16 bytes at a time where they can.
qsizetype plainRunEnd(const uchar *p, qsizetype i, qsizetype n)
{
#if defined(__SSE2__)
    const __m128i escape = _mm_set1_epi8(0x1B);
    const __m128i carriageReturn = _mm_set1_epi8('\r');
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        // The top bit of v itself marks the non-ASCII bytes.
        const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, escape), _mm_cmpeq_epi8(v, carriageReturn)), v);
        if (const int mask = _mm_movemask_epi8(hits))
            return i + __builtin_ctz(unsigned(mask));
    }
#endif
    while (i < n && p[i] != esc && p[i] != '\r' && p[i] < 0x80)
        ++i;
    return i;
}

// Index of the first CSI final byte (0x40–0x7E) from p[i] on, or n.
qsizetype csiFinal(const uchar *p, qsizetype i, qsizetype n)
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

} // namespace

QString decodeUtf8(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const qsizetype n = bytes.size();
    // Every byte yields at most one UTF-16 unit (a four-byte sequence yields two).
    QString out(n, Qt::Uninitialized);
    auto *const begin = reinterpret_cast<char16_t *>(out.data());
    char16_t *o = begin;
    qsizetype i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            *o++ = p[i++];
            continue;
        }
        char32_t cp = 0;
        const int length = sequenceAt(p, i, n, cp);
        if (length < 0) {
            *o++ = replacement;
            i -= length;
        } else if (cp > 0xFFFF) {
            *o++ = char16_t(0xD800 + ((cp - 0x10000) >> 10));
            *o++ = char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
            i += length;
        } else {
            *o++ = char16_t(cp);
            i += length;
        }
    }
    out.truncate(o - begin);
    return out;
}

PlainChunk plainText(QByteArrayView bytes)
{
    // Everything the stripping looks at is ASCII, and an ill-formed UTF-8 sequence never swallows
    // an ASCII byte, so the bytes can be stripped first and non-ASCII runs decoded where they stay.
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const qsizetype n = bytes.size();
    PlainChunk chunk;
    // Kept bytes are copied one for one, so the input's size is enough until a replacement
    // character (three bytes for at least one) needs more. Sizing for that case up front would
    // make every chunk a large allocation.
    chunk.utf8.resize(n + 64);
    auto *begin = reinterpret_cast<uchar *>(chunk.utf8.data());
    uchar *o = begin;
    bool ascii = true;
    qsizetype i = 0;
    while (i < n) {
        const qsizetype runEnd = plainRunEnd(p, i, n);
        std::memcpy(o, p + i, std::size_t(runEnd - i));
        o += runEnd - i;
        i = runEnd;
        if (i == n)
            break;
        const uchar b = p[i];
        if (b == esc) {
            if (i + 1 == n)
                break;
            const uchar kind = p[i + 1];
            qsizetype j = i + 2;
            if (kind == '[') {
                j = csiFinal(p, j, n);
                i = j < n ? j + 1 : n;
            } else if (kind == ']') {
                // Ends at BEL or at the ESC of ESC \ (the backslash then stays as text).
                while (j < n && p[j] != bel && p[j] != esc)
                    ++j;
                i = j < n ? j + 1 : n;
            } else {
                ++i; // any other escape goes alone; what follows it is text again
            }
        } else if (b == '\r') {
            // Kept only as the first half of a CR LF pair inside this chunk.
            if (i + 1 < n && p[i + 1] == '\n') {
                *o++ = '\r';
                *o++ = '\n';
                ++i;
            }
            ++i;
        } else {
            char32_t cp = 0;
            const int length = sequenceAt(p, i, n, cp);
            ascii = false;
            if (length < 0) {
                const qsizetype written = o - begin;
                const qsizetype need = written + 3 + (n - i);
                if (need > chunk.utf8.size()) {
                    chunk.utf8.resize(need + n / 2 + 64);
                    begin = reinterpret_cast<uchar *>(chunk.utf8.data());
                    o = begin + written;
                }
                *o++ = 0xEF;
                *o++ = 0xBF;
                *o++ = 0xBD;
                i -= length;
            } else {
                o = std::copy(p + i, p + i + length, o);
                i += length;
            }
        }
    }
    chunk.utf8.truncate(o - begin);
    chunk.text = ascii ? QString::fromLatin1(chunk.utf8) : QString::fromUtf8(chunk.utf8);
    return chunk;
}

QString stripANSI(QStringView text)
{
    const char16_t *s = text.utf16();
    const qsizetype n = text.size();
    QString out(n, Qt::Uninitialized);
    auto *const begin = reinterpret_cast<char16_t *>(out.data());
    char16_t *o = begin;
    qsizetype i = 0;
    while (i < n) {
        const char16_t c = s[i];
        if (c == esc) {
            if (i + 1 >= n)
                break;
            const char16_t kind = s[i + 1];
            if (kind == u'[') {
                qsizetype j = i + 2;
                while (j < n && (s[j] < 0x40 || s[j] > 0x7E))
                    ++j;
                i = j < n ? j + 1 : n;
            } else if (kind == u']') {
                // Ends at BEL or at the ESC of ESC \ (the backslash then stays as text).
                qsizetype j = i + 2;
                while (j < n && s[j] != bel && s[j] != esc)
                    ++j;
                i = j < n ? j + 1 : n;
            } else {
                ++i;
            }
            continue;
        }
        if (c == u'\r') {
            if (i + 1 < n && s[i + 1] == u'\n') {
                *o++ = u'\r';
                *o++ = u'\n';
                i += 2;
            } else {
                ++i;
            }
            continue;
        }
        *o++ = c;
        ++i;
    }
    out.truncate(o - begin);
    return out;
}

qsizetype characterCount(QStringView text)
{
    const qsizetype n = text.size();
    qsizetype count = 0;
    qsizetype i = 0;
    while (i < n) {
        const char16_t c = text[i].unicode();
        if (!isPlain(c))
            break;
        qsizetype next = i + 1;
        if (c == u'\r' && next < n && text[next] == u'\n')
            ++next;
        if (next < n && !isPlain(text[next].unicode()))
            break;
        i = next;
        ++count;
    }
    if (i < n) {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data() + i, n - i);
        while (finder.toNextBoundary() > 0)
            ++count;
    }
    return count;
}

qsizetype firstCharactersEnd(QStringView text, qsizetype count)
{
    const qsizetype n = text.size();
    qsizetype got = 0;
    qsizetype i = 0;
    while (got < count && i < n) {
        const char16_t c = text[i].unicode();
        if (!isPlain(c))
            return finderEnd(text, i, count - got);
        qsizetype next = i + 1;
        if (c == u'\r' && next < n && text[next] == u'\n')
            ++next;
        if (next < n && !isPlain(text[next].unicode()))
            return finderEnd(text, i, count - got);
        i = next;
        ++got;
    }
    return i;
}

qsizetype lastCharactersStart(QStringView text, qsizetype count)
{
    qsizetype got = 0;
    qsizetype i = text.size();
    while (got < count && i > 0) {
        const char16_t c = text[i - 1].unicode();
        if (!isPlain(c))
            return finderStart(text, i, count - got);
        qsizetype previous = i - 1;
        if (c == u'\n' && previous > 0 && text[previous - 1] == u'\r')
            --previous;
        if (previous > 0 && !isPlain(text[previous - 1].unicode()))
            return finderStart(text, i, count - got);
        i = previous;
        ++got;
    }
    return i;
}

qsizetype appendedCharacters(QStringView before, QStringView after)
{
    if (before.isEmpty() || after.isEmpty())
        return characterCount(after);
    const char16_t last = before.back().unicode();
    const char16_t first = after.front().unicode();
    if (isPlain(last) && isPlain(first))
        return characterCount(after) - (last == u'\r' && first == u'\n' ? 1 : 0);
    // Counted together with the end of `before`, so that joiners and flag halves see what they
    // join. A character longer than this context is beyond any real output.
    constexpr qsizetype reach = 32;
    qsizetype start = std::max<qsizetype>(0, before.size() - reach);
    if (start > 0 && before[start].isLowSurrogate())
        ++start;
    const QStringView context = before.sliced(start);
    QString joined;
    joined.reserve(context.size() + after.size());
    joined.append(context);
    joined.append(after);
    return characterCount(joined) - characterCount(context);
}

} // namespace TranscriptText

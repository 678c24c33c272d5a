#include "Terminal/TranscriptText.h"

#include "Terminal/Engine/ByteScans.h"
#include "Terminal/Engine/Utf8Characters.h"

#include <QTextBoundaryFinder>
#include <QVarLengthArray>

#include <algorithm>
#include <cstring>
#include <span>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace TranscriptText {

namespace {

constexpr char16_t esc = 0x1B;
constexpr char16_t bel = 0x07;
constexpr char16_t replacement = 0xFFFD;

// At most this many intermediate bytes make an escape sequence (real ones have up to two): a read
// cut inside one holds it whole for the next read, so the bound keeps what is held small.
constexpr qsizetype maxIntermediates = 3;

// Past an escape sequence other than CSI and OSC (ECMA-35: intermediate bytes, then one final
// byte), whose first byte after ESC is at `i`: a character-set selection such as fish's "ESC ( B"
// leaves nothing behind. ESC before anything else, or before more intermediate bytes than a
// sequence has, goes alone, and what follows is text again; a sequence that the text cuts off goes
// to its end.
template <typename Unit> qsizetype escapeEnd(const Unit *text, qsizetype i, qsizetype n)
{
    qsizetype j = i;
    while (j < n && text[j] >= 0x20 && text[j] <= 0x2F) {
        if (j - i == maxIntermediates)
            return i;
        ++j;
    }
    if (j == n)
        return n;
    return text[j] >= 0x30 && text[j] <= 0x7E ? j + 1 : i;
}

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

// Combining diacritical marks: they always join the character before them, unless that is a
// control.
inline bool isMark(char16_t c) { return c >= 0x0300 && c <= 0x036F; }

// The plain units that are controls to the rules: nothing joins them.
inline bool isPlainControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD; }

// Pictographs of the emoji blocks that form a character on their own like plain units, apart from
// marks and skin tones after them: regional indicators (which pair up) and the skin tones
// themselves (which join what is before them) are not among them.
inline bool isSimplePictograph(char32_t c)
{
    return c >= 0x1F000 && c <= 0x1FAFF && !(c >= 0x1F1E6 && c <= 0x1F1FF) && !(c >= 0x1F3FB && c <= 0x1F3FF);
}

inline bool isSkinTone(char32_t c) { return c >= 0x1F3FB && c <= 0x1F3FF; }

// The code point of the surrogate pair that ends just before `at` (or starts at `at`), 0 if none.
inline char32_t pairBefore(QStringView text, qsizetype at)
{
    if (at < 2 || !text[at - 1].isLowSurrogate() || !text[at - 2].isHighSurrogate())
        return 0;
    return QChar::surrogateToUcs4(text[at - 2], text[at - 1]);
}

inline char32_t pairAt(QStringView text, qsizetype at)
{
    if (at + 1 >= text.size() || !text[at].isHighSurrogate() || !text[at + 1].isLowSurrogate())
        return 0;
    return QChar::surrogateToUcs4(text[at], text[at + 1]);
}

// Whether a position is a character boundary whatever surrounds it beyond its two neighbours:
// either end of the text, either side of a line break (CR LF counting as one), between two plain
// units or simple pictographs, after a mark before one of them. Certainly none: inside a surrogate
// pair or CR LF, before a mark or a skin tone that follows such a character (not a control).
// Anything else is not known from the neighbours alone. Only the stretches between two certain
// boundaries that hold an unknown position need QTextBoundaryFinder, and only they are handed to
// it: its cost grows with the length it is given, and the rules never look across a certain
// boundary (regional indicators, joiners and prepended marks are in none of the sets above, so
// whatever pairs with them lies inside the stretch). Line breaks never reach the finder: Qt 6.4's
// splits CR LF in text that holds an Indic script.
enum class Break { Yes, No, Unknown };

inline Break breakAt(QStringView text, qsizetype at)
{
    if (at <= 0 || at >= text.size())
        return Break::Yes;
    const char16_t before = text[at - 1].unicode();
    const char16_t after = text[at].unicode();
    if (before == u'\r' || before == u'\n' || after == u'\r' || after == u'\n')
        return before == u'\r' && after == u'\n' ? Break::No : Break::Yes;
    const bool plainBefore = isPlain(before);
    const bool plainAfter = isPlain(after);
    if (plainBefore && plainAfter)
        return Break::Yes;
    if (QChar::isHighSurrogate(before) && QChar::isLowSurrogate(after))
        return Break::No;
    // What stands before: a plain unit, a mark or a simple pictograph, and whether it is a control.
    const bool simpleBefore = plainBefore || isMark(before) || isSimplePictograph(pairBefore(text, at));
    if (!simpleBefore)
        return Break::Unknown;
    const char32_t pictograph = pairAt(text, at);
    if (isMark(after) || isSkinTone(pictograph))
        return plainBefore && isPlainControl(before) ? Break::Yes : Break::No;
    if (plainAfter || isSimplePictograph(pictograph))
        return Break::Yes;
    return Break::Unknown;
}

// The character boundaries inside text[start, end), both ends being certain boundaries, as
// positions of the whole text, start included and end left out.
// Stretches are mostly one cluster with its neighbours: the positions stay off the heap.
using Boundaries = QVarLengthArray<qsizetype, 32>;

Boundaries boundariesBetween(QStringView text, qsizetype start, qsizetype end)
{
    Boundaries positions;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data() + start, end - start);
    for (qsizetype p = 0; p >= 0 && p < end - start; p = finder.toNextBoundary()) {
        // Qt 6.4's finder breaks between the two halves of a surrogate pair in a stretch that
        // holds an Indic script (an emoji before Devanagari letters): never a boundary.
        if (p > 0 && text[start + p - 1].isHighSurrogate() && text[start + p].isLowSurrogate())
            continue;
        positions.append(start + p);
    }
    return positions;
}

// Between two plain units other than CR LF lies a certain boundary (see breakAt), so a run of
// them is counted unit by unit without asking anything else.
inline bool plainPair(QChar before, QChar after)
{
    return isPlain(before.unicode()) && isPlain(after.unicode()) && !(before == u'\r' && after == u'\n');
}

// The next certain boundary after `at`, and the one before it; `unknown` tells whether a position
// in between is not known (else the stretch is exactly one character).
qsizetype nextCertain(QStringView text, qsizetype at, bool &unknown)
{
    unknown = false;
    Break found;
    do {
        ++at;
        found = breakAt(text, at);
        unknown |= found == Break::Unknown;
    } while (found != Break::Yes);
    return at;
}

qsizetype previousCertain(QStringView text, qsizetype at, bool &unknown)
{
    unknown = false;
    Break found;
    do {
        --at;
        found = breakAt(text, at);
        unknown |= found == Break::Unknown;
    } while (found != Break::Yes);
    return at;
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

constexpr auto characterLeads = Utf8Characters::leads(true);

// Writes `cp` to `t` as UTF-16: always as a surrogate pair's two units, of which the second is
// dropped again for a character in one unit, so that the kind of character decides no branch.
// There must be room for two units (a character of two bytes or more leaves it: every byte
// yields at most one unit).
inline void putUnits(char32_t cp, char16_t *&t)
{
    const bool pair = cp > 0xFFFF;
    t[0] = pair ? char16_t(0xD800 + ((cp - 0x10000) >> 10)) : char16_t(cp);
    t[1] = char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
    t += 1 + int(pair);
}

// Where a stretch of text in other scripts that starts at p[i] ends, decoded to `t` on the way
// (when there is one): well-formed characters with single ASCII bytes other than ESC and CR
// between them, up to a run of ASCII, an escape, a carriage return or anything the general decoder
// must look at. The bytes themselves stay as they are in the UTF-8. Without text to write, whole
// blocks are checked first.
template <bool withText> qsizetype otherScriptEnd(const uchar *p, qsizetype i, qsizetype n, char16_t *&t)
{
    if constexpr (!withText)
        i += qsizetype(Utf8Characters::wellFormedBlocks(p + i, std::size_t(n - i), {esc, '\r', true}));
    while (i + 4 <= n) {
        const uchar c = p[i];
        const bool single = (c < 0x80) & (c != esc) & (c != '\r') & (p[i + 1] >= 0x80);
        const unsigned length = Utf8Characters::lengthAt(p + i, characterLeads) | unsigned(single);
        if (length == 0)
            return i;
        if constexpr (withText)
            putUnits(single ? char32_t(c) : Utf8Characters::decode(p + i, length), t);
        i += length;
    }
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
    qsizetype badEnd = -1; // just after the last ill-formed part
    while (i < n) {
        if (p[i] < 0x80) {
            *o++ = p[i++];
            continue;
        }
        // The well-formed characters without a branch for their kind (see otherScriptEnd).
        if (const unsigned length = i + 4 <= n ? Utf8Characters::lengthAt(p + i, characterLeads) : 0) {
            putUnits(Utf8Characters::decode(p + i, length), o);
            i += length;
            continue;
        }
        char32_t cp = 0;
        const int length = sequenceAt(p, i, n, cp);
        if (length < 0) {
            if (i != badEnd)
                *o++ = replacement;
            i -= length;
            badEnd = i;
        } else {
            putUnits(cp, o);
            i += length;
        }
    }
    out.truncate(o - begin);
    return out;
}

namespace {

template <bool withText> PlainChunk plainChunk(QByteArrayView bytes, QByteArray *held)
{
    // Everything the stripping looks at is ASCII, and an ill-formed UTF-8 sequence never swallows
    // an ASCII byte, so the bytes can be stripped first and non-ASCII runs decoded where they stay.
    // The text is written beside the UTF-8 in the same pass, so nothing is decoded twice.
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const qsizetype n = bytes.size();
    PlainChunk chunk;
    // Kept bytes are copied one for one, so the input's size is enough until a replacement
    // character (three bytes for at least one) needs more. Sizing for that case up front would
    // make every chunk a large allocation. Every byte yields at most one UTF-16 unit.
    chunk.utf8.resize(n + 64);
    if constexpr (withText)
        chunk.text.resize(n);
    auto *begin = reinterpret_cast<uchar *>(chunk.utf8.data());
    uchar *o = begin;
    auto *const textBegin = reinterpret_cast<char16_t *>(chunk.text.data());
    char16_t *t = textBegin;
    qsizetype i = 0;
    qsizetype badEnd = -1; // just after the last ill-formed part
    while (i < n) {
        const qsizetype runEnd = ByteScans::plainRunEnd(p, i, n);
        const qsizetype run = runEnd - i;
        std::memcpy(o, p + i, std::size_t(run));
        if constexpr (withText) {
            for (qsizetype k = 0; k < run; ++k)
                t[k] = p[i + k];
        }
        o += run;
        t += run;
        i = runEnd;
        if (i == n)
            break;
        const uchar b = p[i];
        if (b == esc) {
            if (i + 1 == n) {
                if (held)
                    *held = QByteArray(1, char(esc));
                break;
            }
            const uchar kind = p[i + 1];
            qsizetype j = i + 2;
            if (kind == '[' || kind == ']') {
                if (kind == '[') {
                    j = ByteScans::csiFinal(p, j, n);
                } else {
                    // Ends at BEL or at the ESC of ESC \ (the backslash then stays as text).
                    while (j < n && p[j] != bel && p[j] != esc)
                        ++j;
                }
                // Where an unfinished one ends depends only on what follows, so its introducer
                // stands for it, however long it is.
                if (j == n && held) {
                    *held = QByteArray(reinterpret_cast<const char *>(p + i), 2);
                    break;
                }
                i = j < n ? j + 1 : n;
            } else {
                const qsizetype start = i;
                i = escapeEnd(p, i + 1, n);
                // Cut before its final byte (ESC ( of a character-set choice): it waits for that
                // byte, as a CSI waits.
                if (i == n && held && p[n - 1] >= 0x20 && p[n - 1] <= 0x2F) {
                    *held = QByteArray(reinterpret_cast<const char *>(p + start), n - start);
                    break;
                }
            }
        } else if (b == '\r') {
            if (i + 1 == n && held) {
                *held = QByteArray(1, '\r');
                break;
            }
            // Kept only as the first half of a CR LF pair.
            if (i + 1 < n && p[i + 1] == '\n') {
                *o++ = '\r';
                *o++ = '\n';
                if constexpr (withText) {
                    *t++ = u'\r';
                    *t++ = u'\n';
                }
                ++i;
            }
            ++i;
        } else {
            // Text in other scripts: its bytes are kept as they are, in one copy.
            if (const qsizetype end = otherScriptEnd<withText>(p, i, n, t); end > i) {
                std::memcpy(o, p + i, std::size_t(end - i));
                o += end - i;
                i = end;
                continue;
            }
            char32_t cp = 0;
            const int length = sequenceAt(p, i, n, cp);
            // The start of a character that only the chunk's end cut: the caller keeps it for the
            // next chunk (sequenceAt stops short of the end only at a byte that cannot follow).
            // Should it stay ill-formed, it joins a run of ill-formed parts right before it.
            if (held && length < 0 && i - length == n && p[i] >= 0xC2 && p[i] <= 0xF4) {
                *held = QByteArray(reinterpret_cast<const char *>(p + i), n - i);
                if (badEnd == i) {
                    held->prepend(char(0xFF));
                    o -= 3;
                    if constexpr (withText)
                        --t;
                }
                break;
            }
            if (length < 0 && i == badEnd) {
                i -= length; // the run goes on: still the one mark
                badEnd = i;
            } else if (length < 0) {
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
                if constexpr (withText)
                    *t++ = replacement;
                i -= length;
                badEnd = i;
            } else {
                o = std::copy(p + i, p + i + length, o);
                if constexpr (withText)
                    putUnits(cp, t);
                i += length;
            }
        }
    }
    // A run of ill-formed parts up to the end may go on in the next chunk: its U+FFFD, the last
    // thing written, comes with the next chunk.
    if (held && held->isEmpty() && badEnd == n) {
        *held = QByteArray(1, char(0xFF));
        o -= 3;
        if constexpr (withText)
            --t;
    }
    chunk.utf8.truncate(o - begin);
    if constexpr (withText)
        chunk.text.truncate(t - textBegin);
    return chunk;
}

} // namespace

PlainChunk plainText(QByteArrayView bytes, QByteArray *held)
{
    if (held)
        held->clear();
    return plainChunk<true>(bytes, held);
}

QByteArray plainUtf8(QByteArrayView bytes, QByteArray *held)
{
    if (held)
        held->clear();
    return plainChunk<false>(bytes, held).utf8;
}

QByteArray PlainReader::read(const QByteArray &bytes)
{
    const QByteArray joined = m_held.isEmpty() ? bytes : m_held + bytes;
    return plainUtf8(joined, &m_held);
}

QByteArray PlainReader::finish()
{
    return plainUtf8(std::exchange(m_held, {}));
}

QByteArray plainUtf8(const QByteArray &bytes, QByteArray *held)
{
    if (held)
        held->clear();
    // ASCII runs are kept as they are, and so is a carriage return before a line feed: a chunk of
    // nothing else is its own plain text. Anything else takes the stripping pass.
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const qsizetype n = bytes.size();
    for (qsizetype i = ByteScans::plainRunEnd(p, 0, n); i < n; i = ByteScans::plainRunEnd(p, i + 2, n)) {
        if (p[i] != '\r' || i + 1 == n || p[i + 1] != '\n')
            return plainChunk<false>(bytes, held).utf8;
    }
    return bytes;
}

QUORVANE_POPCNT_CLONES qsizetype utf16Length(QByteArrayView utf8)
{
    return ByteScans::utf16Units(reinterpret_cast<const uchar *>(utf8.data()), utf8.size());
}

QUORVANE_POPCNT_CLONES qsizetype charactersAtLeast(QByteArrayView utf8, qsizetype enough)
{
    const auto *p = reinterpret_cast<const uchar *>(utf8.data());
    const qsizetype n = utf8.size();
    qsizetype count = 0;
    qsizetype i = 0;
    for (; i + 16 <= n && count < enough; i += 16)
        count += __builtin_popcount(ByteScans::startsIn16(p + i));
    for (; i < n && count < enough; ++i)
        count += ByteScans::startsCharacter(p[i]);
    return std::min(count, enough);
}

QUORVANE_POPCNT_CLONES qsizetype startOfLastCharactersAtLeast(QByteArrayView utf8, qsizetype count)
{
    if (count <= 0)
        return utf8.size();
    const auto *p = reinterpret_cast<const uchar *>(utf8.data());
    qsizetype i = utf8.size();
    qsizetype found = 0;
    for (; i >= 16; i -= 16) {
        unsigned bits = ByteScans::startsIn16(p + i - 16);
        const int here = __builtin_popcount(bits);
        if (found + here < count) {
            found += here;
            continue;
        }
        // The one that makes `count` is among these: from the highest bit down.
        while (true) {
            const int top = 31 - __builtin_clz(bits);
            if (++found == count)
                return i - 16 + top;
            bits &= ~(1u << top);
        }
    }
    while (i > 0) {
        --i;
        if (ByteScans::startsCharacter(p[i]) && ++found >= count)
            return i;
    }
    return -1;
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
                i = escapeEnd(s, i + 1, n);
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
        const qsizetype runStart = i;
        while (i + 1 < n && plainPair(text[i], text[i + 1]))
            ++i;
        count += i - runStart;
        bool unknown;
        const qsizetype next = nextCertain(text, i, unknown);
        // A stretch without an unknown position is one character.
        if (!unknown)
            ++count;
        else
            count += boundariesBetween(text, i, next).size();
        i = next;
    }
    return count;
}

qsizetype firstCharactersEnd(QStringView text, qsizetype count)
{
    const qsizetype n = text.size();
    qsizetype got = 0;
    qsizetype i = 0;
    while (got < count && i < n) {
        while (got < count && i + 1 < n && plainPair(text[i], text[i + 1])) {
            ++i;
            ++got;
        }
        if (got == count)
            break;
        bool unknown;
        const qsizetype next = nextCertain(text, i, unknown);
        if (!unknown) {
            ++got;
            i = next;
            continue;
        }
        const Boundaries starts = boundariesBetween(text, i, next);
        if (got + starts.size() > count)
            return starts[count - got];
        got += starts.size();
        i = next;
    }
    return i;
}

qsizetype lastCharactersStart(QStringView text, qsizetype count)
{
    qsizetype start = 0;
    lastCharactersStarts(text, {&count, 1}, {&start, 1});
    return start;
}

namespace {

// How many units before `end` (at most `limit`) stand in a run where every neighbouring pair is
// plain (see plainPair): the loop below steps over them eight at a time where it can, since plain
// text is nearly all a transcript holds.
inline qsizetype plainStepsBack(const char16_t *text, qsizetype end, qsizetype limit)
{
    qsizetype steps = 0;
#if defined(__SSE2__)
    const __m128i lastPlain = _mm_set1_epi16(0x02FF);
    const __m128i lineFeed = _mm_set1_epi16(u'\n');
    // The eight pairs (end-9, end-8) .. (end-2, end-1): their nine units below U+0300, and no line
    // feed as the later unit of a pair (so no CR LF).
    while (steps + 8 <= limit && end - steps >= 9) {
        const char16_t *at = text + end - steps - 8;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        const __m128i plain = _mm_cmpeq_epi16(_mm_subs_epu16(v, lastPlain), _mm_setzero_si128());
        if (_mm_movemask_epi8(_mm_andnot_si128(_mm_cmpeq_epi16(v, lineFeed), plain)) != 0xFFFF || at[-1] >= 0x0300)
            break;
        steps += 8;
    }
#endif
    while (steps < limit && end - steps > 1 && plainPair(QChar(text[end - steps - 2]), QChar(text[end - steps - 1])))
        ++steps;
    return steps;
}

// The start of the character that ends at the certain boundary `end` when it is one of the two
// common clusters of output in other scripts and what stands before it makes its start certain (see
// breakAt): a simple pictograph, or a plain unit other than a control with its combining marks.
// -1 for anything else.
inline qsizetype commonCharacterBefore(QStringView text, qsizetype end)
{
    const char16_t last = text[end - 1].unicode();
    qsizetype start = -1;
    if (QChar::isLowSurrogate(last)) {
        if (!isSimplePictograph(pairBefore(text, end)))
            return -1;
        start = end - 2;
    } else if (isMark(last)) {
        qsizetype base = end - 1;
        while (base > 0 && isMark(text[base - 1].unicode()))
            --base;
        if (base == 0 || !isPlain(text[base - 1].unicode()) || isPlainControl(text[base - 1].unicode()))
            return -1;
        start = base - 1;
    } else {
        return -1;
    }
    if (start == 0)
        return start;
    const char16_t before = text[start - 1].unicode();
    return isPlain(before) ? start : -1;
}

} // namespace

void lastCharactersStarts(QStringView text, std::span<const qsizetype> counts, std::span<qsizetype> starts)
{
    const char16_t *units = text.utf16();
    std::size_t next = 0; // the first count not reached yet
    qsizetype got = 0;
    qsizetype i = text.size();
    auto reached = [&] {
        while (next < counts.size() && got >= counts[next])
            starts[next++] = i;
        return next == counts.size();
    };
    if (reached())
        return;
    while (i > 0) {
        const qsizetype steps = plainStepsBack(units, i, counts[next] - got);
        i -= steps;
        got += steps;
        if (reached())
            return;
        if (const qsizetype start = commonCharacterBefore(text, i); start >= 0) {
            ++got;
            i = start;
            if (reached())
                return;
            continue;
        }
        bool unknown;
        const qsizetype previous = previousCertain(text, i, unknown);
        if (!unknown) {
            ++got;
            i = previous;
            if (reached())
                return;
            continue;
        }
        const Boundaries found = boundariesBetween(text, previous, i);
        while (next < counts.size() && got + found.size() >= counts[next]) {
            starts[next] = found[found.size() - (counts[next] - got)];
            ++next;
        }
        if (next == counts.size())
            return;
        got += found.size();
        i = previous;
    }
    while (next < counts.size())
        starts[next++] = 0;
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

#include "Terminal/TranscriptScan.h"

#include "Services/TextBlanks.h"

#include <QRegularExpression>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace TranscriptScan {

namespace {

const QRegularExpression &pathPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"((?:Update|Read|Write|Edit|MultiEdit|Create|Search)\(([^)\n]{1,200})\))"));
    return pattern;
}

// The line-range suffix Claude Code puts after a path ("…, lines 1-20").
const QRegularExpression &rangeSuffix()
{
    static const QRegularExpression pattern(QStringLiteral(R"(\s*,?\s*lines?\s.*$)"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

} // namespace

bool mentionsClaude(QStringView text)
{
    return text.contains(u"claude code", Qt::CaseInsensitive) ||
           text.contains(u"esc to interrupt", Qt::CaseInsensitive) || text.contains(u'\u273B');
}

namespace {

// Whether `text` holds `needle` (two bytes or more), where `ignoringCase` also in any case of its
// ASCII letters (the needle's being lower case). A character beyond ASCII has no ASCII byte in
// UTF-8, so bytes compare as they are. The places where the first two bytes match are found 16 at
// a time.
bool containsBytes(QByteArrayView text, QByteArrayView needle, bool ignoringCase)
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

} // namespace

bool mentionsClaude(QByteArrayView utf8)
{
    return containsBytes(utf8, "claude code", true) || containsBytes(utf8, "esc to interrupt", true) ||
           containsBytes(utf8, "\xE2\x9C\xBB", false);
}

bool showsBusy(QStringView tail) { return tail.contains(u"esc to interrupt", Qt::CaseInsensitive); }

QStringList recentPaths(QStringView window)
{
    const QRegularExpression &pattern = pathPattern();
    if (!pattern.isValid())
        return {};
    QStringList found;
    QRegularExpressionMatchIterator it = pattern.globalMatch(window);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (!match.hasCaptured(1))
            continue;
        QString path = TextBlanks::trim(match.capturedView(1)).toString();
        const QRegularExpressionMatch range = rangeSuffix().match(path);
        if (range.hasMatch())
            path.remove(range.capturedStart(), range.capturedLength());
        path = TextBlanks::trim(path).toString();
        if (!path.isEmpty() && !found.contains(path))
            found.append(path);
    }
    std::reverse(found.begin(), found.end());
    if (found.size() > 8)
        found.resize(8);
    return found;
}

} // namespace TranscriptScan

/*
 * Recognises Claude Code's traces in terminal text by fixed markers and regular expressions. The
 * functions keep no state between calls apart from two patterns, each built on first use.
 */
#include "Terminal/TranscriptScan.h"

#include "Services/TextBlanks.h"
#include "Terminal/Engine/ByteScans.h"

#include <QRegularExpression>

namespace TranscriptScan {

namespace {

const QRegularExpression &pathPattern()
{
    // The argument must close on its own line within 200 characters, otherwise the call is not
    // matched.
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

bool mentionsClaude(QByteArrayView utf8)
{
    // These three bytes are U+273B in UTF-8, so both overloads look for the same glyph.
    return ByteScans::containsBytes(utf8, "claude code", true) ||
           ByteScans::containsBytes(utf8, "esc to interrupt", true) ||
           ByteScans::containsBytes(utf8, "\xE2\x9C\xBB", false);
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
        // A repeat keeps its first position: a, b, a ends up as b, a.
        if (!path.isEmpty() && !found.contains(path))
            found.append(path);
    }
    std::reverse(found.begin(), found.end());
    // Cut only after reversing, so the oldest go: of p1 to p10, p10 down to p3 remain.
    if (found.size() > 8)
        found.resize(8);
    return found;
}

} // namespace TranscriptScan

/*
 * Turns the finished diff command's output, exit status and error text into one GitDiffResult.
 * result() judges the exit status first, then cuts the output at a marker line: parse() sorts the
 * lines before it into kinds, and untrackedPaths() splits what follows into paths. The functions
 * share no state, and the text they return is copied out of the views they read.
 */
#include "Terminal/GitDiffService.h"

#include <array>

// The reading of the diff command's output, apart from the connection that runs it.

namespace {

// Where `marker` stands as a whole line of `text` (the first such line), or -1.
qsizetype wholeLine(QStringView text, QStringView marker)
{
    // The search moves on by one character after a miss, so a marker inside a longer line, such as
    // a diff line with "+" before it, is passed over.
    for (qsizetype at = text.indexOf(marker); at >= 0; at = text.indexOf(marker, at + 1)) {
        const qsizetype end = at + marker.size();
        const bool startsLine = at == 0 || text[at - 1] == u'\n';
        const bool endsLine = end == text.size() || text[end] == u'\n';
        if (startsLine && endsLine)
            return at;
    }
    return -1;
}

DiffHunkLine::Kind kindOf(QStringView line)
{
    // Tested before the single signs below, since "+++ b/x" and "--- a/x" would otherwise count as
    // an added and a removed line.
    static constexpr std::array<QStringView, 8> fileHeads = {
        u"diff --git", u"index ", u"--- ", u"+++ ", u"new file", u"deleted file", u"rename ", u"similarity ",
    };
    for (const QStringView head : fileHeads) {
        if (line.startsWith(head))
            return DiffHunkLine::Kind::file;
    }
    if (line.startsWith(u"@@"))
        return DiffHunkLine::Kind::hunk;
    if (line.startsWith(u'+'))
        return DiffHunkLine::Kind::add;
    if (line.startsWith(u'-'))
        return DiffHunkLine::Kind::remove;
    return DiffHunkLine::Kind::context;
}

bool isLineBreak(QChar ch)
{
    switch (ch.unicode()) {
    case u'\n':
    case u'\r':
    case u'\v':
    case u'\f':
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

QStringList untrackedPaths(QStringView text)
{
    QStringList paths;
    qsizetype start = 0;
    // Runs one step past the end so that a last path without a line break is still taken; the size
    // test must come first, as text[i] is not valid there. "\na\r\nb" gives "a" and "b": the empty
    // stretches are skipped.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || isLineBreak(text[i])) {
            if (i > start)
                paths.append(text.sliced(start, i - start).toString());
            start = i + 1;
        }
    }
    return paths;
}

} // namespace

GitDiffResult GitDiffResult::diff(QList<DiffHunkLine> lines, QStringList untracked)
{
    return {Kind::diff, std::move(lines), std::move(untracked), {}, {}};
}

GitDiffResult GitDiffResult::error(QString message)
{
    return {Kind::error, {}, {}, std::move(message), {}};
}

namespace GitDiffService {

QList<DiffHunkLine> parse(QStringView text)
{
    QList<DiffHunkLine> lines;
    for (const QStringView line : text.tokenize(u'\n')) {
        // A run of empty lines shrinks to one: "a\n\n\nb" gives "a", "", "b". A line holding a
        // single space is not empty and stays.
        if (line.isEmpty() && !lines.isEmpty() && lines.last().text.isEmpty())
            continue;
        lines.append(DiffHunkLine{kindOf(line), line.toString()});
    }
    // A final "\n" leaves an empty last token. Empty output thus ends as an empty list, which
    // result() relies on.
    while (!lines.isEmpty() && lines.last().text.isEmpty())
        lines.removeLast();
    return lines;
}

GitDiffResult result(QStringView output, int exitStatus, QStringView standardError, bool anyCandidate)
{
    if (exitStatus == noCommitStatus)
        return GitDiffResult::error(
            QStringLiteral("Das Repository hat noch keinen Commit – es gibt keinen Stand zum Vergleichen."));
    if (exitStatus == gitTooOldStatus)
        return GitDiffResult::error(
            QStringLiteral("Git auf dem Server ist zu alt: erst ab Version 2.31 lässt sich der Diff holen, ohne "
                           "dass Programme aus dem Repository mitlaufen."));
    if (exitStatus == gitNotFoundStatus)
        return GitDiffResult::error(QStringLiteral(
            "Git wurde auf dem Server nicht gefunden – gesucht wird nur in absoluten Ordnern des PATH, nie im "
            "Repository."));
    // The statuses with their own message must be handled before this general case.
    if (exitStatus != 0) {
        const QString why = standardError.trimmed().toString();
        return GitDiffResult::error(QStringLiteral("git diff fehlgeschlagen (exit %1)").arg(exitStatus) +
                                    (why.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + why));
    }
    const qsizetype marker = wholeLine(output, QString::fromLatin1(untrackedMarker));
    if (marker < 0 && wholeLine(output, QString::fromLatin1(noRepoMarker)) >= 0)
        return anyCandidate ? GitDiffResult::notARepo() : GitDiffResult::noLocation();
    const QStringView diffText = marker < 0 ? output : output.first(marker);
    // Subtracting 1 leaves out the marker's terminating NUL, so the slice begins at the line break
    // after the marker.
    const QStringList untracked =
        marker < 0 ? QStringList() : untrackedPaths(output.sliced(marker + qsizetype(sizeof(untrackedMarker) - 1)));
    QList<DiffHunkLine> lines = parse(diffText);
    // Untracked paths alone still make a diff result, with no lines.
    if (lines.isEmpty() && untracked.isEmpty())
        return GitDiffResult::clean();
    return GitDiffResult::diff(std::move(lines), untracked);
}

} // namespace GitDiffService

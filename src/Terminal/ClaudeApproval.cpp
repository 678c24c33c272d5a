#include "Terminal/ClaudeApproval.h"

#include <QChar>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <array>

namespace {

// Counted in characters as the user sees them (grapheme clusters), enough for a prompt with its
// preview box; bounding it keeps the parse cheap although it runs on every received chunk.
constexpr int windowCharacters = 3000;
// Above this Claude Code's own box is long gone off screen.
constexpr qsizetype maxPreviewLines = 40;

// The last `count` grapheme clusters of `text`, or all of it. A cluster spans at least one UTF-16
// unit, so a text no longer than `count` units needs no boundary search at all. Otherwise the search
// runs on a tail that begins right after a line feed: a cluster always ends at a line feed, and no
// rule looks back across one, so the tail's boundaries are the whole text's. Finding boundaries in
// all 16,000 characters of a transcript would cost several times the rest of the parse.
QStringView lastCharacters(QStringView text, int count)
{
    if (text.size() <= count)
        return text;
    qsizetype span = 2 * qsizetype(count);
    while (true) {
        qsizetype tailStart = 0;
        if (span < text.size()) {
            const qsizetype lineFeed = text.first(text.size() - span + 1).lastIndexOf(u'\n');
            tailStart = lineFeed < 0 ? 0 : lineFeed + 1;
        }
        const QStringView tail = text.sliced(tailStart);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, tail.data(), tail.size());
        finder.toEnd();
        qsizetype start = tail.size();
        int found = 0;
        while (found < count && start > 0) {
            const qsizetype previous = finder.toPreviousBoundary();
            if (previous < 0)
                break;
            start = previous;
            ++found;
        }
        if (found == count || tailStart == 0)
            return text.sliced(tailStart + start);
        span *= 2;
    }
}

// Space separators and tabs; line breaks are not trimmed.
bool isBlank(QChar ch)
{
    return ch == u'\t' || ch.category() == QChar::Separator_Space;
}

QStringView trimmedBlanks(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

} // namespace

const QSet<char32_t> &ClaudeApproval::boxChars()
{
    static const QSet<char32_t> chars = [] {
        QSet<char32_t> set;
        for (const QChar ch : QStringView(u"│╭╮╰╯─┌┐└┘├┤┬┴┼┃━┏┓┗┛❯►▶•"))
            set.insert(ch.unicode());
        return set;
    }();
    return chars;
}

QString ClaudeApproval::clean(QStringView line)
{
    // Every glyph of the set lies in the BMP, so comparing UTF-16 units is comparing scalars.
    const QSet<char32_t> &box = boxChars();
    QString kept;
    kept.reserve(line.size());
    for (const QChar ch : line) {
        if (ch.unicode() < u'•' || !box.contains(ch.unicode()))
            kept.append(ch);
    }
    return trimmedBlanks(kept).toString();
}

bool ClaudeApproval::isHeader(const QString &line)
{
    static constexpr std::array<QStringView, 8> headers = {
        u"bash command", u"edit file", u"write file", u"read file",
        u"create file",  u"web fetch", u"fetch",      u"tool use",
    };
    const QString lower = line.toLower();
    for (const QStringView header : headers) {
        if (lower.startsWith(header))
            return true;
    }
    return false;
}

ClaudeApproval::Line ClaudeApproval::diffLine(const QString &line)
{
    // Claude Code numbers the lines of a diff; the gutter is the leading digits and spaces.
    qsizetype rest = 0;
    while (rest < line.size()) {
        const QChar ch = line[rest];
        if (ch.isHighSurrogate() && rest + 1 < line.size() && line[rest + 1].isLowSurrogate()) {
            if (!QChar::isNumber(QChar::surrogateToUcs4(ch, line[rest + 1])))
                break;
            rest += 2;
            continue;
        }
        if (ch != u' ' && !ch.isNumber())
            break;
        ++rest;
    }
    const QStringView body = QStringView(line).sliced(rest);
    if (body.isEmpty())
        return Line(Line::Kind::context, line);
    if (body.startsWith(u'+'))
        return Line(Line::Kind::add, trimmedBlanks(body.sliced(1)).toString());
    if (body.startsWith(u'-') && !body.startsWith(u"--"))
        return Line(Line::Kind::remove, trimmedBlanks(body.sliced(1)).toString());
    return Line(Line::Kind::context, line);
}

ClaudeApproval::Action ClaudeApproval::classify(const QString &question, const QList<Line> &preview)
{
    struct Rule {
        QStringView text;
        Action action;
    };
    // The order decides: "create … proceed" is a write, and "read" also matches inside "already".
    static constexpr std::array<Rule, 11> rules = {{
        {u"make this edit", Action::edit},
        {u"edit to", Action::edit},
        {u"create", Action::write},
        {u"write", Action::write},
        {u"read", Action::read},
        {u"fetch", Action::fetch},
        {u"download", Action::fetch},
        {u"url", Action::web},
        {u"bash command", Action::bash},
        {u"run this command", Action::bash},
        {u"proceed", Action::bash},
    }};
    const QString lower = question.toLower();
    for (const Rule &rule : rules) {
        if (lower.contains(rule.text))
            return rule.action;
    }
    for (const Line &line : preview) {
        if (line.kind != Line::Kind::context)
            return Action::edit;
    }
    return preview.isEmpty() ? Action::other : Action::bash;
}

std::optional<ClaudeApproval> ClaudeApproval::parse(QStringView transcript)
{
    const QStringView window = lastCharacters(transcript, windowCharacters);
    const QString lower = window.toString().toLower();
    if (!lower.contains(u"1. yes") && !lower.contains(u"❯ 1.") && !lower.contains(u"1.yes"))
        return std::nullopt;

    QStringList lines;
    for (const QStringView piece : window.tokenize(u'\n')) {
        // The transcript keeps the shell's CR LF pairs; the CR belongs to the line break.
        lines.append(clean(piece.endsWith(u'\r') ? piece.chopped(1) : piece));
    }

    ClaudeApproval approval;
    approval.allowAlways = lower.contains(u"ask again");

    qsizetype questionLine = lines.size() - 1;
    while (questionLine >= 0 && !lines[questionLine].toLower().contains(u"do you want"))
        --questionLine;
    if (questionLine < 0) {
        approval.action = Action::other;
        approval.question = QStringLiteral("Claude möchte fortfahren.");
        return approval;
    }
    approval.question = lines[questionLine];

    // A single blank line inside the box is passed over; two in a row end the block once
    // something was collected.
    int blankRun = 0;
    for (qsizetype i = questionLine - 1; i >= 0 && approval.preview.size() < maxPreviewLines; --i) {
        const QString &line = lines[i];
        if (line.isEmpty()) {
            if (++blankRun >= 2 && !approval.preview.isEmpty())
                break;
            continue;
        }
        blankRun = 0;
        if (isHeader(line))
            continue;
        approval.preview.prepend(diffLine(line));
    }

    approval.action = classify(approval.question, approval.preview);
    return approval;
}

bool ClaudeApproval::looksDangerous() const
{
    if (action != Action::bash)
        return false;
    static constexpr std::array<QStringView, 11> patterns = {
        u"rm -rf", u"rm -fr", u"mkfs",          u":(){",          u"dd if=",  u"> /dev/sd",
        u"force",  u"--hard", u"drop table", u"drop database", u"sudo rm",
    };
    QStringList texts;
    texts.reserve(preview.size());
    for (const Line &line : preview)
        texts.append(line.text);
    const QString command = texts.join(u'\n').toLower();
    for (const QStringView pattern : patterns) {
        if (command.contains(pattern))
            return true;
    }
    return false;
}

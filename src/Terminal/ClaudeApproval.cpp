#include "Terminal/ClaudeApproval.h"

#include "Services/TextBlanks.h"
#include "Services/VisibleText.h"

#include <QChar>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace {

// Counted in characters as the user sees them (grapheme clusters), enough for a prompt with its
// preview box; bounding it keeps the parse cheap although it runs on every received chunk.
constexpr int windowCharacters = 3000;
// The lines nearest the question are the request; further up lies older output.
constexpr qsizetype maxPreviewLines = 40;

// Latin below the combining marks, general punctuation, symbols, arrows, box drawing and dingbats:
// no grapheme rule joins two of these (none is an extending mark, a joiner, a prepended mark, a
// regional indicator or a Hangul jamo), so each forms a character of its own, CR LF aside.
bool standsAlone(char16_t unit)
{
    return unit < 0x300 || (unit >= 0x2010 && unit < 0x20D0) || (unit >= 0x2100 && unit < 0x27C0);
}

// Where the last `count` characters begin, counted without a boundary search; none when the text
// there holds anything that might join its neighbour.
std::optional<qsizetype> plainWindowStart(QStringView text, int count)
{
    qsizetype start = text.size();
    for (int found = 0; found < count && start > 0; ++found) {
        const char16_t unit = text[start - 1].unicode();
        if (!standsAlone(unit))
            return std::nullopt;
        start -= unit == u'\n' && start >= 2 && text[start - 2] == u'\r' ? 2 : 1;
    }
    if (start > 0 && !standsAlone(text[start - 1].unicode()))
        return std::nullopt;
    return start;
}

// The last `count` grapheme clusters of `text`, or all of it. A cluster spans at least one UTF-16
// unit, so a text no longer than `count` units needs no boundary search at all. Qt's boundary search
// costs about as much again as the rest of the parse on a full transcript, and it cannot start on a
// tail: its rules for complex scripts look at whole script runs, so only plain text is counted here.
QStringView lastCharacters(QStringView text, int count)
{
    if (text.size() <= count)
        return text;
    if (const std::optional<qsizetype> start = plainWindowStart(text, count))
        return text.sliced(*start);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    finder.toEnd();
    qsizetype start = text.size();
    for (int found = 0; found < count && start > 0;) {
        const qsizetype previous = finder.toPreviousBoundary();
        if (previous < 0)
            break;
        start = previous;
        // Qt 6.4's finder breaks inside a surrogate pair in text that holds an Indic script.
        if (!(start > 0 && text[start - 1].isHighSurrogate() && text[start].isLowSurrogate()))
            ++found;
    }
    return text.sliced(start);
}

// Unicode lower-case mapping, as QString::toLower, without its cost on mostly ASCII text. Only
// U+0130 lower-cases to two characters; Qt handles that rare text.
QString lowered(QStringView text)
{
    QString out(text.size(), Qt::Uninitialized);
    char16_t *to = reinterpret_cast<char16_t *>(out.data());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x80) {
            to[i] = unit >= u'A' && unit <= u'Z' ? char16_t(unit + 0x20) : unit;
        } else if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            // Supplementary letters lower-case within the supplementary planes.
            const char32_t lower = QChar::toLower(QChar::surrogateToUcs4(unit, text[i + 1].unicode()));
            to[i] = QChar::highSurrogate(lower);
            to[++i] = QChar::lowSurrogate(lower);
        } else if (unit == 0x130) {
            return text.toString().toLower();
        } else {
            to[i] = char16_t(QChar::toLower(char32_t(unit)));
        }
    }
    return out;
}

// The first of `keys` whose member is a text; a member of another type does not end the search.
QString textUnder(const nlohmann::json &input, std::initializer_list<const char *> keys)
{
    if (!input.is_object())
        return {};
    for (const char *key : keys) {
        const auto found = input.find(key);
        if (found != input.end() && found->is_string())
            return QString::fromStdString(found->get_ref<const std::string &>());
    }
    return {};
}

// The last component of a path, trailing slashes ignored; "/" for the root alone.
QString fileName(const QString &path)
{
    if (path.isEmpty())
        return {};
    qsizetype end = path.size();
    while (end > 0 && path[end - 1] == u'/')
        --end;
    if (end == 0)
        return QStringLiteral("/");
    const qsizetype slash = path.lastIndexOf(u'/', end - 1);
    return path.mid(slash + 1, end - slash - 1);
}

// Columns a line takes on the terminal, East Asian wide characters and emoji counted twice; near
// enough to tell a line that was full from one that was not.
int columnsOf(QStringView text)
{
    int columns = 0;
    for (const char32_t c : text.toUcs4()) {
        const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                          (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                          (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                          (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) || c >= 0x20000;
        columns += wide ? 2 : 1;
    }
    return columns;
}

bool isBlankOrBreak(QChar ch)
{
    return TextBlanks::isBlank(ch) || ch == u'\n' || ch == u'\r';
}

bool hasText(QStringView text)
{
    return !std::all_of(text.begin(), text.end(), isBlankOrBreak);
}

// The text without the blanks at its end, which a screen does not show.
QString trimmedEnd(QStringView text)
{
    qsizetype end = text.size();
    while (end > 0 && TextBlanks::isBlank(text[end - 1]))
        --end;
    return text.first(end).toString();
}

// The removed and the added rows of a diff, each kind in order.
struct DiffRows {
    QStringList removed;
    QStringList added;

    QStringList &of(ClaudeApproval::Line::Kind kind)
    {
        return kind == ClaudeApproval::Line::Kind::remove ? removed : added;
    }
    bool operator==(const DiffRows &) const = default;
};

// The rows a screen shows as added or removed, with the blanks between sign and text.
DiffRows shownRows(const ClaudeApproval &screen)
{
    DiffRows rows;
    for (const ClaudeApproval::Line &line : screen.preview) {
        if (line.kind != ClaudeApproval::Line::Kind::context)
            rows.of(line.kind).append(line.indent + line.text);
    }
    return rows;
}

// A call's rows as it logged them: every old line removed, every new line added.
DiffRows loggedRows(const ClaudeApproval &call)
{
    DiffRows rows;
    for (const ClaudeApproval::Line &line : call.preview) {
        if (line.kind != ClaudeApproval::Line::Kind::context)
            rows.of(line.kind).append(trimmedEnd(line.text));
    }
    return rows;
}

// A screen preview that reached its limit: whatever stood above it was cut off.
bool cutAtTop(const ClaudeApproval &screen)
{
    return screen.preview.size() >= maxPreviewLines;
}

// Whether every line of `part` stands in `whole`, in the same order.
bool isSubsequence(const QStringList &part, const QStringList &whole)
{
    qsizetype next = 0;
    for (const QString &line : part) {
        while (next < whole.size() && whole[next] != line)
            ++next;
        if (next == whole.size())
            return false;
        ++next;
    }
    return true;
}

// The lines of `before` that `after` does not keep, and the lines of `after` that are new: a
// longest common subsequence of the two stays, as a line diff shows it. The caller bounds both to
// a replacement's preview, so the table stays small.
DiffRows differingLines(const QStringList &before, const QStringList &after)
{
    const qsizetype n = before.size();
    const qsizetype m = after.size();
    // kept[i][j]: the most lines that before[i..] and after[j..] have in common, in order.
    std::vector<int> kept(size_t((n + 1) * (m + 1)), 0);
    const auto at = [m](qsizetype i, qsizetype j) { return size_t(i * (m + 1) + j); };
    for (qsizetype i = n - 1; i >= 0; --i) {
        for (qsizetype j = m - 1; j >= 0; --j)
            kept[at(i, j)] =
                before[i] == after[j] ? kept[at(i + 1, j + 1)] + 1 : std::max(kept[at(i + 1, j)], kept[at(i, j + 1)]);
    }
    DiffRows rows;
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && before[i] == after[j]) {
            ++i;
            ++j;
        } else if (j == m || (i < n && kept[at(i + 1, j)] >= kept[at(i, j + 1)])) {
            rows.removed.append(before[i++]);
        } else {
            rows.added.append(after[j++]);
        }
    }
    return rows;
}

// How the screen's lines of a block (its command, or its description) match a logged text. The
// screen shows every line trimmed, so the logged text may have blanks and line feeds at both ends
// and wherever the screen breaks a line; inside a line, blanks are compared as blanks. Where the
// logged text has no line feed, a screen break must be a wrap: the next word did not fit beside the
// line within the widest line of the block. A word cut in two by the wrap would look the same as
// two words the wrap parted, so the logged text must have a blank there.
class ScreenMatch {
public:
    ScreenMatch(const QStringList &lines, int width)
        : m_lines(lines)
        , m_width(width)
    {}

    enum class Mode {
        whole,  // the text is the lines, nothing more
        prefix, // the lines are its start and it goes on: the last line was cut with "…"
        suffix, // the lines are its end: the block was cut at the top
    };

    bool matches(QStringView text, qsizetype first, qsizetype end, Mode mode) const
    {
        if (first >= end)
            return false;
        if (mode != Mode::suffix)
            return matchFrom(text, skipBlanks(text, 0), first, end, mode);
        // Blanks aside, the lines are the text's last characters: that fixes where the top line
        // starts, which must be a line start or after a blank that the wrap ate.
        qsizetype shown = 0;
        for (qsizetype i = first; i < end; ++i)
            shown += std::count_if(m_lines[i].begin(), m_lines[i].end(), [](QChar ch) { return !isBlankOrBreak(ch); });
        qsizetype at = text.size();
        while (shown > 0 && at > 0) {
            if (!isBlankOrBreak(text[--at]))
                --shown;
        }
        if (shown > 0 || (at > 0 && !isBlankOrBreak(text[at - 1])))
            return false;
        return matchFrom(text, at, first, end, mode);
    }

private:
    static qsizetype skipBlanks(QStringView text, qsizetype at)
    {
        while (at < text.size() && isBlankOrBreak(text[at]))
            ++at;
        return at;
    }

    bool matchFrom(QStringView text, qsizetype at, qsizetype first, qsizetype end, Mode mode) const
    {
        for (qsizetype i = first; i < end; ++i) {
            QStringView line = m_lines[i];
            const bool cut = mode == Mode::prefix && i == end - 1;
            if (cut)
                line = line.chopped(1);
            if (!text.sliced(at).startsWith(line))
                return false;
            at += line.size();
            if (cut) {
                // Something the screen did not show must follow.
                return skipBlanks(text, at) < text.size();
            }
            if (i == end - 1)
                break;
            const qsizetype next = skipBlanks(text, at);
            if (next == at)
                return false;
            const bool lineFeed = QStringView(text).sliced(at, next - at).contains(u'\n');
            if (!lineFeed && !wrapped(i))
                return false;
            at = next;
        }
        return skipBlanks(text, at) == text.size();
    }

    // Whether line `i` may have ended because the first word of the next did not fit.
    bool wrapped(qsizetype i) const
    {
        const QStringView next = m_lines[i + 1];
        qsizetype word = 0;
        while (word < next.size() && !TextBlanks::isBlank(next[word]))
            ++word;
        return columnsOf(m_lines[i]) + 1 + columnsOf(next.first(word)) > m_width;
    }

    const QStringList &m_lines;
    int m_width;
};

// A word as the screen may show a file name: without the quotes, brackets and question mark
// around it.
QStringView bareWord(QStringView word)
{
    static constexpr QStringView around = u"\"'`\u201C\u201D\u201E\u2018\u2019()[]<>?!,:;";
    while (!word.isEmpty() && around.contains(word.front()))
        word = word.sliced(1);
    while (!word.isEmpty() && around.contains(word.back()))
        word.chop(1);
    return word;
}

// A word that can name a file: more than slashes and dots.
bool samePathShape(QStringView word)
{
    return std::any_of(word.begin(), word.end(), [](QChar ch) { return ch != u'/' && ch != u'.'; });
}

// Whether `shown` names the file at `path`: the same path, or its end from a slash on.
bool samePath(QStringView shown, const QString &path)
{
    if (!samePathShape(shown) || shown.size() > path.size())
        return false;
    if (shown == path)
        return true;
    return path.endsWith(shown) && (shown.front() == u'/' || path[path.size() - shown.size() - 1] == u'/');
}

} // namespace

bool ClaudeApproval::namesFile(const ClaudeApproval &screen, const QString &path)
{
    if (path.isEmpty())
        return false;
    // The question names the file; a context line that holds a single word is the path line above
    // a diff. Words inside the changed lines are content, not names. A name with a folder in it
    // is the most the screen tells, so when there is one, a bare name does not decide.
    QList<QStringView> names;
    for (const QStringView word : QStringView(screen.question).tokenize(u' ', Qt::SkipEmptyParts))
        names.append(bareWord(word));
    for (const Line &line : screen.preview) {
        const bool oneWord =
            std::none_of(line.text.begin(), line.text.end(), [](QChar ch) { return ch.isSpace(); });
        if (line.kind == Line::Kind::context && oneWord)
            names.append(bareWord(line.text));
    }
    const bool withFolder = std::any_of(names.begin(), names.end(), [](QStringView name) {
        return name.contains(u'/') && samePathShape(name);
    });
    return std::any_of(names.begin(), names.end(), [&](QStringView name) {
        return (!withFolder || name.contains(u'/')) && samePath(name, path);
    });
}

QList<ClaudeApproval::Line> ClaudeApproval::diffLines(const QString &oldText, const QString &newText)
{
    QList<Line> lines;
    if (!oldText.isEmpty()) {
        for (const QString &piece : oldText.split(u'\n'))
            lines.append(Line(Line::Kind::remove, piece));
    }
    if (!newText.isEmpty()) {
        for (const QString &piece : newText.split(u'\n'))
            lines.append(Line(Line::Kind::add, piece));
    }
    if (lines.size() > maxToolPreviewLines)
        lines.erase(lines.begin() + maxToolPreviewLines, lines.end());
    return lines;
}

ClaudeApproval ClaudeApproval::fromTool(const QString &name, const nlohmann::json &input)
{
    ClaudeApproval approval;
    approval.exact = true;
    approval.allowAlways = false;
    const QString path = textUnder(input, {"file_path", "filePath"});
    const QString file = fileName(path);
    approval.path = path;
    const auto oldOf = [](const nlohmann::json &edit) { return textUnder(edit, {"old_string", "old_str"}); };
    const auto newOf = [](const nlohmann::json &edit) { return textUnder(edit, {"new_string", "new_str"}); };

    if (name == u"Bash") {
        approval.action = Action::bash;
        approval.description = textUnder(input, {"description"});
        for (const QString &piece : textUnder(input, {"command"}).split(u'\n'))
            approval.preview.append(Line(Line::Kind::context, piece));
    } else if (name == u"Edit") {
        approval.action = Action::edit;
        approval.preview = diffLines(oldOf(input), newOf(input));
    } else if (name == u"MultiEdit") {
        approval.action = Action::edit;
        const auto edits = input.is_object() ? input.find("edits") : input.end();
        const bool listOfObjects =
            edits != input.end() && edits->is_array() &&
            std::all_of(edits->begin(), edits->end(), [](const auto &e) { return e.is_object(); });
        if (listOfObjects) {
            for (const nlohmann::json &edit : *edits) {
                approval.preview.append(diffLines(oldOf(edit), newOf(edit)));
                approval.preview.append(Line(Line::Kind::context, QString()));
            }
        }
    } else if (name == u"Write") {
        approval.action = Action::write;
        const QStringList pieces = textUnder(input, {"content", "file_text"}).split(u'\n');
        for (qsizetype i = 0; i < pieces.size() && i < maxToolPreviewLines; ++i)
            approval.preview.append(Line(Line::Kind::add, pieces[i]));
    } else if (name == u"Read") {
        approval.action = Action::read;
    } else if (name == u"WebFetch" || name == u"WebSearch") {
        approval.action = Action::web;
        const QString target = textUnder(input, {"url", "query"});
        if (!target.isEmpty())
            approval.preview.append(Line(Line::Kind::context, target));
    } else {
        approval.action = Action::other;
    }

    switch (approval.action) {
    case Action::bash:
        approval.question = QStringLiteral("Befehl ausführen?");
        break;
    case Action::edit:
        approval.question = file.isEmpty() ? QStringLiteral("Änderung anwenden?")
                                           : QStringLiteral("Änderung an ") + file + QStringLiteral(" anwenden?");
        break;
    case Action::write:
        approval.question = file.isEmpty() ? QStringLiteral("Datei schreiben?") : file + QStringLiteral(" schreiben?");
        break;
    case Action::read:
        approval.question = file + QStringLiteral(" lesen?");
        break;
    case Action::web:
        approval.question = QStringLiteral("Web-Zugriff erlauben?");
        break;
    case Action::fetch:
    case Action::other:
        approval.question = name + QStringLiteral(" ausführen?");
        break;
    }
    return approval;
}

bool ClaudeApproval::agreesWith(const ClaudeApproval &screen) const
{
    return agreeingWith(screen).has_value();
}

std::optional<ClaudeApproval> ClaudeApproval::agreeingWith(const ClaudeApproval &screen) const
{
    if (!exact || screen.exact || action != screen.action)
        return std::nullopt;
    switch (action) {
    case Action::bash:
        return commandShownBy(screen);
    case Action::edit:
    case Action::write: {
        if (!namesFile(screen, path) || !rowsShownBy(screen))
            return std::nullopt;
        ClaudeApproval shown = *this;
        if (cutAtTop(screen) && shownRows(screen) != loggedRows(*this))
            shown.logOnly = LogOnly::top;
        return shown;
    }
    case Action::read:
        if (!namesFile(screen, path))
            return std::nullopt;
        return *this;
    case Action::fetch:
    case Action::web:
    case Action::other:
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<ClaudeApproval> ClaudeApproval::commandShownBy(const ClaudeApproval &screen) const
{
    QStringList logged;
    for (const Line &line : preview)
        logged.append(line.text);
    const QString command = logged.join(u'\n');
    if (!hasText(command) || screen.preview.isEmpty())
        return std::nullopt;
    // A screen line read as a diff row lost its sign and blanks: no longer what was shown.
    QStringList lines;
    int width = 0;
    for (const Line &line : screen.preview) {
        if (line.kind != Line::Kind::context)
            return std::nullopt;
        lines.append(line.text);
        width = std::max(width, columnsOf(line.text));
    }
    const ScreenMatch match(lines, width);
    const qsizetype count = lines.size();
    const bool cut = cutAtTop(screen);
    // The description stands below the command on lines of its own. Where the screen cannot tell
    // the two apart (a command of several lines looks like a command and its description), the
    // card shows both, as the screen does.
    for (qsizetype commandEnd = count; commandEnd >= 1; --commandEnd) {
        const bool described = commandEnd < count;
        if (described &&
            (!hasText(description) || !match.matches(description, commandEnd, count, ScreenMatch::Mode::whole)))
            continue;
        LogOnly logOnly = LogOnly::none;
        if (!match.matches(command, 0, commandEnd, ScreenMatch::Mode::whole)) {
            if (lines[commandEnd - 1].endsWith(u'\u2026') &&
                match.matches(command, 0, commandEnd, ScreenMatch::Mode::prefix))
                logOnly = LogOnly::end;
            else if (cut && match.matches(command, 0, commandEnd, ScreenMatch::Mode::suffix))
                logOnly = LogOnly::top;
            else
                continue;
        }
        ClaudeApproval shown = *this;
        shown.logOnly = logOnly;
        if (described) {
            for (const QString &piece : description.split(u'\n'))
                shown.preview.append(Line(Line::Kind::context, piece));
        }
        return shown;
    }
    return std::nullopt;
}

bool ClaudeApproval::rowsShownBy(const ClaudeApproval &screen) const
{
    const DiffRows shown = shownRows(screen);
    const DiffRows logged = loggedRows(*this);
    // A preview that reached its limit was cut at the top: what it shows is only part of the
    // change, rows of each kind in the call's order, the screen's own context between them.
    if (cutAtTop(screen)) {
        return isSubsequence(shown.removed, logged.removed) && isSubsequence(shown.added, logged.added);
    }
    if (shown == logged)
        return true;
    // The screen's diff shows the lines that an edit keeps as context, so its rows are what the
    // call changes: per replacement (the call's rows up to an empty context line), the old lines
    // that the new text lacks, and the new lines that the old text lacked. A replacement whose
    // preview reached its limit is known only in part.
    DiffRows changed;
    qsizetype start = 0;
    while (start < preview.size()) {
        qsizetype end = start;
        DiffRows replacement;
        for (; end < preview.size() && preview[end].kind != Line::Kind::context; ++end)
            replacement.of(preview[end].kind).append(preview[end].text);
        if (end - start >= maxToolPreviewLines)
            return false;
        const DiffRows rows = differingLines(replacement.removed, replacement.added);
        for (const QString &row : rows.removed)
            changed.removed.append(trimmedEnd(row));
        for (const QString &row : rows.added)
            changed.added.append(trimmedEnd(row));
        start = end + 1;
    }
    return shown == changed;
}

bool ClaudeApproval::isHint(const QString &line)
{
    // Claude Code's own lines below the options: how to leave ("Esc to cancel", the "(esc)" of an
    // option wrapped onto a second line) and the mode line ("⏵⏵ accept edits on (shift+tab to
    // cycle)", "? for shortcuts").
    const QString lower = lowered(line);
    for (qsizetype at = lower.indexOf(u"esc"); at >= 0; at = lower.indexOf(u"esc", at + 1)) {
        const bool wordStart = at == 0 || !lower[at - 1].isLetterOrNumber();
        const bool wordEnd = at + 3 == lower.size() || !lower[at + 3].isLetterOrNumber();
        if (wordStart && wordEnd)
            return true;
    }
    return lower.contains(u"shift+tab") || lower.contains(u"for shortcuts") || lower.startsWith(u'\u23F5') ||
           lower.startsWith(u'\u23F8');
}

qsizetype ClaudeApproval::lastPromptMarker(QStringView window)
{
    // All markers hold "1.", so one backward walk over its occurrences finds the last of them.
    // "1." occurrences never overlap, so the first one that completes a marker gives the largest
    // position of all three searches.
    for (qsizetype at = window.lastIndexOf(u"1."); at >= 0; at = at > 0 ? window.lastIndexOf(u"1.", at - 1) : -1) {
        const QStringView after = window.sliced(at + 2);
        if (after.startsWith(u" yes", Qt::CaseInsensitive) || after.startsWith(u"yes", Qt::CaseInsensitive))
            return at;
        if (at >= 2 && window.sliced(at - 2, 2) == u"\u276F ")
            return at - 2;
    }
    return -1;
}

bool ClaudeApproval::offersAllowAlways(QStringView options)
{
    // The card answers "allow always" by typing "2": only when the second option of this very
    // prompt is that answer. An earlier prompt left without an answer still stands above in the
    // output, with options of its own, and a two-option prompt's "2" is "No".
    int option = 0;
    QString second;
    for (QStringView piece : options.tokenize(u'\n')) {
        if (piece.endsWith(u'\r'))
            piece.chop(1);
        const QString line = lowered(clean(piece));
        qsizetype digits = 0;
        while (digits < line.size() && line[digits] >= u'0' && line[digits] <= u'9')
            ++digits;
        if (digits > 0 && digits < line.size() && line[digits] == u'.')
            option = line.first(digits).toInt();
        // An option wrapped onto further lines goes on there.
        if (option == 2)
            second += line + u' ';
    }
    return second.contains(u"ask again");
}

bool ClaudeApproval::optionsLast(QStringView tail)
{
    const auto isOption = [](const QString &line) {
        qsizetype digits = 0;
        while (digits < line.size() && line[digits] >= u'0' && line[digits] <= u'9')
            ++digits;
        return digits > 0 && digits < line.size() && line[digits] == u'.' &&
               (digits + 1 == line.size() || line[digits + 1].isSpace() || line[digits + 1].isLetter());
    };
    bool afterOptions = false;
    for (QStringView piece : tail.tokenize(u'\n')) {
        if (piece.endsWith(u'\r'))
            piece.chop(1);
        const QString line = clean(piece);
        if (isOption(line)) {
            afterOptions = true;
            continue;
        }
        if (line.isEmpty())
            continue;
        if (afterOptions && isHint(line))
            continue;
        afterOptions = false;
    }
    return afterOptions;
}

bool ClaudeApproval::isAnswerKey(QByteArrayView typed)
{
    if (typed.size() != 1)
        return false;
    const char key = typed.front();
    // Claude Code numbers its options from 1.
    return (key >= '1' && key <= '9') || key == '\r' || key == '\x1b';
}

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
    return TextBlanks::trim(kept).toString();
}

bool ClaudeApproval::isHeader(const QString &line)
{
    static constexpr std::array<QStringView, 8> headers = {
        u"bash command", u"edit file", u"write file", u"read file", u"create file", u"web fetch", u"fetch", u"tool use",
    };
    const QString lower = lowered(line);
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
    const bool added = body.startsWith(u'+');
    if (!added && !(body.startsWith(u'-') && !body.startsWith(u"--")))
        return Line(Line::Kind::context, line);
    const QStringView afterSign = body.sliced(1);
    const QStringView text = TextBlanks::trim(afterSign);
    Line row(added ? Line::Kind::add : Line::Kind::remove, text.toString());
    row.indent = afterSign.first(text.isEmpty() ? 0 : text.data() - afterSign.data()).toString();
    return row;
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
    const QString lower = lowered(question);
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
    const QString lower = lowered(window);
    if (!lower.contains(u"1. yes") && !lower.contains(u"❯ 1.") && !lower.contains(u"1.yes"))
        return std::nullopt;

    QStringList lines;
    for (const QStringView piece : window.tokenize(u'\n')) {
        // The transcript keeps the shell's CR LF pairs; the CR belongs to the line break.
        lines.append(clean(piece.endsWith(u'\r') ? piece.chopped(1) : piece));
    }

    ClaudeApproval approval;
    const qsizetype options = lastPromptMarker(window);
    approval.allowAlways = options >= 0 && offersAllowAlways(window.sliced(options));

    qsizetype questionLine = lines.size() - 1;
    while (questionLine >= 0 && !lowered(lines[questionLine]).contains(u"do you want"))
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
        // The tool's header opens the prompt: what stands above it is older output.
        if (isHeader(line))
            break;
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
        u"rm -rf", u"rm -fr", u"mkfs",       u":(){",          u"dd if=",  u"> /dev/sd",
        u"force",  u"--hard", u"drop table", u"drop database", u"sudo rm",
    };
    QStringList texts;
    texts.reserve(preview.size());
    for (const Line &line : preview)
        texts.append(line.text);
    // A command that holds characters which do not show as themselves may read as something other
    // than what runs, wherever it is shown without a terminal beside it.
    if (std::any_of(texts.cbegin(), texts.cend(),
                    [](const QString &text) { return VisibleText::hidesCharacters(text); }))
        return true;
    const QString command = lowered(texts.join(u'\n'));
    for (const QStringView pattern : patterns) {
        if (command.contains(pattern))
            return true;
    }
    return false;
}

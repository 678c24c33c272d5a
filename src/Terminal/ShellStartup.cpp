#include "Terminal/ShellStartup.h"

#include "SSH/RemoteCommand.h"

#include <QList>
#include <QRandomGenerator>

#include <algorithm>
#include <utility>
#include <vector>

namespace ShellStartup {

namespace {

const QByteArray probeTag = "quorvane-probe:";
const QByteArray probeEnd = ":end";

bool plainAbsolutePath(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return false;
    for (const QChar c : path) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
                             u == u'.' || u == u'_' || u == u'-' || u == u'/';
        if (!allowed)
            return false;
    }
    const QStringList steps = path.split(QLatin1Char('/'));
    return std::none_of(steps.begin(), steps.end(), [](const QString &step) { return step == QLatin1String(".."); });
}

// bash: the directory after each command, the exit status kept for the user's own PROMPT_COMMAND
// (which runs after it). The line that sourced the file is deleted from the history only when it
// is there (a history that ignores lines starting with a blank never held it) and only when the
// newest entry is that line. A PROMPT_COMMAND that cannot be changed is left alone.
QString bashPart(const QString &suffix)
{
    return QStringLiteral(
               "__quorvane_osc7() { local __quorvane_s=$?; printf '\\033]7;file://%s%s\\007' \"${HOSTNAME-}\" "
               "\"$PWD\"; return $__quorvane_s; }\n"
               "case \":${HISTCONTROL-}:\" in\n"
               "  *:ignorespace:*|*:ignoreboth:*) ;;\n"
               "  *) __quorvane_h=$(HISTTIMEFORMAT= history 1 2>/dev/null)\n"
               "    case \"$__quorvane_h\" in *quorvane-env.%1/*)\n"
               "      __quorvane_h=${__quorvane_h#\"${__quorvane_h%%[! ]*}\"}\n"
               "      history -d \"${__quorvane_h%% *}\" 2>/dev/null ;;\n"
               "    esac\n"
               "    unset __quorvane_h ;;\n"
               "esac\n"
               "if (PROMPT_COMMAND=) 2>/dev/null; then\n"
               "  case \";${PROMPT_COMMAND-};\" in *\";__quorvane_osc7;\"*) ;;\n"
               "    *) PROMPT_COMMAND=\"__quorvane_osc7${PROMPT_COMMAND:+;$PROMPT_COMMAND}\" ;;\n"
               "  esac\n"
               "fi")
        .arg(suffix);
}

// zsh: the same through precmd_functions (which keeps $? for the prompt by itself).
const QString zshPart =
    QStringLiteral("__quorvane_osc7() { printf '\\033]7;file://%s%s\\007' \"${HOST-}\" \"$PWD\"; }\n"
                   "typeset -ag precmd_functions\n"
                   "precmd_functions+=(__quorvane_osc7)");

} // namespace

QString newSuffix()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString suffix;
    for (int i = 0; i < suffixLength; ++i)
        suffix += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet - 1))]);
    return suffix;
}

QString probeCommand(const QString &suffix)
{
    // A TMPDIR that is not a folder the user may write to would take the file nowhere.
    return QStringLiteral("t=${TMPDIR-}; if [ -n \"$t\" ] && { [ ! -d \"$t\" ] || [ ! -w \"$t\" ]; }; then t=; fi; "
                          "echo \"quorvane-probe:%1:$SHELL:$t:end\"")
        .arg(suffix);
}

std::optional<Probe> parseProbe(QByteArrayView output, const QString &suffix)
{
    const QByteArray head = probeTag + suffix.toLatin1() + ':';
    const QByteArray text = output.toByteArray();
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.startsWith(head) || !line.endsWith(probeEnd) || line.size() < head.size() + probeEnd.size())
            continue;
        const QString fields =
            QString::fromUtf8(line.sliced(head.size(), line.size() - head.size() - probeEnd.size()));
        const qsizetype colon = fields.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        Probe probe;
        probe.shell = fields.left(colon);
        probe.tempFolder = fields.mid(colon + 1);
        if (!probe.shell.startsWith(QLatin1Char('/')))
            continue;
        while (probe.tempFolder.size() > 1 && probe.tempFolder.endsWith(QLatin1Char('/')))
            probe.tempFolder.chop(1);
        if (!plainAbsolutePath(probe.tempFolder) || probe.tempFolder == QLatin1String("/"))
            probe.tempFolder = QStringLiteral("/tmp");
        return probe;
    }
    return std::nullopt;
}

Language languageOf(const QString &shellPath)
{
    static const QStringList posix = {
        QStringLiteral("sh"),  QStringLiteral("bash"), QStringLiteral("dash"), QStringLiteral("zsh"),
        QStringLiteral("ksh"), QStringLiteral("ksh93"), QStringLiteral("mksh"), QStringLiteral("lksh"),
        QStringLiteral("pdksh"), QStringLiteral("oksh"), QStringLiteral("ash"), QStringLiteral("busybox"),
        QStringLiteral("yash"), QStringLiteral("posh"),
    };
    const QString name = shellPath.section(QLatin1Char('/'), -1);
    if (posix.contains(name))
        return Language::posix;
    if (name == QLatin1String("fish"))
        return Language::fish;
    if (name == QLatin1String("tcsh") || name == QLatin1String("csh"))
        return Language::csh;
    return Language::other;
}

QByteArray languageName(Language language)
{
    switch (language) {
    case Language::posix:
        return "sh";
    case Language::fish:
        return "fish";
    case Language::csh:
        return "csh";
    case Language::other:
        break;
    }
    return {};
}

std::optional<Language> languageNamed(QByteArrayView name)
{
    for (const Language language : {Language::posix, Language::fish, Language::csh}) {
        if (name == languageName(language))
            return language;
    }
    return std::nullopt;
}

QString folder(const QString &tempFolder, const QString &suffix)
{
    return tempFolder + QStringLiteral("/quorvane-env.") + suffix;
}

namespace {

QByteArray fileTag(const QString &suffix)
{
    return "quorvane-file." + suffix.toLatin1() + ':';
}

const QList<QByteArray> &fileNames()
{
    static const QList<QByteArray> names = {"start", "sh", "fish", "csh"};
    return names;
}

} // namespace

QString stageCommand(const QString &folder, const QString &suffix)
{
    const QString quoted = RemoteCommand::shellQuote(folder);
    // Standard input holds the files one after the other, each after a line naming it; no line of
    // a file starts with that tag (each starts with a command of its own). awk writes them, under
    // the umask, readable by the user alone.
    QStringList present;
    for (const QByteArray &name : fileNames())
        present
            << QStringLiteral("[ -f %1 ]").arg(RemoteCommand::shellQuote(folder + u'/' + QString::fromLatin1(name)));
    return QStringLiteral("umask 077 && mkdir -- %1 && "
                          "{ awk -v d=%1 -v h=%2 'index($0, h) == 1 { f = d \"/\" substr($0, length(h) + 1); next } "
                          "f != \"\" { print > f }' && %3 || { rm -rf -- %1; exit 1; }; } && echo quorvane-staged:%4")
        .arg(quoted, RemoteCommand::shellQuote(QString::fromLatin1(fileTag(suffix))),
             present.join(QStringLiteral(" && ")), suffix);
}

QByteArray stagedAnswer(const QString &suffix)
{
    return "quorvane-staged:" + suffix.toLatin1();
}

QString removeCommand(const QString &folder)
{
    return QStringLiteral("rm -rf -- ") + RemoteCommand::shellQuote(folder);
}

QByteArray markerPrefix(const QString &suffix)
{
    return "\x1b]6973;" + suffix.toLatin1() + ';';
}

QByteArray marker(const QString &suffix, Language language)
{
    return markerPrefix(suffix) + languageName(language) + '\a';
}

QList<Export> parseExports(const QByteArray &exports)
{
    // `export NAME='…'`, where a quote inside the value is written '\''.
    QList<Export> parsed;
    for (const QByteArray &line : exports.split('\n')) {
        if (!line.startsWith("export "))
            continue;
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            continue;
        Export entry;
        entry.name = QString::fromUtf8(line.sliced(7, equals - 7));
        QByteArray value;
        qsizetype i = equals + 1;
        bool ok = true;
        while (ok && i < line.size()) {
            if (line[i] == '\'') {
                const qsizetype close = line.indexOf('\'', i + 1);
                ok = close > i;
                if (ok) {
                    value += line.sliced(i + 1, close - i - 1);
                    i = close + 1;
                }
            } else if (line[i] == '\\' && i + 1 < line.size()) {
                value += line[i + 1];
                i += 2;
            } else {
                ok = false;
            }
        }
        if (!ok || entry.name.isEmpty())
            continue;
        entry.value = QString::fromUtf8(value);
        parsed << entry;
    }
    return parsed;
}

namespace {

// fish's single quotes take "\\" and "\'" as escapes, nothing else.
QString fishQuote(QString text)
{
    text.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + text + u'\'';
}

// csh's single quotes keep everything but "!" (a history reference, even in a sourced file) and a
// line break; the exports hold no line break.
QString cshQuote(QString text)
{
    text.replace(u'\'', QStringLiteral("'\\''")).replace(u'!', QStringLiteral("\\!"));
    return u'\'' + text + u'\'';
}

// The marker naming the reader, then the row the line was typed on cleared: printf's escapes, not
// the shell's, so that each shell writes the same bytes.
QString markerCommand(const QString &suffix, Language language)
{
    return QStringLiteral("printf '\\033]6973;%1;%2\\007\\r\\033[K'")
        .arg(suffix, QString::fromLatin1(languageName(language)));
}

} // namespace

QByteArray file(const QString &folder, const QString &suffix, const QByteArray &exports, Language language)
{
    const QString quotedFolder = RemoteCommand::shellQuote(folder);
    switch (language) {
    case Language::posix: {
        const QString text = QStringLiteral("command rm -rf -- %1\n"
                                            "command %2\n"
                                            "if [ -n \"${BASH_VERSION-}\" ]; then\n"
                                            "  eval %3\n"
                                            "elif [ -n \"${ZSH_VERSION-}\" ]; then\n"
                                            "  eval %4\n"
                                            "fi\n")
                                 .arg(quotedFolder, markerCommand(suffix, language),
                                      RemoteCommand::shellQuote(bashPart(suffix)), RemoteCommand::shellQuote(zshPart));
        return text.toUtf8() + exports;
    }
    case Language::fish: {
        // fish parses the whole file before it runs any of it; `true` last, so that the line
        // that sourced it does not go on to the POSIX file.
        QString text =
            QStringLiteral("command rm -rf -- %1\ncommand %2\n").arg(quotedFolder, markerCommand(suffix, language));
        for (const Export &entry : parseExports(exports))
            text += QStringLiteral("set -gx %1 %2\n").arg(entry.name, fishQuote(entry.value));
        return (text + QStringLiteral("true\n")).toUtf8();
    }
    case Language::csh: {
        // An absolute path: an alias of `rm` (rm -i) does not apply to it.
        QString text = QStringLiteral("/bin/rm -rf -- %1\n%2\n").arg(quotedFolder, markerCommand(suffix, language));
        for (const Export &entry : parseExports(exports))
            text += QStringLiteral("setenv %1 %2\n").arg(entry.name, cshQuote(entry.value));
        return text.toUtf8();
    }
    case Language::other:
        break;
    }
    // "start", which POSIX shells and fish both parse: `type -q` succeeds in fish alone (bash and
    // zsh refuse the option, dash finds no command "-q"), and it reads no variable that `set -u`
    // would refuse.
    const QString base = folder + u'/';
    return QStringLiteral("type -q fish_prompt >/dev/null 2>&1 && source %1 || . %2\n")
        .arg(RemoteCommand::shellQuote(base + QStringLiteral("fish")),
             RemoteCommand::shellQuote(base + QStringLiteral("sh")))
        .toUtf8();
}

QByteArray files(const QString &folder, const QString &suffix, const QByteArray &exports)
{
    QByteArray out;
    const QList<std::optional<Language>> languages = {std::nullopt, Language::posix, Language::fish, Language::csh};
    for (qsizetype i = 0; i < fileNames().size(); ++i) {
        out += fileTag(suffix) + fileNames()[i] + '\n';
        out += file(folder, suffix, exports, languages[i].value_or(Language::other));
    }
    return out;
}

QByteArray typedLine(const QString &folder, Language language)
{
    switch (language) {
    case Language::posix:
    case Language::fish:
        return " . " + RemoteCommand::shellQuote(folder + QStringLiteral("/start")).toUtf8() + '\n';
    case Language::csh:
        return " source " + RemoteCommand::shellQuote(folder + QStringLiteral("/csh")).toUtf8() + '\n';
    case Language::other:
        break;
    }
    return {};
}

QString tmuxLine(const QString &session, Language language)
{
    const QString missing =
        QStringLiteral("echo 'quorvane: tmux ist am Server nicht installiert \u2014 normale Sitzung.'");
    switch (language) {
    case Language::posix:
        return QStringLiteral("command -v tmux >/dev/null 2>&1 && { clear; exec tmux new-session -A -s %1; } || %2")
            .arg(session, missing);
    case Language::fish:
        return QStringLiteral("if type -q tmux; clear; exec tmux new-session -A -s %1; else; %2; end")
            .arg(session, missing);
    case Language::csh:
        // tmux draws its whole screen itself; `clear` could fail and take the message's branch.
        return QStringLiteral("where tmux >& /dev/null && exec tmux new-session -A -s %1 || %2").arg(session, missing);
    case Language::other:
        break;
    }
    return {};
}

bool looksLikePrompt(QStringView textBeforeCursor)
{
    QStringView text = textBeforeCursor;
    if (text.endsWith(u' '))
        text.chop(1);
    if (text.isEmpty())
        return false;
    static const QString ends = QStringLiteral("$#%>\u276F");
    return ends.contains(text.back());
}

void PromptWatch::feed(QByteArrayView bytes)
{
    if (m_signalled)
        return;
    static const QList<QByteArray> signs = {"\x1b[?2004h", "\x1b]133;A", "\x1b]133;B"};
    const QByteArray data = m_tail + bytes.toByteArray();
    for (const QByteArray &sign : signs) {
        if (data.contains(sign)) {
            m_signalled = true;
            return;
        }
    }
    m_tail = data.right(8);
}

OutputFilter::OutputFilter(QByteArray line, QByteArray markerPrefix)
    : m_line(std::move(line))
    , m_marker(std::move(markerPrefix))
{
    if (m_line.endsWith('\n'))
        m_line.chop(1);
    m_active = !m_line.isEmpty() && !m_marker.isEmpty();
}

namespace {

// How an echo of the typed line that starts at some byte goes on.
struct Echo {
    enum class Result { none, incomplete, whole };
    Result result = Result::none;
    qsizetype end = 0; // past the echo and its line break (whole)
    QByteArray kept;   // mode switches drawn with it, which the terminal still gets
};

constexpr char escape = '\x1b';

// The end of the escape sequence at `at`: a control sequence (ESC "[" parameters final byte) or
// an escape with one more byte (ESC "=", ESC ">", ESC "7", …; not one that opens a string). Past
// its last byte; 0 when the data ends first; -1 when it is no such sequence.
qsizetype escapeSequenceEnd(QByteArrayView data, qsizetype at)
{
    if (at + 1 >= data.size())
        return 0;
    const char kind = data[at + 1];
    if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_')
        return -1; // a string: no echo holds one
    if (kind != '[') {
        // ESC, intermediates (a character set's "(" …), a final byte.
        qsizetype i = at + 1;
        while (i < data.size() && data[i] >= 0x20 && data[i] <= 0x2f)
            ++i;
        if (i >= data.size())
            return 0;
        return data[i] >= 0x30 && data[i] <= 0x7e ? i + 1 : -1;
    }
    qsizetype i = at + 2;
    while (i < data.size() && data[i] >= 0x20 && data[i] <= 0x3f)
        ++i;
    if (i >= data.size())
        return 0;
    return data[i] >= 0x40 && data[i] <= 0x7e ? i + 1 : -1;
}

// Mode switches (keypad, bracketed paste, …) stay in force after the echo: the terminal must get
// them. Cursor moves and erasures only draw the echo.
bool switchesAMode(QByteArrayView sequence)
{
    if (sequence[1] != '[')
        return true; // keypad, character sets
    return sequence.endsWith('h') || sequence.endsWith('l');
}

// A cursor move: a line editor redraws from there (fish draws each word so, and the whole line
// again in colour).
bool movesTheCursor(QByteArrayView sequence)
{
    static const QByteArray moves = "ABCDGHf";
    return sequence[1] == '[' && moves.contains(sequence.back());
}

// Follows an echo of `line` from `start`. A line editor draws a line longer than the room beside the
// prompt across rows: at the right margin it writes a blank and takes it back (" \r", " \b"),
// returns to the row's start and draws its last characters again, erases to the end of the row, or
// breaks the row; fish draws it word by word after cursor moves and then again in colour. So
// between the line's characters there may be carriage returns and cursor moves (after which any
// part of the line drawn so far may come again), backspaces, line feeds, control sequences and a
// blank that the next byte takes back; once the whole line was drawn, redraws of it until its line
// break belong to it. Anything else ends the match.
Echo incomplete()
{
    Echo echo;
    echo.result = Echo::Result::incomplete;
    return echo;
}

Echo followEcho(QByteArrayView data, qsizetype start, QByteArrayView line)
{
    const qsizetype n = line.size();
    // How far one echo may reach: every row break of the narrowest terminal, a redraw, and then some.
    const qsizetype limit = start + 8 * n + 256;
    std::vector<bool> at(size_t(n + 1), false); // how much of the line may have been drawn
    at[0] = true;
    Echo echo;
    qsizetype i = start;
    bool started = false;
    bool whole = false; // the line was drawn to its end at least once
    // Rows the editor went up (fish redraws a line it wrapped from the row above): a line feed
    // comes back down and does not end the line.
    qsizetype rowsUp = 0;
    const auto ends = [&](qsizetype end) {
        echo.result = Echo::Result::whole;
        echo.end = end;
        return echo;
    };
    // Back to an earlier place: what follows may draw again anything drawn so far.
    const auto back = [&] {
        qsizetype top = n;
        while (!at[size_t(top)])
            --top;
        std::fill(at.begin(), at.begin() + top + 1, true);
    };
    for (;;) {
        if (i >= data.size())
            return incomplete();
        if (i >= limit)
            return whole ? ends(i) : Echo{};
        const char c = data[i];
        if (!started && c != line[0])
            return {};
        if (c == escape) {
            const qsizetype end = escapeSequenceEnd(data, i);
            if (end == 0)
                return incomplete();
            if (end < 0)
                return whole ? ends(i) : Echo{};
            const QByteArrayView sequence = data.sliced(i, end - i);
            if (switchesAMode(sequence))
                echo.kept += sequence;
            else if (movesTheCursor(sequence))
                back();
            if (sequence.size() > 2 && sequence[1] == '[' && sequence.back() == 'A')
                rowsUp += std::clamp(sequence.sliced(2, sequence.size() - 3).toInt(), 1, 1000);
            i = end;
            continue;
        }
        if (c == '\r') {
            back();
            ++i;
            continue;
        }
        if (c == '\n') {
            // The line break after the whole line ends it; one before is a row the editor broke
            // or a way back down.
            ++i;
            if (rowsUp > 0)
                --rowsUp;
            else if (whole)
                return ends(i);
            continue;
        }
        if (c == '\b') {
            for (qsizetype k = 1; k <= n; ++k) {
                if (at[size_t(k)])
                    at[size_t(k - 1)] = true;
            }
            ++i;
            continue;
        }
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return whole ? ends(i) : Echo{};
        if (c == ' ' && i + 1 >= data.size())
            return incomplete(); // the next byte tells whether it is taken back
        // A blank the next byte takes back leaves the drawn part as it was.
        const bool takenBack = started && c == ' ' && (data[i + 1] == '\r' || data[i + 1] == '\b');
        std::vector<bool> next(size_t(n + 1), false);
        bool any = false;
        for (qsizetype k = 0; k < n; ++k) {
            if (at[size_t(k)] && line[k] == c) {
                next[size_t(k + 1)] = true;
                any = true;
            }
        }
        if (takenBack) {
            for (qsizetype k = 0; k <= n; ++k)
                next[size_t(k)] = next[size_t(k)] || at[size_t(k)];
            any = true;
        }
        if (!any)
            return whole ? ends(i) : Echo{};
        at = std::move(next);
        started = true;
        whole = whole || at[size_t(n)];
        ++i;
    }
}

} // namespace

namespace {

// How much of the output a prompt is looked for in: far more than any prompt.
constexpr qsizetype promptReach = 4096;
// The marker's name of the reader ("fish") is this long at most.
constexpr qsizetype maxNameLength = 8;

// The text a reader sees of some output, row by row as a terminal draws it: a carriage return
// goes back to the row's start and what follows overwrites it, a backspace or a cursor move goes
// left or right, an erasure (ESC [ K, ESC [ J) ends the row at the cursor; no other escape
// sequence shows. zsh draws its prompt so (a mark, a row of blanks, a carriage return, an erasure).
// No blanks at the end of a row.
QString seen(QByteArrayView bytes)
{
    const QString input = QString::fromUtf8(bytes);
    QStringList rows{QString()};
    qsizetype column = 0;
    const auto put = [&](QChar c) {
        QString &row = rows.last();
        if (column < row.size())
            row[column] = c;
        else
            row += QString(column - row.size(), u' ') + c;
        ++column;
    };
    for (qsizetype i = 0; i < input.size(); ++i) {
        const QChar c = input[i];
        if (c == u'\x1b' && i + 1 < input.size()) {
            const QChar kind = input[i + 1];
            if (kind == u'[') {
                qsizetype end = i + 2;
                while (end < input.size() && (input[end].unicode() < 0x40 || input[end].unicode() > 0x7e))
                    ++end;
                if (end >= input.size())
                    break;
                const QStringView parameters = QStringView(input).sliced(i + 2, end - i - 2);
                const int count = std::max(1, parameters.toInt());
                const QChar final = input[end];
                if ((final == u'K' || final == u'J') && (parameters.isEmpty() || parameters == u"0"))
                    rows.last().truncate(column);
                else if (final == u'C')
                    column += count;
                else if (final == u'D')
                    column = std::max<qsizetype>(0, column - count);
                else if (final == u'G')
                    column = count - 1;
                i = end;
            } else if (kind == u']' || kind == u'P' || kind == u'X' || kind == u'^' || kind == u'_') {
                // A string to its BEL or ESC \.
                qsizetype end = i + 2;
                while (end < input.size() && input[end] != u'\a' &&
                       !(input[end] == u'\x1b' && end + 1 < input.size() && input[end + 1] == u'\\'))
                    ++end;
                i = end < input.size() && input[end] == u'\x1b' ? end + 1 : end;
            } else if (kind == u'(' || kind == u')' || kind == u'*' || kind == u'+') {
                i += 2; // a character set: one byte names it
            } else {
                i += 1;
            }
            continue;
        }
        if (c == u'\r') {
            column = 0;
        } else if (c == u'\n') {
            rows.append(QString());
            column = 0;
        } else if (c == u'\b') {
            column = std::max<qsizetype>(0, column - 1);
        } else if (c.unicode() >= 0x20 && c.unicode() != 0x7f) {
            put(c);
        }
    }
    for (QString &row : rows) {
        while (row.endsWith(u' '))
            row.chop(1);
    }
    return rows.join(u'\n');
}

} // namespace

QByteArray OutputFilter::shown(QByteArray bytes)
{
    m_shown += bytes;
    if (m_shown.size() > promptReach)
        m_shown.remove(0, m_shown.size() - promptReach);
    return bytes;
}

QByteArray OutputFilter::prompt(QByteArrayView chunk)
{
    m_afterMarker += chunk;
    // The file cleared the row the line was typed on, the last of the first prompt. The shell now
    // draws its prompt again: once its last row is there, the rows the first prompt took above it
    // (a line of PROMPT_COMMAND's, a prompt of two lines) are cleared too, when the new prompt is
    // the same text.
    const QString before = seen(m_shown);
    const QString lastRow = before.section(QLatin1Char('\n'), -1);
    const QString after = seen(m_afterMarker);
    const bool complete = !lastRow.trimmed().isEmpty() && after.endsWith(lastRow);
    if (!complete && m_afterMarker.size() <= promptReach)
        return {};
    m_active = false;
    // Rows above the cleared one: every row of the prompt's lines (a line longer than the terminal
    // is wide takes several), but the last.
    const auto rowsOf = [this](const QString &line) {
        return m_columns > 0 ? std::max<qsizetype>(1, (line.size() + m_columns - 1) / m_columns) : 1;
    };
    const QStringList lines = after.split(QLatin1Char('\n'));
    qsizetype rows = -1;
    for (const QString &line : lines)
        rows += rowsOf(line);
    QByteArray out = std::exchange(m_afterMarker, {});
    if (complete && rows > 0 && before.endsWith(after))
        out.prepend("\x1b[" + QByteArray::number(rows) + "A\r\x1b[J");
    return out;
}

QByteArray OutputFilter::feed(QByteArrayView chunk)
{
    if (!m_active)
        return chunk.toByteArray();
    if (m_waitsForPrompt)
        return prompt(chunk);
    QByteArray data = std::exchange(m_held, {});
    data.append(chunk);
    QByteArray out;
    qsizetype from = 0;
    for (;;) {
        const qsizetype mark = data.indexOf(m_marker, from);
        const qsizetype stop = mark >= 0 ? mark : data.size();
        bool found = false;
        for (qsizetype start = data.indexOf(m_line[0], from); start >= 0 && start < stop;
             start = data.indexOf(m_line[0], start + 1)) {
            Echo echo = followEcho(data, start, m_line);
            if (echo.result == Echo::Result::none)
                continue;
            if (echo.result == Echo::Result::incomplete) {
                out += QByteArrayView(data).sliced(from, start - from);
                m_held = data.sliced(start);
                return shown(out);
            }
            // The echo starts where the line's own first character is drawn, not at a blank
            // before it (the prompt's last one) that the match may take too.
            for (qsizetype later = data.indexOf(m_line[0], start + 1); later >= 0 && later < echo.end;
                 later = data.indexOf(m_line[0], later + 1)) {
                Echo shorter = followEcho(data, later, m_line);
                if (shorter.result == Echo::Result::whole && shorter.end == echo.end) {
                    start = later;
                    echo = std::move(shorter);
                }
            }
            out += QByteArrayView(data).sliced(from, start - from);
            out += echo.kept;
            from = echo.end;
            found = true;
            break;
        }
        if (found)
            continue;
        if (mark >= 0) {
            // The reader's name and the BEL after it: a few bytes, which may come with the next chunk.
            const qsizetype nameStart = mark + m_marker.size();
            const qsizetype bell = data.indexOf('\a', nameStart);
            if (bell < 0 && data.size() - nameStart < maxNameLength) {
                out += QByteArrayView(data).sliced(from, mark - from);
                m_held = data.sliced(mark);
                return shown(out);
            }
            qsizetype end = nameStart;
            if (bell >= 0 && bell - nameStart <= maxNameLength) {
                m_reader = languageNamed(QByteArrayView(data).sliced(nameStart, bell - nameStart));
                end = bell + 1;
            }
            out += QByteArrayView(data).sliced(from, mark - from);
            shown(out);
            m_waitsForPrompt = true;
            return out + prompt(QByteArrayView(data).sliced(end));
        }
        break;
    }
    // Hold back the longest end that may start the marker (one that may start an echo is held above).
    const QByteArrayView rest = QByteArrayView(data).sliced(from);
    qsizetype hold = std::min<qsizetype>(m_marker.size() - 1, rest.size());
    for (; hold > 0; --hold) {
        if (rest.last(hold) == QByteArrayView(m_marker).first(hold))
            break;
    }
    out += rest.first(rest.size() - hold);
    m_held = rest.last(hold).toByteArray();
    return shown(out);
}

QByteArray OutputFilter::finish()
{
    m_active = false;
    return std::exchange(m_held, {}) + std::exchange(m_afterMarker, {});
}

} // namespace ShellStartup

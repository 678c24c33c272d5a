#include "Terminal/ShellStartup.h"

#include "SSH/RemoteCommand.h"
#include "Terminal/TranscriptText.h"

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
               "__quorvane_osc7() { local __quorvane_s=$?; printf '\\033]7;file://%s%s\\033\\\\' \"${HOSTNAME-}\" "
               "\"$PWD\"; return $__quorvane_s; }\n"
               "case \":${HISTCONTROL-}:\" in\n"
               "  *:ignorespace:*|*:ignoreboth:*) ;;\n"
               "  *) __quorvane_h=$(HISTTIMEFORMAT= history 1 2>/dev/null)\n"
               "    case \"$__quorvane_h\" in *quorvane-env.%1/env*)\n"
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
const QString zshPart = QStringLiteral(
    "__quorvane_osc7() { printf '\\033]7;file://%s%s\\033\\\\' \"${HOST-}\" \"$PWD\"; }\n"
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

bool isPosixShell(const QString &shellPath)
{
    static const QStringList posix = {
        QStringLiteral("sh"),  QStringLiteral("bash"), QStringLiteral("dash"), QStringLiteral("zsh"),
        QStringLiteral("ksh"), QStringLiteral("ksh93"), QStringLiteral("mksh"), QStringLiteral("lksh"),
        QStringLiteral("pdksh"), QStringLiteral("oksh"), QStringLiteral("ash"), QStringLiteral("busybox"),
        QStringLiteral("yash"), QStringLiteral("posh"),
    };
    return posix.contains(shellPath.section(QLatin1Char('/'), -1));
}

QString folder(const QString &tempFolder, const QString &suffix)
{
    return tempFolder + QStringLiteral("/quorvane-env.") + suffix;
}

QString stageCommand(const QString &folder, const QString &suffix)
{
    const QString quoted = RemoteCommand::shellQuote(folder);
    const QString file = RemoteCommand::shellQuote(folder + QStringLiteral("/env"));
    // The line goes to the shell that the login ends up in, which is not always the one named
    // for the account: a start-up file may hand over to another (`exec fish` at the end of
    // .bashrc). An interactive login shell is asked as the terminal's would be, with the line as
    // its command, so that it stays out of the history; a shell that its start-up files start
    // instead reads the line from standard input. Only a POSIX shell prints the product.
    const QString line = QStringLiteral("echo \"quorvane-posix:%1:$((6*7))\"").arg(suffix);
    return QStringLiteral("umask 077 && mkdir -- %1 && { cat > %2 || { rm -rf -- %1; exit 1; }; } && "
                          "l=%3 && case $(printf '%s\\n' \"$l\" | \"$SHELL\" -lic \"$l\" 2>/dev/null) in "
                          "*quorvane-posix:%4:42*) echo quorvane-staged:%4 ;; "
                          "*) rm -rf -- %1; echo quorvane-other-shell:%4 ;; esac")
        .arg(quoted, file, RemoteCommand::shellQuote(line), suffix);
}

QByteArray stagedAnswer(const QString &suffix)
{
    return "quorvane-staged:" + suffix.toLatin1();
}

QByteArray otherShellAnswer(const QString &suffix)
{
    return "quorvane-other-shell:" + suffix.toLatin1();
}

QString removeCommand(const QString &folder)
{
    return QStringLiteral("rm -rf -- ") + RemoteCommand::shellQuote(folder);
}

QByteArray marker(const QString &suffix)
{
    return "\x1b]6973;" + suffix.toLatin1() + '\a';
}

QByteArray script(const QString &folder, const QString &suffix, const QByteArray &exports)
{
    QString text = QStringLiteral("command rm -rf -- %1\n"
                                  "command printf '\\033]6973;%2\\007\\r\\033[K'\n"
                                  "if [ -n \"${BASH_VERSION-}\" ]; then\n"
                                  "  eval %3\n"
                                  "elif [ -n \"${ZSH_VERSION-}\" ]; then\n"
                                  "  eval %4\n"
                                  "fi\n")
                       .arg(RemoteCommand::shellQuote(folder), suffix, RemoteCommand::shellQuote(bashPart(suffix)),
                            RemoteCommand::shellQuote(zshPart));
    return text.toUtf8() + exports;
}

QByteArray typedLine(const QString &folder)
{
    return " . " + RemoteCommand::shellQuote(folder + QStringLiteral("/env")).toUtf8() + '\n';
}

OutputFilter::OutputFilter(QByteArray line, QByteArray marker)
    : m_line(std::move(line))
    , m_marker(std::move(marker))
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
    if (kind != '[') {
        const bool single =
            kind >= 0x30 && kind <= 0x7e && kind != ']' && kind != 'P' && kind != 'X' && kind != '^' && kind != '_';
        return single ? at + 2 : -1;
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
    return sequence.size() == 2 || sequence.endsWith('h') || sequence.endsWith('l');
}

// Follows an echo of `line` from `start`. A line editor draws a line longer than the room beside the
// prompt across rows: at the right margin it writes a blank and takes it back (" \r", " \b"),
// returns to the row's start and draws its last characters again, erases to the end of the row, or
// breaks the row. So between the line's characters there may be carriage returns (after which any
// part of the line drawn so far may come again), backspaces, line feeds, control sequences and a
// blank that the next byte takes back. Anything else ends the match.
Echo incomplete()
{
    Echo echo;
    echo.result = Echo::Result::incomplete;
    return echo;
}

Echo followEcho(QByteArrayView data, qsizetype start, QByteArrayView line)
{
    const qsizetype n = line.size();
    // How far one echo may reach: every row break of the narrowest terminal, and then some.
    const qsizetype limit = start + 4 * n + 256;
    std::vector<bool> at(size_t(n + 1), false); // how much of the line may have been drawn
    at[0] = true;
    Echo echo;
    qsizetype i = start;
    bool started = false;
    while (!at[size_t(n)]) {
        if (i >= data.size())
            return incomplete();
        if (i >= limit)
            return {};
        const char c = data[i];
        if (!started && c != line[0])
            return {};
        if (c == escape) {
            const qsizetype end = escapeSequenceEnd(data, i);
            if (end == 0)
                return incomplete();
            if (end < 0)
                return {};
            const QByteArrayView sequence = data.sliced(i, end - i);
            if (switchesAMode(sequence))
                echo.kept += sequence;
            i = end;
            continue;
        }
        if (c == '\r') {
            // Back to the row's start: what follows may draw again what this row holds.
            qsizetype top = n;
            while (!at[size_t(top)])
                --top;
            std::fill(at.begin(), at.begin() + top + 1, true);
            ++i;
            continue;
        }
        if (c == '\n') {
            ++i;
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
            return {};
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
            return {};
        at = std::move(next);
        started = true;
        ++i;
    }
    // The line break after it belongs to it (carriage returns and one line feed); wait for it when
    // the data ends first. Control sequences there are passed on.
    for (;;) {
        if (i >= data.size())
            return incomplete();
        if (i >= limit + 64)
            break;
        const char c = data[i];
        if (c == '\r') {
            ++i;
            continue;
        }
        if (c == '\n') {
            ++i;
            break;
        }
        if (c != escape)
            break;
        const qsizetype end = escapeSequenceEnd(data, i);
        if (end == 0)
            return incomplete();
        if (end < 0)
            break;
        echo.kept += data.sliced(i, end - i);
        i = end;
    }
    echo.result = Echo::Result::whole;
    echo.end = i;
    return echo;
}

} // namespace

namespace {

// How much of the output a prompt is looked for in: far more than any prompt.
constexpr qsizetype promptReach = 4096;

// The text a reader sees of some output: no escape sequences, one line feed per line break, a
// backspace takes back the character before it (a line editor's " \b"), no blanks at the end.
QString seen(QByteArrayView bytes)
{
    // An OSC may end with ESC \ (the hook's does) as well as with BEL.
    const QString stripped =
        TranscriptText::stripANSI(QString::fromUtf8(bytes).replace(QStringLiteral("\x1b\\"), QStringLiteral("\a")));
    QString text;
    text.reserve(stripped.size());
    for (const QChar c : stripped) {
        if (c == u'\b') {
            if (!text.isEmpty() && text.back() != u'\n')
                text.chop(1);
        } else if (c != u'\r') {
            text += c;
        }
    }
    while (text.endsWith(u' '))
        text.chop(1);
    return text;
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
            out += QByteArrayView(data).sliced(from, mark - from);
            shown(out);
            m_waitsForPrompt = true;
            return out + prompt(QByteArrayView(data).sliced(mark + m_marker.size()));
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

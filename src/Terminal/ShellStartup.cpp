#include "Terminal/ShellStartup.h"

#include "SSH/RemoteCommand.h"

#include <QList>
#include <QRandomGenerator>

#include <algorithm>
#include <utility>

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
    return QStringLiteral("echo \"quorvane-probe:%1:$SHELL:${TMPDIR-}:end\"").arg(suffix);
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
    return QStringLiteral("umask 077 && mkdir -- %1 && { cat > %2 || { rm -rf -- %1; exit 1; }; } && "
                          "echo quorvane-staged:%3")
        .arg(quoted, file, suffix);
}

QByteArray stagedAnswer(const QString &suffix)
{
    return "quorvane-staged:" + suffix.toLatin1();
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

QByteArray OutputFilter::feed(QByteArrayView chunk)
{
    if (!m_active)
        return chunk.toByteArray();
    QByteArray data = std::exchange(m_held, {});
    data.append(chunk);
    QByteArray out;
    qsizetype from = 0;
    for (;;) {
        const qsizetype echo = data.indexOf(m_line, from);
        const qsizetype mark = data.indexOf(m_marker, from);
        if (echo >= 0 && (mark < 0 || echo < mark)) {
            qsizetype end = echo + m_line.size();
            // The line break after an echo belongs to it; wait for it when the chunk ends first.
            if (end == data.size() || (end + 1 == data.size() && data[end] == '\r')) {
                out += QByteArrayView(data).sliced(from, echo - from);
                m_held = data.sliced(echo);
                return out;
            }
            out += QByteArrayView(data).sliced(from, echo - from);
            if (data[end] == '\r' && data[end + 1] == '\n')
                end += 2;
            else if (data[end] == '\n')
                end += 1;
            from = end;
            continue;
        }
        if (mark >= 0) {
            out += QByteArrayView(data).sliced(from, mark - from);
            out += QByteArrayView(data).sliced(mark + m_marker.size());
            m_active = false;
            return out;
        }
        break;
    }
    // Hold back the longest end that may start an echo or the marker.
    const QByteArrayView rest = QByteArrayView(data).sliced(from);
    qsizetype hold = std::min<qsizetype>(std::max(m_line.size(), m_marker.size()) - 1, rest.size());
    for (; hold > 0; --hold) {
        const QByteArrayView tail = rest.last(hold);
        if ((hold <= m_line.size() && tail == QByteArrayView(m_line).first(hold)) ||
            (hold <= m_marker.size() && tail == QByteArrayView(m_marker).first(hold)))
            break;
    }
    out += rest.first(rest.size() - hold);
    m_held = rest.last(hold).toByteArray();
    return out;
}

QByteArray OutputFilter::finish()
{
    m_active = false;
    return std::exchange(m_held, {});
}

} // namespace ShellStartup

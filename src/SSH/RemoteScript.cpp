#include "SSH/RemoteScript.h"

#include <QByteArrayView>
#include <QRandomGenerator>

#include <algorithm>

namespace RemoteScript {

namespace {

const QByteArray startTag = QByteArrayLiteral("quorvane-start:");
const QByteArray endTag = QByteArrayLiteral("quorvane-end:");

// Bytes that stand for themselves in every step: inside single quotes of bash, dash, zsh, fish and
// tcsh, inside the inner sh's double quotes, and in a printf format. Not `'`, `\`, `!` (tcsh's
// history), `"`, `$`, `` ` ``, `%`, control characters or bytes beyond ASCII (a login shell may
// read its command in a locale of its own).
bool plain(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView(" #&()*+,-./:;<=>?@[]^_{|}~").contains(c);
}

} // namespace

QByteArray newMark()
{
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray mark;
    for (int i = 0; i < 12; ++i)
        mark += alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet - 1))];
    return mark;
}

QByteArray command(const QByteArray &script, const QByteArray &mark)
{
    QByteArray encoded;
    encoded.reserve(script.size() + script.size() / 2);
    for (const char c : script) {
        if (plain(c)) {
            encoded += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            encoded += '\\';
            encoded += char('0' + (byte >> 6));
            encoded += char('0' + ((byte >> 3) & 7));
            encoded += char('0' + (byte & 7));
        }
    }
    // The start line's format and its mark are apart in the request, so that a start-up file that
    // prints the request it runs does not print a start line.
    const QByteArray start = "printf \"" + startTag.chopped(1) + "%s\\n\" \":" + mark + "\"";
    return "exec /bin/sh -c '" + start + "; " + start + " >&2; (eval \"$(printf \"" + encoded +
           "\")\"); s=$?; printf \"" + endTag + mark + ":%d\\n\" \"$s\" >&2; exit \"$s\"'";
}

QByteArray startLine(const QByteArray &mark)
{
    return startTag + mark + '\n';
}

std::optional<int> takeEnd(QByteArray &standardError, const QByteArray &mark)
{
    const QByteArray tag = endTag + mark + ':';
    if (!standardError.endsWith('\n'))
        return std::nullopt;
    const qsizetype at = standardError.lastIndexOf(tag);
    if (at < 0)
        return std::nullopt;
    // sh's statuses are 0 to 255.
    const QByteArrayView digits =
        QByteArrayView(standardError).sliced(at + tag.size(), standardError.size() - 1 - at - tag.size());
    if (digits.isEmpty() || digits.size() > 3 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int status = digits.toInt();
    standardError.truncate(at);
    if (const qsizetype start = standardError.indexOf(startLine(mark)); start >= 0)
        standardError.remove(0, start + startLine(mark).size());
    return status;
}

OutputStart::OutputStart(QByteArray line)
    : m_line(std::move(line))
{}

QByteArrayView OutputStart::take(QByteArrayView bytes)
{
    if (m_found)
        return bytes;
    // A line cut between the pieces starts in the bytes held and ends within the first
    // line-length bytes of these.
    const qsizetype before = m_held.size();
    const QByteArray joined = QByteArray(m_held).append(bytes.first(std::min(bytes.size(), m_line.size() - 1)));
    qsizetype end = -1;
    if (const qsizetype at = joined.indexOf(m_line); at >= 0)
        end = at + m_line.size() - before;
    else if (const qsizetype inside = bytes.indexOf(m_line); inside >= 0)
        end = inside + m_line.size();
    if (end >= 0) {
        m_found = true;
        m_held.clear();
        m_dropped += end;
        return bytes.sliced(end);
    }
    m_dropped += bytes.size();
    m_held = m_held.append(bytes).right(m_line.size() - 1);
    return {};
}

} // namespace RemoteScript

#include "SSH/RemoteCommand.h"

#include <QRandomGenerator>

#include <algorithm>

namespace RemoteCommand {

namespace {
QByteArray quoted(const RemotePath &path) { return shellQuote(path.bytes()); }
} // namespace

QByteArray shellQuote(const QByteArray &bytes)
{
    QByteArray quoted = bytes;
    quoted.replace('\'', QByteArrayLiteral("'\\''"));
    return '\'' + quoted + '\'';
}

QString shellQuote(const QString &text) { return QString::fromUtf8(shellQuote(text.toUtf8())); }

QString shellWord(const QString &text)
{
    const auto plain = [](QChar ch) {
        const char16_t c = ch.unicode();
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
               QStringView(u"@%+=:,./-_").contains(ch);
    };
    if (!text.isEmpty() && std::all_of(text.cbegin(), text.cend(), plain))
        return text;
    return shellQuote(text);
}

namespace {
// Sets f to the file a write lands in (a link's final target, so that the link stays a link), d
// to its folder and t to the temporary name beside it. The folders up to the path are made first.
QByteArray uploadTarget(const RemotePath &path, const QByteArray &temporaryName)
{
    // The parent is cut off here, not by `dirname` on the server: a command substitution drops the
    // line feeds at the end of a folder's name (and so the "x" after readlink's output).
    return "f=" + quoted(path) + "; mkdir -p -- " + shellQuote(splitParent(path).first) +
           " || exit 1; if [ -L \"$f\" ]; then f=$(readlink -f -- \"$f\" && printf x); "
           "[ -n \"$f\" ] || exit 1; f=${f%?x}; fi; "
           "case $f in */*) d=${f%/*} ;; *) d=. ;; esac; t=\"$d/\"" +
           shellQuote(temporaryName) + "; ";
}
} // namespace

QByteArray upload(const RemotePath &path, qint64 size, const QByteArray &temporaryName)
{
    // Standard input goes into a new file beside the target, which replaces the target only when
    // all `size` bytes arrived: a cut-off stream ends `cat` as if complete. An existing file's mode
    // (and, for root, its owner) passes to the new one; a file the user may not write stays as it
    // is, as it would with a write in place. Every way out but the final move removes
    // the temporary file.
    return uploadTarget(path, temporaryName) +
           "if [ -d \"$f\" ]; then printf '%s\\n' 'Das Ziel ist ein Ordner.' >&2; exit 1; fi; "
           "if [ -e \"$f\" ] && [ ! -w \"$f\" ]; then printf '%s\\n' 'Die Datei ist schreibgeschützt.' >&2; exit 1; fi; "
           "trap 'rm -f -- \"$t\"' EXIT; trap 'exit 1' HUP INT TERM PIPE; "
           "(set -C; exec cat > \"$t\") || exit 1; "
           "n=$(wc -c < \"$t\") || exit 1; "
           "if [ $((n)) -ne " + QByteArray::number(size) + " ]; then "
           "printf '%s\\n' 'Die Übertragung ist unvollständig; die Datei bleibt unverändert.' >&2; exit 1; fi; "
           "if [ -e \"$f\" ]; then "
           "if [ \"$(id -u)\" = 0 ]; then chown -- \"$(stat -c %u:%g -- \"$f\")\" \"$t\" || exit 1; fi; "
           "chmod -- \"$(stat -c %a -- \"$f\")\" \"$t\" || exit 1; fi; "
           "mv -f -- \"$t\" \"$f\"";
}

QByteArray removeUploadTemporary(const RemotePath &path, const QByteArray &temporaryName)
{
    return uploadTarget(path, temporaryName) + "rm -f -- \"$t\"";
}

QByteArray temporaryName()
{
    // Short, so that it fits beside a name of 255 bytes; unguessable, so that no one prepares it.
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray name = QByteArrayLiteral(".quorvane-");
    for (int i = 0; i < 10; ++i)
        name += alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet - 1))];
    return name;
}

QByteArray download(const RemotePath &path)
{
    return "f=" + quoted(path) +
           "; if [ -e \"$f\" ] && [ ! -f \"$f\" ]; then "
           "printf '%s\\n' 'Keine reguläre Datei (Ordner, FIFO oder Gerät) – sie wird nicht gelesen.' >&2; "
           "exit 1; fi; exec cat -- \"$f\"";
}

QByteArray folderTarGz(const RemotePath &folderPath)
{
    // GNU tar reads C escapes in the names it is given ("a\b" would name "a", backspace), unless
    // told not to; other tars take names as they stand and know no such option.
    const auto [parent, name] = splitParent(folderPath);
    return "u=; tar --version 2>/dev/null | grep -q 'GNU tar' && u=--no-unquote; exec tar $u -czf - -C " +
           shellQuote(parent) + " -- " + shellQuote(name);
}

QByteArray remoteHome() { return QByteArrayLiteral("printf %s \"$HOME\""); }

QByteArray listDirectory(const RemotePath &path)
{
    return "LC_ALL=C ls -1Ap --quoting-style=escape -- " + quoted(path);
}

QByteArray listDetailed(const RemotePath &path)
{
    return "LC_ALL=C ls -lApLn --quoting-style=escape --time-style=long-iso -- " + quoted(path);
}

QByteArray rename(const RemotePath &source, const RemotePath &target)
{
    // `mv` itself would replace a file silently, at the target or inside a target folder. The test
    // covers both; `-n` covers one made between the test and the move.
    return "src=" + quoted(source) + "; dst=" + quoted(target) +
           "; if [ -d \"$dst\" ]; then dst=\"${dst%/}/${src##*/}\"; fi; "
           "if [ -e \"$dst\" ] || [ -L \"$dst\" ]; then "
           "printf '%s\\n' 'Das Ziel existiert bereits und wird nicht ersetzt.' >&2; exit 1; fi; "
           "exec mv -n -- \"$src\" \"$dst\"";
}

QByteArray chmod(const RemotePath &path, const QString &mode)
{
    return "chmod -- " + shellQuote(mode.toUtf8()) + ' ' + quoted(path);
}

QByteArray remove(const RemotePath &path, bool recursive)
{
    return (recursive ? QByteArrayLiteral("rm -rf -- ") : QByteArrayLiteral("rm -f -- ")) + quoted(path);
}

QByteArray makeDirectory(const RemotePath &path) { return "mkdir -p -- " + quoted(path); }

std::pair<QByteArray, QByteArray> splitParent(const RemotePath &path)
{
    QByteArray trimmed = path.bytes();
    while (trimmed.size() > 1 && trimmed.endsWith('/'))
        trimmed.chop(1);
    if (trimmed == "/")
        return {trimmed, trimmed};
    const qsizetype slash = trimmed.lastIndexOf('/');
    if (slash < 0)
        return {QByteArrayLiteral("."), trimmed};
    QByteArray parent = trimmed.left(slash);
    while (parent.size() > 1 && parent.endsWith('/'))
        parent.chop(1);
    if (parent.isEmpty())
        parent = QByteArrayLiteral("/");
    return {parent, trimmed.mid(slash + 1)};
}

} // namespace RemoteCommand

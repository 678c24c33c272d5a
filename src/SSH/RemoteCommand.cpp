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
// Prints the text on standard error.
QByteArray say(const QString &text)
{
    return "printf '%s\\n' " + shellQuote(text.toUtf8()) + " >&2; ";
}

// Says why the link in $l leads to no file: it goes round in a circle, its target is missing, or a
// folder on its way is closed. ls names the cause in the C locale's words of the system's error.
QByteArray unfollowableLink()
{
    return "case $(LC_ALL=C ls -dL -- \"$l\" 2>&1 >/dev/null) in *'levels of symbolic links'*|*[Ll]oop*) " +
           say(QStringLiteral("Die Verknüpfung führt im Kreis: Über ihre Ziele kommt man wieder zu ihr zurück, zu "
                              "keiner Datei.")) +
           ";; *'No such file'*) printf '%s\\n' \"Die Verknüpfung zeigt auf „$(readlink -- \"$l\")“, das es nicht "
           "gibt.\" >&2 ;; *'Permission denied'*) " +
           say(QStringLiteral("Der Verknüpfung lässt sich nicht folgen: Ein Ordner auf ihrem Weg ist für dich "
                              "gesperrt.")) +
           ";; *) " + say(QStringLiteral("Der Verknüpfung lässt sich nicht folgen.")) + ";; esac; ";
}

// Stops with the real reason when what the word names cannot be written because its file system
// is mounted read-only (access(2) reports that as a missing write permission). findmnt is
// util-linux's; without it the caller's own reason follows.
QByteArray readOnlyFileSystem(const QByteArray &word)
{
    return "case ,$(findmnt -n -o OPTIONS -T " + word + " 2>/dev/null), in *,ro,*) " +
           say(QStringLiteral("Das Dateisystem ist auf dem Server nur lesbar eingehängt: Dort lässt sich nichts "
                              "schreiben.")) +
           "exit 1 ;; esac; ";
}

// Sets f to the file a write lands in (a link's final target, so that the link stays a link; l to
// the link), d to its folder, t to the temporary folder (beside the file, or for a write in place
// in the server's temporary folder) and u to the writer's user id. The folders up to the path are
// made first.
QByteArray uploadTarget(const RemotePath &path, const QByteArray &temporaryName, const WriteOptions &options)
{
    // The parent is cut off here, not by `dirname` on the server: a command substitution drops the
    // line feeds at the end of a folder's name (and so the "x" after readlink's output).
    return "f=" + quoted(path) + "; l=; mkdir -p -- " + shellQuote(splitParent(path).first) +
           " || exit 1; if [ -L \"$f\" ]; then l=$f; f=$(readlink -f -- \"$f\" && printf x); "
           "if [ -z \"$f\" ]; then " +
           unfollowableLink() +
           "exit 1; fi; f=${f%?x}; fi; "
           "case $f in */*) d=${f%/*} ;; *) d=. ;; esac; d=${d:-/}; " +
           (options.inPlace ? QByteArrayLiteral("t=\"${TMPDIR:-/tmp}/\"") : QByteArrayLiteral("t=\"$d/\"")) +
           shellQuote(temporaryName) + "; u=$(id -u); ";
}

QByteArray stampOf(const QByteArray &word) { return "stat -L -c '%s %i %y %z' -- " + word; }

// Fails with changedOnServer unless the file still carries the stamp.
QByteArray stampCheck(const QByteArray &expected)
{
    return "if [ \"$(" + stampOf("\"$f\"") + " 2>/dev/null)\" != " + shellQuote(expected) + " ]; then " +
           say(QStringLiteral("Die Datei wurde auf dem Server geändert.")) + "exit " +
           QByteArray::number(changedOnServer) + "; fi; ";
}

// What a read refuses before it reads: a link that leads to no file, and anything but a regular
// file.
QByteArray readChecks(const RemotePath &path)
{
    return "f=" + quoted(path) + "; if [ -L \"$f\" ] && [ ! -e \"$f\" ]; then l=$f; " + unfollowableLink() + "exit " +
           QByteArray::number(refusedWithReason) + "; fi; if [ -e \"$f\" ] && [ ! -f \"$f\" ]; then " +
           say(QStringLiteral("Keine reguläre Datei (Ordner, FIFO oder Gerät) – sie wird nicht gelesen.")) + "exit " +
           QByteArray::number(refusedWithReason) + "; fi; ";
}
} // namespace

QByteArray upload(const RemotePath &path, qint64 size, const QByteArray &temporaryName, const WriteOptions &options)
{
    // Everything that would stop the write is tested before a byte is written: a folder, a file
    // the user may not write, one that must not be replaced or changed meanwhile, and one that a
    // new file could not stand in for (its folder may not be written, a sticky folder guards
    // another user's file) or would stand in for only by breaking a hard link or by taking another
    // user's file over.
    QByteArray checks = "if [ -d \"$f\" ]; then " + say(QStringLiteral("Das Ziel ist ein Ordner.")) +
                        "exit 1; fi; if [ -e \"$f\" ]; then if [ ! -w \"$f\" ]; then " + readOnlyFileSystem("\"$f\"") +
                        say(QStringLiteral("Die Datei ist schreibgeschützt.")) + "exit 1; fi; ";
    if (!options.replaceExisting)
        checks += say(QStringLiteral("Die Datei gibt es auf dem Server schon.")) + "exit " +
                  QByteArray::number(targetExists) + "; ";
    if (options.expectedStamp)
        checks += stampCheck(*options.expectedStamp);
    if (!options.inPlace) {
        checks += "if [ ! -w \"$d\" ]; then " +
                  say(QStringLiteral("In den Ordner der Datei darfst du nicht schreiben: Sie lässt sich nicht als "
                                     "Ganzes ersetzen, nur direkt überschreiben.")) +
                  "exit " + QByteArray::number(notReplaceable) +
                  "; fi; if [ \"$u\" != 0 ] && [ -k \"$d\" ] && [ \"$(stat -c %u -- \"$f\")\" != \"$u\" ] && "
                  "[ \"$(stat -c %u -- \"$d\")\" != \"$u\" ]; then " +
                  say(QStringLiteral("Die Datei gehört einem anderen Benutzer, und ihr Ordner erlaubt nur dem "
                                     "Besitzer, sie zu ersetzen (Sticky-Bit): Sie lässt sich nur direkt "
                                     "überschreiben.")) +
                  "exit " + QByteArray::number(notReplaceable) + "; fi; ";
        if (!options.takeOver)
            checks += "if [ \"$(stat -c %h -- \"$f\")\" -gt 1 ]; then " +
                      say(QStringLiteral("Die Datei hat weitere harte Links; eine neue Datei an ihrer Stelle wäre "
                                         "von ihnen getrennt.")) +
                      "exit " + QByteArray::number(takesOver) +
                      "; fi; if [ \"$u\" != 0 ] && [ \"$(stat -c %u -- \"$f\")\" != \"$u\" ]; then "
                      "printf '%s\\n' \"Die Datei gehört $(stat -c %U -- \"$f\"); eine neue Datei an ihrer Stelle "
                      "gehörte dir.\" >&2; exit " +
                      QByteArray::number(takesOver) + "; fi; ";
    }
    checks += "else ";
    if (options.expectedStamp)
        checks += say(QStringLiteral("Die Datei wurde auf dem Server gelöscht.")) + "exit " +
                  QByteArray::number(changedOnServer) + "; ";
    // A link whose target is missing looks like a new name, yet writing through it makes a file
    // elsewhere, where the link points.
    if (!options.throughDanglingLink)
        checks += "if [ -n \"$l\" ]; then printf '%s\\n' \"Die Verknüpfung zeigt auf „$f“, das es nicht gibt; "
                  "hochladen legt die Datei dort an.\" >&2; exit " +
                  QByteArray::number(danglingLink) + "; fi; ";
    checks += "if [ ! -w \"$d\" ]; then " + readOnlyFileSystem("\"$d\"") +
              say(QStringLiteral("In den Ordner darfst du nicht schreiben.")) + "exit 1; fi; fi; ";

    // Standard input goes into a file in a folder of the writer's own, made with mode 0700 by
    // mkdir itself: a default ACL of the folder around it would let others into a folder made
    // under `umask 077` alone, and a file opened while it was still readable stays readable
    // through that descriptor after any chmod. The file replaces the target only when all `size`
    // bytes arrived: a cut-off stream ends `cat` as if complete. Every way out but the final move
    // removes the temporary folder, and only one this script made.
    QByteArray write = "e=$(umask 077 && mkdir -m 700 -- \"$t\" 2>&1) || { printf '%s\\n' \"Auf dem Server lässt sich "
                       "keine Zwischendatei anlegen: ${e##*: }\" >&2; exit 1; }; "
                       "trap 'rm -rf -- \"$t\"' EXIT; trap 'exit 1' HUP INT TERM PIPE; "
                       "cat > \"$t/f\" || exit 1; "
                       "n=$(wc -c < \"$t/f\") || exit 1; "
                       "if [ $((n)) -ne " +
                       QByteArray::number(size) + " ]; then " +
                       say(QStringLiteral("Die Übertragung ist unvollständig; die Datei bleibt unverändert.")) +
                       "exit 1; fi; ";
    if (options.expectedStamp)
        write += "if [ -e \"$f\" ]; then " + stampCheck(*options.expectedStamp) + "fi; ";
    if (options.inPlace)
        return uploadTarget(path, temporaryName, options) + checks + write + "cat -- \"$t/f\" > \"$f\"";
    // The new file takes the old one's group (root: its owner too), mode, ACLs and extended
    // attributes; where cp cannot carry attributes (not GNU), the mode at least. A file that is
    // new keeps the mode the login's umask gave it.
    write +=
        "if [ -e \"$f\" ]; then if [ \"$u\" = 0 ]; then chown -- \"$(stat -c %u:%g -- \"$f\")\" \"$t/f\" || exit 1; "
        "else chgrp -- \"$(stat -c %g -- \"$f\")\" \"$t/f\" 2>/dev/null; fi; "
        "cp --attributes-only --preserve=mode,xattr -- \"$f\" \"$t/f\" 2>/dev/null || "
        "cp --attributes-only --preserve=mode -- \"$f\" \"$t/f\" 2>/dev/null || "
        "chmod -- \"$(stat -c %a -- \"$f\")\" \"$t/f\" || exit 1; fi; ";
    if (options.replaceExisting)
        return uploadTarget(path, temporaryName, options) + checks + write + "mv -f -- \"$t/f\" \"$f\"";
    // A file made while the bytes were on their way is not replaced either.
    return uploadTarget(path, temporaryName, options) + checks + write +
           "mv -n -- \"$t/f\" \"$f\"; if [ -e \"$t/f\" ]; then " +
           say(QStringLiteral("Die Datei gibt es auf dem Server schon.")) + "exit " + QByteArray::number(targetExists) +
           "; fi";
}

QByteArray removeUploadTemporary(const RemotePath &path, const QByteArray &temporaryName, const WriteOptions &options)
{
    return uploadTarget(path, temporaryName, options) + "rm -rf -- \"$t\"";
}

QByteArray stamp(const RemotePath &path) { return stampOf(quoted(path)); }

QByteArray stampedDownload(const RemotePath &path)
{
    return readChecks(path) + stampOf("\"$f\"") + " || exit 1; exec cat -- \"$f\"";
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
    return readChecks(path) + "exec cat -- \"$f\"";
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
           "printf '%s\\n' \"Es gibt dort schon einen Eintrag „${dst##*/}“; Umbenennen ersetzt ihn nicht.\" >&2; "
           "exit " +
           QByteArray::number(refusedWithReason) + "; fi; exec mv -n -- \"$src\" \"$dst\"";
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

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

// Makes the path in f absolute: a write works from inside its private folder. The x keeps the line
// feeds at the end of a folder's name from a command substitution.
QByteArray absolute()
{
    return "case $f in /*) ;; *) h=$(pwd -P && printf x) || exit 1; h=${h%?x}; f=${h%/}/$f ;; esac; ";
}

// Follows the links at f one at a time; f then names what they lead to (the path of a file, or where
// a dangling link points) and l the first link. A link is followed only when it is the user's own
// (u), or belongs to its folder's owner or root in a folder that nobody else may write: another
// user's link in a folder others may write would let them choose which of the user's files is
// read, replaced or opened to others. That one is refused with `refusal`, and so is a link that
// leads nowhere readable (a circle, a missing or closed folder on its way).
QByteArray followLinks(int refusal)
{
    const QByteArray status = QByteArray::number(refusal);
    return "l=; k=0; while [ -L \"$f\" ] && [ $k -lt 40 ]; do k=$((k + 1)); "
           "case $f in */*) p=${f%/*}; p=${p:-/} ;; *) p=. ;; esac; o=$(stat -c %u -- \"$f\") || exit 1; "
           "if [ \"$o\" != \"$u\" ] && { { [ \"$o\" != 0 ] && [ \"$o\" != \"$(stat -L -c %u -- \"$p\")\" ]; } || "
           "case $(stat -L -c %A -- \"$p\") in ?????w*|????????w*) true ;; *) false ;; esac; }; then "
           "printf '%s\\n' \"„${f##*/}“ ist eine Verknüpfung von $(stat -c %U -- \"$f\") in einem Ordner, in den auch "
           "andere schreiben dürfen: Ihr wird nicht gefolgt.\" >&2; exit " +
           status +
           "; fi; l=${l:-$f}; r=$(readlink -- \"$f\" && printf x) || exit 1; r=${r%?x}; "
           "case $r in /*) f=$r ;; *) f=$p/$r ;; esac; done; "
           "if [ -n \"$l\" ] && ! readlink -f -- \"$f\" >/dev/null; then " +
           unfollowableLink() + "exit " + status + "; fi; ";
}

// Sets u to the writer's user id, f to the file a write lands in (a link's final target, so that
// the link stays a link; l to the link), d to its folder and t to the private folder the bytes go
// to first (beside the file, or for a write in place in the server's temporary folder). The
// folders up to the path are made first.
QByteArray uploadTarget(const RemotePath &path, const QByteArray &temporaryName, const WriteOptions &options)
{
    // The parent is cut off here, not by `dirname` on the server: a command substitution drops the
    // line feeds at the end of a folder's name.
    return "u=$(id -u); f=" + quoted(path) + "; mkdir -p -- " + shellQuote(splitParent(path).first) + " || exit 1; " +
           absolute() + followLinks(1) + "case $f in */*) d=${f%/*} ;; *) d=. ;; esac; d=${d:-/}; " +
           (options.inPlace ? QByteArrayLiteral("t=\"${TMPDIR:-/tmp}/\"") : QByteArrayLiteral("t=\"$d/\"")) +
           shellQuote(temporaryName) + "; ";
}

QByteArray stampOf(const QByteArray &word) { return "stat -L -c '%s %i %y %z' -- " + word; }

// Fails with changedOnServer unless the file still carries the stamp.
QByteArray stampCheck(const QByteArray &expected)
{
    return "if [ \"$(" + stampOf("\"$f\"") + " 2>/dev/null)\" != " + shellQuote(expected) + " ]; then " +
           say(QStringLiteral("Die Datei wurde auf dem Server geändert.")) + "exit " +
           QByteArray::number(changedOnServer) + "; fi; ";
}

// What a read refuses before it reads: another user's link in a folder others may write, a link
// that leads to no file, and anything but a regular file.
QByteArray readChecks(const RemotePath &path)
{
    const QByteArray refused = QByteArray::number(refusedWithReason);
    return "u=$(id -u); f=" + quoted(path) + "; " + followLinks(refusedWithReason) +
           "if [ -n \"$l\" ] && [ ! -e \"$f\" ]; then " + unfollowableLink() + "exit " + refused +
           "; fi; if [ -e \"$f\" ] && [ ! -f \"$f\" ]; then " +
           say(QStringLiteral("Keine reguläre Datei (Ordner, FIFO oder Gerät) – sie wird nicht gelesen.")) + "exit " +
           refused + "; fi; ";
}
} // namespace

QByteArray upload(const RemotePath &path, qint64 size, const QByteArray &temporaryName, const WriteOptions &options)
{
    // Everything that would stop the write is tested before a byte is written: a folder or another
    // file that is no regular one, a file the user may not write, a link to elsewhere the user has
    // not agreed to write through, one that must not be replaced or changed meanwhile, and one that
    // a new file could not stand in for (its folder may not be written, a sticky folder guards
    // another user's file) or would stand in for only by breaking a hard link or by taking another
    // user's file over. i keeps which file passed them.
    QByteArray checks = "if [ -d \"$f\" ]; then " + say(QStringLiteral("Das Ziel ist ein Ordner.")) +
                        "exit 1; fi; if [ -e \"$f\" ]; then if [ ! -f \"$f\" ]; then " +
                        say(QStringLiteral("Das Ziel ist keine reguläre Datei (FIFO oder Gerät).")) +
                        "exit 1; fi; if [ ! -w \"$f\" ]; then " + readOnlyFileSystem("\"$f\"") +
                        say(QStringLiteral("Die Datei ist schreibgeschützt.")) + "exit 1; fi; ";
    if (!options.throughOwnLink)
        checks += "if [ -n \"$l\" ]; then printf '%s\\n' \"„${l##*/}“ ist eine Verknüpfung auf „$(readlink -f -- "
                  "\"$f\")“.\" >&2; exit " +
                  QByteArray::number(linkedElsewhere) + "; fi; ";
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
    checks += "i=$(stat -L -c %d:%i -- \"$f\") || exit 1; else i=; ";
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
    // under `umask 077` alone. In a folder that others may write (group-writable, setgid, an ACL)
    // they may rename entries, and so put a folder or a link of theirs in its place before the
    // first byte: the script enters the folder and writes only once it is the writer's own, empty,
    // mode 0700, and from then on works inside it by relative names, which nobody else can touch.
    // The file replaces the target only when all `size` bytes arrived: a cut-off stream ends `cat`
    // as if complete. Every way out but the final move removes the private folder's file, and the
    // folder itself where it still stands.
    const QByteArray swapped =
        say(QStringLiteral("Die Datei wurde auf dem Server während der Übertragung ausgetauscht; es wird nichts "
                           "geschrieben.")) +
        "exit 1";
    // (mkdir -m sets the mode once more after making the folder: on a folder exchanged by then it
    // fails.)
    const QByteArray exchanged = say(QStringLiteral("Der private Zwischenordner auf dem Server wurde von jemand "
                                                    "anderem ausgetauscht; es wird nichts geschrieben.")) +
                                 "exit 1";
    QByteArray write =
        "e=$(mkdir -m 700 -- \"$t\" 2>&1) || { if [ -e \"$t\" ] && [ \"$(stat -c %u -- \"$t\")\" != \"$u\" "
        "]; then " +
        exchanged +
        "; fi; printf '%s\\n' \"Auf dem Server lässt sich keine Zwischendatei anlegen: ${e##*: }\" >&2; "
        "exit 1; }; trap 'rmdir -- \"$t\" 2>/dev/null' EXIT; trap 'exit 1' HUP INT TERM PIPE; "
        "cd -P -- \"$t\" 2>/dev/null && case $(stat -c %u:%a .):$(ls -A) in \"$u:700:\"|\"$u:2700:\") "
        ";; *) false ;; esac || { " +
        exchanged +
        "; }; trap 'rm -f -- f; rmdir -- \"$t\" 2>/dev/null' EXIT; "
        "cat > f || exit 1; n=$(wc -c < f) || exit 1; if [ $((n)) -ne " +
        QByteArray::number(size) + " ]; then " +
        say(QStringLiteral("Die Übertragung ist unvollständig; die Datei bleibt unverändert.")) + "exit 1; fi; ";
    if (options.expectedStamp)
        write += "if [ -e \"$f\" ]; then " + stampCheck(*options.expectedStamp) + "fi; ";
    // What is written to or read from is the file that passed the checks, opened and compared once:
    // the name may have been given to another file (or a link) since.
    if (options.inPlace)
        return uploadTarget(path, temporaryName, options) + checks + write +
               "{ command exec 4>> \"$f\"; } 2>/dev/null && [ \"$(stat -L -c %d:%i -- /dev/fd/4)\" = \"$i\" ] || { " +
               swapped +
               "; }; e=$(cp -- f /dev/fd/4 2>&1) || { printf '%s\\n' \"Direkt überschreiben ist mittendrin "
               "gescheitert (${e##*: }): Die Datei auf dem Server ist jetzt weder die alte noch die neue, sondern "
               "unvollständig.\" >&2; exit 1; }";
    // The new file takes the old one's group (root: its owner too), mode, ACLs and extended
    // attributes; where cp cannot carry attributes (not GNU), the mode at least. A file that is
    // new keeps the mode the login's umask gave it.
    write += "if [ -n \"$i\" ]; then { command exec 3< \"$f\"; } 2>/dev/null && a=/dev/fd/3 || a=$f; "
             "[ \"$(stat -L -c %d:%i -- \"$a\" 2>/dev/null)\" = \"$i\" ] || { " +
             swapped +
             "; }; if [ \"$u\" = 0 ]; then chown -- \"$(stat -L -c %u:%g -- \"$a\")\" f || exit 1; "
             "else chgrp -- \"$(stat -L -c %g -- \"$a\")\" f 2>/dev/null; fi; "
             "cp --attributes-only --preserve=mode,xattr -- \"$a\" f 2>/dev/null || "
             "cp --attributes-only --preserve=mode -- \"$a\" f 2>/dev/null || "
             "chmod -- \"$(stat -L -c %a -- \"$a\")\" f || exit 1; fi; ";
    if (options.replaceExisting)
        return uploadTarget(path, temporaryName, options) + checks + write + "mv -fT -- f \"$f\"";
    // A file made while the bytes were on their way is not replaced either.
    return uploadTarget(path, temporaryName, options) + checks + write + "mv -nT -- f \"$f\"; if [ -e f ]; then " +
           say(QStringLiteral("Die Datei gibt es auf dem Server schon.")) + "exit " + QByteArray::number(targetExists) +
           "; fi";
}

QByteArray removeUploadTemporary(const RemotePath &path, const QByteArray &temporaryName, const WriteOptions &options)
{
    // Only a folder of the writer's own: another user may have put something of theirs there.
    return uploadTarget(path, temporaryName, options) +
           "if [ ! -L \"$t\" ] && [ \"$(stat -c %u -- \"$t\" 2>/dev/null)\" = \"$u\" ]; then rm -rf -- \"$t\"; fi";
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
    // Links as links, then the user, the folder's owner and mode, then the same rows with links
    // followed for what each link leads to. A folder that cannot be listed ends it with ls's status.
    return "p=" + quoted(path) +
           "; LC_ALL=C ls -lApnH --quoting-style=escape --time-style=long-iso -- \"$p\"; s=$?; [ $s -le 1 ] || exit "
           "$s; printf ':: %s %s\\n' \"$(id -u)\" \"$(stat -L -c '%u %A' -- \"$p\")\"; "
           "LC_ALL=C ls -lApLn --quoting-style=escape --time-style=long-iso -- \"$p\" 2>/dev/null; exit $s";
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

QByteArray chmod(const RemotePath &path, const QString &mode, bool throughLink)
{
    QByteArray command = "u=$(id -u); f=" + quoted(path) + "; " + followLinks(refusedWithReason);
    if (!throughLink)
        command += "if [ -n \"$l\" ]; then printf '%s\\n' \"„${l##*/}“ ist eine Verknüpfung auf „$(readlink -f -- "
                   "\"$f\")“; die Rechte des Ziels werden nicht ungefragt geändert.\" >&2; exit " +
                   QByteArray::number(refusedWithReason) + "; fi; ";
    return command + "exec chmod -- " + shellQuote(mode.toUtf8()) + " \"$f\"";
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

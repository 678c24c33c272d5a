#pragma once

#include "SSH/RemotePath.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>

// The shell commands the SSH layer runs for its file operations. Every path is one single-quoted
// word, and `--` ends the options of each command that takes options, so that no name (a quote, a
// newline, `$`, a leading `-`) is ever read by the shell or by the command as anything but a path.
// Commands are bytes: a path from a listing carries the server's bytes, UTF-8 or not.
namespace RemoteCommand {

// 'bytes', with each ' written as '\''.
QByteArray shellQuote(const QByteArray &bytes);
// The same for text, in UTF-8.
QString shellQuote(const QString &text);
// The text as one shell word the way a user would type it: as it stands when it has only
// characters that no shell treats specially, else shellQuote.
QString shellWord(const QString &text);

// How a write meets a file that is there already.
struct WriteOptions {
    // False: an existing file is refused with targetExists (also one made while the bytes were on
    // their way), so that only a replace the user confirmed replaces anything.
    bool replaceExisting = true;
    // The file must still carry this stamp (see `stamp`), else changedOnServer; a file removed
    // meanwhile counts as changed.
    std::optional<QByteArray> expectedStamp;
    // Replacing would break a hard link or make another user's file the writer's own: refused with
    // takesOver unless this is set.
    bool takeOver = false;
    // Writes into the file itself instead of replacing it: the bytes are first kept whole in the
    // server's temporary folder and only then copied in. Owner, links, ACLs and attributes stay.
    bool inPlace = false;
    // A symbolic link whose target does not exist is written through, which creates that target:
    // refused with danglingLink unless this is set.
    bool throughDanglingLink = false;
    // A link of the user's own (or of its folder's owner) to a file elsewhere is written through,
    // replacing that file: refused with linkedElsewhere, naming the file, unless this is set.
    // Another user's link in a folder others may write is never written through.
    bool throughOwnLink = false;
};

// The exit statuses by which a write says why it did not go ahead; every other failure is 1 (or
// -1 for a shell that ended without a status).
inline constexpr int targetExists = 3;
inline constexpr int changedOnServer = 4;
// The file cannot be replaced whole (its folder may not be written, or a sticky folder keeps
// another user's file): only a write in place can change it.
inline constexpr int notReplaceable = 5;
inline constexpr int takesOver = 6;
inline constexpr int danglingLink = 7;
// A read or a file operation that stopped on its own, for the reason in German it printed on
// standard error.
inline constexpr int refusedWithReason = 8;
inline constexpr int linkedElsewhere = 9;

// Creates the missing parent folders, then replaces the file with standard input, whole or not at
// all: through a temporary folder of that name beside it, which only its owner can enter, and a
// file in it that is moved over the target only when exactly `size` bytes arrived. Until then no
// other user can open the new bytes, whatever the login's umask, the folder's default ACL or what
// another user who may write the folder renames meanwhile. A link stays a link (its final target
// is written); the mode, the group (the owner too for root), ACLs and extended attributes pass to
// the new file after its last byte. What stands in the way is found before a byte is written and
// reported in German with its own status (see above).
QByteArray upload(const RemotePath &path, qint64 size, const QByteArray &temporaryName,
                  const WriteOptions &options = {});
// Removes what an upload under that temporary name may have left behind.
QByteArray removeUploadTemporary(const RemotePath &path, const QByteArray &temporaryName,
                                 const WriteOptions &options = {});
// What identifies the state of a file: size, inode, modification and change times. A write that
// expects it finds any change made since, by whatever program.
QByteArray stamp(const RemotePath &path);
// The file's stamp on the first line of standard output, then its bytes (see `download`).
QByteArray stampedDownload(const RemotePath &path);
// A fresh temporary name (".quorvane-" and ten random letters or digits) for a folder beside a file.
QByteArray temporaryName();
// The file's bytes on standard output. Only a regular file (or a link to one) is read: a FIFO or a
// device would never end, and a folder is no file. What is not read says why (refusedWithReason).
QByteArray download(const RemotePath &path);
// A gzip-compressed tar stream whose one top-level entry is the folder's own name.
QByteArray folderTarGz(const RemotePath &folderPath);
// Prints the remote user's home folder.
QByteArray remoteHome();
// One name per line, a trailing "/" on folders, all entries but "." and "..". Names come in ls's
// escape style (see RemoteListing), so that a line feed or an odd byte cannot split or blur one.
QByteArray listDirectory(const RemotePath &path);
// The long form of the same, in the C locale, numeric owners (a name with spaces cannot shift the
// columns) and dates as "YYYY-MM-DD HH:MM": links as links with their targets, a line ":: <user id>
// <folder's owner id> <folder's mode>", then the rows again with links followed (see RemoteEntry).
QByteArray listDetailed(const RemotePath &path);
// Moves or renames, but never replaces: fails with refusedWithReason when the target, or the entry
// of that name inside a target folder, exists already.
QByteArray rename(const RemotePath &source, const RemotePath &target);
// The mode is one word, whatever was typed. A link's target changes only `throughLink`: otherwise
// a link is refused (refusedWithReason) naming its target; another user's link in a folder others
// may write is always refused.
QByteArray chmod(const RemotePath &path, const QString &mode, bool throughLink);
QByteArray remove(const RemotePath &path, bool recursive);
// Creates missing intermediate folders; an existing folder is no error.
QByteArray makeDirectory(const RemotePath &path);

// (parent, name) of a path: trailing slashes are ignored, an entry directly under the root has the
// root as its parent and the root is its own parent and name; a relative name has "." as parent.
std::pair<QByteArray, QByteArray> splitParent(const RemotePath &path);

} // namespace RemoteCommand

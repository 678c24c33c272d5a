#pragma once

#include "SSH/RemotePath.h"

#include <QByteArray>
#include <QString>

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

// Creates the missing parent folders, then replaces the file with standard input, whole or not at
// all: through a temporary file of that name beside it, moved over it only when exactly `size`
// bytes arrived. A link stays a link (its final target is written); the mode stays.
QByteArray upload(const RemotePath &path, qint64 size, const QByteArray &temporaryName);
// Removes what an upload under that temporary name may have left behind.
QByteArray removeUploadTemporary(const RemotePath &path, const QByteArray &temporaryName);
// A fresh temporary name (".quorvane-" and ten random letters or digits) for a file beside another.
QByteArray temporaryName();
// The file's bytes on standard output. Only a regular file (or a link to one) is read: a FIFO or a
// device would never end, and a folder is no file.
QByteArray download(const RemotePath &path);
// A gzip-compressed tar stream whose one top-level entry is the folder's own name.
QByteArray folderTarGz(const RemotePath &folderPath);
// Prints the remote user's home folder.
QByteArray remoteHome();
// One name per line, a trailing "/" on folders, all entries but "." and "..". Names come in ls's
// escape style (see RemoteListing), so that a line feed or an odd byte cannot split or blur one.
QByteArray listDirectory(const RemotePath &path);
// The long form of the same, in the C locale, links followed, numeric owners (a name with spaces
// cannot shift the columns) and dates as "YYYY-MM-DD HH:MM".
QByteArray listDetailed(const RemotePath &path);
// Moves or renames, but never replaces: fails when the target, or the entry of that name inside a
// target folder, exists already.
QByteArray rename(const RemotePath &source, const RemotePath &target);
// The mode is one word, whatever was typed.
QByteArray chmod(const RemotePath &path, const QString &mode);
QByteArray remove(const RemotePath &path, bool recursive);
// Creates missing intermediate folders; an existing folder is no error.
QByteArray makeDirectory(const RemotePath &path);

// (parent, name) of a path: trailing slashes are ignored, an entry directly under the root has the
// root as its parent and the root is its own parent and name; a relative name has "." as parent.
std::pair<QByteArray, QByteArray> splitParent(const RemotePath &path);

} // namespace RemoteCommand

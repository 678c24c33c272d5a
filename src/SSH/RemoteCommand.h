#pragma once

#include <QString>

#include <utility>

// The shell commands the SSH layer runs for its file operations. Every path is one single-quoted
// word, and `--` ends the options of each command that takes options, so that no name (a quote, a
// newline, `$`, a leading `-`) is ever read by the shell or by the command as anything but a path.
namespace RemoteCommand {

// 'text', with each ' written as '\''.
QString shellQuote(const QString &text);
// The text as one shell word the way a user would type it: as it stands when it has only
// characters that no shell treats specially, else shellQuote.
QString shellWord(const QString &text);

// Creates the missing parent folders, then replaces the file with standard input.
QString upload(const QString &path);
QString download(const QString &path);
// A gzip-compressed tar stream whose one top-level entry is the folder's own name.
QString folderTarGz(const QString &folderPath);
// Prints the remote user's home folder.
QString remoteHome();
// One name per line, a trailing "/" on folders, all entries but "." and "..".
QString listDirectory(const QString &path);

// (parent, name) of a path: trailing slashes are ignored, an entry directly under the root has the
// root as its parent and the root is its own parent and name; a relative name has "." as parent.
std::pair<QString, QString> splitParent(const QString &path);

} // namespace RemoteCommand

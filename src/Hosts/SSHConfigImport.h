#pragma once

#include "Hosts/SSHHost.h"

#include <QList>
#include <QString>

// Profiles from the user's OpenSSH client configuration. Lines are split as OpenSSH splits them
// (blanks, tabs or one "=" after the keyword, quotes, trailing comments). Only five keywords are
// read (Host, HostName, User, Port, IdentityFile); a Match line ends the Host block before it, and
// everything else, Include among it, is ignored.
namespace SSHConfigImport {

// One profile per concrete alias of each Host block, in file order; aliases with "*" or "?"
// are patterns and "!" negates one, neither names a server, so they give none. Of the other
// keywords only the first argument counts. `home` expands a leading "~" of IdentityFile;
// `loginName` stands in for a block without User.
QList<SSHHost> parse(const QString &text, const QString &home, const QString &loginName);

// ~/.ssh/config parsed; empty when the file is missing, unreadable or not UTF-8.
QList<SSHHost> parseUserConfig();

// The login name of the user running the program.
QString currentLoginName();

} // namespace SSHConfigImport

#pragma once

#include "Hosts/SSHHost.h"

#include <QList>
#include <QString>

// Profiles from the user's OpenSSH client configuration. Only five keywords are read (Host,
// HostName, User, Port, IdentityFile); everything else, Match and Include among it, is ignored.
namespace SSHConfigImport {

// One profile per concrete alias of each Host block, in file order; aliases with "*" or "?"
// are patterns, not servers, and give none. `home` expands a leading "~" of IdentityFile;
// `loginName` stands in for a block without User.
QList<SSHHost> parse(const QString &text, const QString &home, const QString &loginName);

// ~/.ssh/config parsed; empty when the file is missing, unreadable or not UTF-8.
QList<SSHHost> parseUserConfig();

// The login name of the user running the program.
QString currentLoginName();

} // namespace SSHConfigImport

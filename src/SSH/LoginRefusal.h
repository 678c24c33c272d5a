#pragma once

#include "SSH/SSHError.h"

#include <QString>

// A login the server did not accept: the connection ends at once with this error, which names the
// login, rather than leaving channel openings to their time-out. What to check depends on how the
// profile logs in, which only its owner knows; the error says nothing about it, but for a server
// that does not offer the profile's way of logging in at all: that it names, with what it offers.
namespace LoginRefusal {

SSHError error(const QString &user);
// `serverMethods`: the methods the server listed with its refusal (UserAuthDelegate::Method), 0
// when unknown; `offered`: the method the profile's credential went by.
SSHError error(const QString &user, unsigned serverMethods, unsigned offered);
// Whether `error` is such a refusal: a retry would only be refused again.
bool is(const SSHError &error);
// Whether the refusal's text says that the server does not offer the profile's method.
bool namesMissingMethod(const QString &description);

} // namespace LoginRefusal

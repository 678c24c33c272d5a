#pragma once

#include "SSH/SSHError.h"

#include <QString>

// A login the server did not accept: the connection ends at once with this error, which names the
// login, rather than leaving channel openings to their time-out. What to check depends on how the
// profile logs in, which only its owner knows; the error says nothing about it.
namespace LoginRefusal {

SSHError error(const QString &user);
// Whether `error` is such a refusal: a retry would only be refused again.
bool is(const SSHError &error);

} // namespace LoginRefusal

#include "SSH/LoginRefusal.h"

namespace LoginRefusal {

namespace {
const QString &opening()
{
    static const QString text = QStringLiteral("Anmeldung als „");
    return text;
}
const QString &closing()
{
    static const QString text = QStringLiteral("“ abgelehnt.");
    return text;
}
} // namespace

SSHError error(const QString &user) { return SSHError::connectionFailed(opening() + user + closing()); }

bool is(const SSHError &error)
{
    return error.kind() == SSHError::Kind::connectionFailed && error.message().startsWith(opening())
           && error.message().endsWith(closing());
}

} // namespace LoginRefusal

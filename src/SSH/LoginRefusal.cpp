#include "SSH/LoginRefusal.h"

namespace LoginRefusal {

namespace {
const QString &opening()
{
    static const QString text = QStringLiteral("Anmeldung als „");
    return text;
}
const QString &advice()
{
    static const QString text = QStringLiteral("“ abgelehnt. Prüfe im Profil Benutzer und Anmeldemethode; für den "
                                               "quorvane-Schlüssel muss dessen Public Key (Profil bearbeiten → "
                                               "Kopieren) auf dem Server in ~/.ssh/authorized_keys stehen.");
    return text;
}
} // namespace

SSHError error(const QString &user) { return SSHError::connectionFailed(opening() + user + advice()); }

bool is(const SSHError &error)
{
    return error.kind() == SSHError::Kind::connectionFailed && error.message().startsWith(opening())
           && error.message().endsWith(advice());
}

} // namespace LoginRefusal

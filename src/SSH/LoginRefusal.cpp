/*
 * Builds the German sentence for a refused login and recognises it again by its wording. The
 * builders and the tests share the same text fragments, so a reworded fragment still matches;
 * apart from the error's kind, the text is the only mark a refusal carries.
 */
#include "SSH/LoginRefusal.h"

#include "SSH/UserAuthDelegate.h"

#include <QStringList>

namespace LoginRefusal {

namespace {
const QString &opening()
{
    static const QString text = QStringLiteral("Anmeldung als „");
    return text;
}
const QString &closing()
{
    static const QString text = QStringLiteral("“ abgelehnt");
    return text;
}
const QString &missing()
{
    static const QString text = QStringLiteral(": Der Server bietet keine Anmeldung per ");
    return text;
}

QString methodName(unsigned method)
{
    switch (method) {
    case UserAuthDelegate::password:
        return QStringLiteral("Passwort");
    case UserAuthDelegate::publicKey:
        return QStringLiteral("Schlüssel");
    case UserAuthDelegate::hostBased:
        return QStringLiteral("Host-Schlüssel (hostbased)");
    case UserAuthDelegate::keyboardInteractive:
        return QStringLiteral("Tastatureingabe (keyboard-interactive)");
    case UserAuthDelegate::gssapi:
        return QStringLiteral("Kerberos (GSSAPI)");
    // Any other value, a combination of methods included, yields an empty name.
    default:
        break;
    }
    return {};
}
} // namespace

SSHError error(const QString &user)
{
    return SSHError::connectionFailed(opening() + user + closing() + u'.');
}

SSHError error(const QString &user, unsigned serverMethods, unsigned offered)
{
    // The server's list leaves out the method that was refused when it takes it no more at all.
    if (serverMethods == 0 || (serverMethods & offered))
        return error(user);
    // Reached only when the offered method is not in the list: offered password against a server
    // listing only publicKey ends in "keine Anmeldung per Passwort an, nur per Schlüssel."
    QStringList offers;
    for (const unsigned method :
         {UserAuthDelegate::publicKey, UserAuthDelegate::password, UserAuthDelegate::keyboardInteractive,
          UserAuthDelegate::gssapi, UserAuthDelegate::hostBased}) {
        if (serverMethods & method)
            offers << methodName(method);
    }
    return SSHError::connectionFailed(opening() + user + closing() + missing() + methodName(offered) +
                                      QStringLiteral(" an, nur per ") + offers.join(QStringLiteral(", ")) +
                                      QStringLiteral("."));
}

bool is(const SSHError &error)
{
    // The user name stands between the two fragments, so the second has no fixed position.
    return error.kind() == SSHError::Kind::connectionFailed && error.message().startsWith(opening()) &&
           error.message().contains(closing());
}

bool namesMissingMethod(const QString &description)
{
    // Both fragments must be adjacent; in the short form a full stop follows the closing one, so
    // it does not match.
    return description.startsWith(opening()) && description.contains(closing() + missing());
}

} // namespace LoginRefusal

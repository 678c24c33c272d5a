#include "App/DeepLink.h"

#include "Services/JsonCoding.h"

#include <QUrlQuery>

#include <optional>

namespace {

// The first item of that name; its value may be empty.
std::optional<QString> item(const QUrlQuery &query, const QString &name)
{
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

} // namespace

DeepLink DeepLink::resolve(const QUrl &url, const QList<SSHHost> &profiles, const QString &loginName)
{
    DeepLink link;
    if (!url.isValid())
        return link;
    const QUrlQuery query(url);

    if (const std::optional<QString> id = item(query, QStringLiteral("id"))) {
        if (const std::optional<QUuid> uuid = JsonCoding::uuidFrom(id->toStdString())) {
            for (const SSHHost &profile : profiles) {
                if (profile.id == *uuid) {
                    link.kind = Kind::savedProfile;
                    link.host = profile;
                    return link;
                }
            }
        }
    }
    if (const std::optional<QString> name = item(query, QStringLiteral("name"))) {
        const QString wanted = name->toLower();
        for (const SSHHost &profile : profiles) {
            if (profile.displayName().toLower() == wanted || profile.name.toLower() == wanted) {
                link.kind = Kind::savedProfile;
                link.host = profile;
                return link;
            }
        }
    }
    std::optional<QString> hostName = item(query, QStringLiteral("host"));
    if (!hostName)
        hostName = item(query, QStringLiteral("hostname"));
    // An empty host names no server; connecting to it would only fail.
    if (!hostName || hostName->trimmed().isEmpty())
        return link;

    SSHHost host;
    host.name = QString();
    host.host = *hostName;
    host.port = 22;
    if (const std::optional<QString> port = item(query, QStringLiteral("port"))) {
        bool number = false;
        const qlonglong value = port->toLongLong(&number);
        if (number) {
            if (value < 1 || value > 65535) {
                link.kind = Kind::refused;
                link.refusal = QStringLiteral("Der Link nennt einen ungültigen Port. Erlaubt sind 1 bis 65535.");
                return link;
            }
            host.port = value;
        }
    }
    host.username = item(query, QStringLiteral("user")).value_or(loginName);
    // A host holds no "@" and a user no ":": read together as user@host:port they would name another server.
    if (!isPlainName(host.host) || !isPlainName(host.username) || host.host.contains(QLatin1Char('@'))
        || host.username.contains(QLatin1Char(':'))) {
        link.kind = Kind::refused;
        link.refusal = QStringLiteral("Der Link nennt einen Benutzer- oder Servernamen mit Leerzeichen, "
                                      "Steuerzeichen oder Auszeichnungen. Er wurde nicht geöffnet.");
        return link;
    }
    host.authKind = AuthKind::managedKey;
    link.kind = Kind::adHocHost;
    link.host = host;
    return link;
}

bool DeepLink::isPlainName(const QString &name)
{
    static const QString markup = QStringLiteral("<>&\"'`");
    for (const QChar c : name) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format
            || markup.contains(c))
            return false;
    }
    return true;
}

QString DeepLink::confirmationText(const SSHHost &host)
{
    // Each part on a labelled line of its own: a user name may hold "@" ("deploy@github.com"),
    // and run together with the server it would read as another account on another server.
    return QStringLiteral("Ein Link möchte eine SSH-Verbindung öffnen:\n\n"
                          "Server: %1\nPort: %2\nBenutzer: %3\n\n"
                          "Dieser Server ist nicht als Profil gespeichert. Verbinden?")
        .arg(host.host)
        .arg(host.port)
        .arg(host.username);
}

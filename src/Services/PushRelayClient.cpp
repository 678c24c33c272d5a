#include "Services/PushRelayClient.h"

#include "Logging/Logging.h"
#include "Services/ErrorText.h"
#include "Services/HttpClient.h"
#include "Services/JsonCoding.h"
#include "Services/KeychainService.h"
#include "Services/ServiceEndpoints.h"

#include <QNetworkRequest>
#include <QSettings>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>

namespace PushRelayClient {

namespace {

struct RelayRequest {
    QNetworkRequest request;
    QString secret;
};

// The endpoint and the secret, when the relay is on, a secret is there and the address may carry it.
QCoro::Task<std::optional<RelayRequest>> relayRequest(QString path)
{
    if (!QSettings().value(QString::fromLatin1(enabledKey), false).toBool())
        co_return std::nullopt;
    const QString secretText = co_await secret();
    if (secretText.isEmpty())
        co_return std::nullopt;
    const QUrl url(ServiceEndpoints::join(baseURL(), path), QUrl::StrictMode);
    if (!HttpClient::maySendSecrets(url))
        co_return std::nullopt;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    co_return RelayRequest{request, secretText};
}

QCoro::Task<> sendAlert(QString title, QString body, QString host, QString kind, QString sessionID, QString promptID)
{
    const std::optional<RelayRequest> relay = co_await relayRequest(QStringLiteral("/notify"));
    if (!relay)
        co_return;
    nlohmann::json object = nlohmann::json::object();
    object["secret"] = relay->secret.toStdString();
    object["title"] = title.toStdString();
    object["body"] = body.toStdString();
    object["host"] = host.toStdString();
    object["kind"] = kind.toStdString();
    object["sessionID"] = sessionID.toStdString();
    if (!promptID.isEmpty())
        object["promptID"] = promptID.toStdString();
    try {
        co_await HttpClient::send(relay->request, "POST", QByteArray::fromStdString(object.dump()), timeoutMs,
                                  HttpClient::smallAnswerBytes);
    } catch (...) {
        qCWarning(lcServices).noquote() << "push relay alert not sent:" << errorText(std::current_exception());
    }
}

} // namespace

QString defaultBaseURL() { return ServiceEndpoints::serviceURL() + QStringLiteral("/quorvane-push"); }

QString baseURL() { return ServiceEndpoints::resolve(QString::fromLatin1(urlKey), defaultBaseURL()); }

namespace {

// A secret found in the settings file while no keyring took it, or typed while the keyring did not
// take it: off the disk all the same, and kept for this run only, so the user enters it once more
// when a keyring answers again.
QString &secretOfThisRun()
{
    static QString text;
    return text;
}

// The field saves at every keystroke: while one write waits for the keyring, only the newest text
// waits behind it, so a keyring that does not answer does not collect a write per key.
struct SecretWrites {
    bool running = false;
    std::optional<QString> next;
};
SecretWrites &secretWrites()
{
    static SecretWrites writes;
    return writes;
}

} // namespace

QCoro::Task<> moveLegacySecret()
{
    QSettings defaults;
    const QString key = QString::fromLatin1(legacySecretKey);
    if (!defaults.contains(key))
        co_return;
    const QString legacy = defaults.value(key).toString();
    defaults.remove(key);
    defaults.sync();
    if (legacy.isEmpty())
        co_return;
    // Until the keyring has it, this run keeps it.
    secretOfThisRun() = legacy;
    try {
        // One already in the keyring is the newer one (set through the settings page).
        if (!co_await KeychainService::load(KeychainKey::pushRelaySecret))
            co_await KeychainService::save(KeychainKey::pushRelaySecret, legacy);
        if (secretOfThisRun() == legacy)
            secretOfThisRun().clear();
    } catch (...) {
        qCWarning(lcServices).noquote() << "push relay secret kept for this run only:"
                                        << errorText(std::current_exception());
    }
}

QCoro::Task<QString> secret()
{
    co_await moveLegacySecret();
    try {
        if (const std::optional<QString> stored = co_await KeychainService::load(KeychainKey::pushRelaySecret))
            co_return *stored;
    } catch (...) {
        qCWarning(lcServices).noquote() << "push relay secret not read:" << errorText(std::current_exception());
    }
    co_return secretOfThisRun();
}

QCoro::Task<> setSecret(QString text)
{
    QSettings().remove(QString::fromLatin1(legacySecretKey));
    SecretWrites &writes = secretWrites();
    if (writes.running) {
        writes.next = text;
        co_return;
    }
    writes.running = true;
    for (std::optional<QString> current = text; current; current = std::exchange(writes.next, std::nullopt)) {
        secretOfThisRun().clear();
        try {
            co_await KeychainService::save(KeychainKey::pushRelaySecret, *current);
        } catch (...) {
            qCWarning(lcServices).noquote()
                << "push relay secret kept for this run only:" << errorText(std::current_exception());
            secretOfThisRun() = *current;
        }
    }
    writes.running = false;
}

void notify(const QString &title, const QString &body, const QString &host, const QString &kind,
            const QString &sessionID, const QString &promptID)
{
    sendAlert(title, body, host, kind, sessionID, promptID);
}

QCoro::Task<QList<RemoteAction>> fetchActions()
{
    const std::optional<RelayRequest> relay = co_await relayRequest(QStringLiteral("/actions"));
    if (!relay)
        co_return QList<RemoteAction>{};
    nlohmann::json object = nlohmann::json::object();
    object["secret"] = relay->secret.toStdString();
    const HttpClient::Answer answer = co_await HttpClient::send(
        relay->request, "POST", QByteArray::fromStdString(object.dump()), timeoutMs, HttpClient::smallAnswerBytes);
    co_return decodeActions(answer.body);
}

QList<RemoteAction> decodeActions(const QByteArray &body)
{
    const nlohmann::json root = JsonCoding::parse(body);
    if (root.is_discarded() || !root.is_object())
        return {};
    const auto actions = root.find("actions");
    if (actions == root.end() || !actions->is_array())
        return {};
    QList<RemoteAction> list;
    for (const nlohmann::json &entry : *actions) {
        if (!entry.is_object())
            return {};
        const auto session = entry.find("sessionID");
        const auto action = entry.find("action");
        const auto prompt = entry.find("promptID");
        if (session == entry.end() || !session->is_string() || action == entry.end() || !action->is_string()
            || (prompt != entry.end() && !prompt->is_string()))
            return {};
        list.append({QString::fromStdString(session->get<std::string>()),
                     QString::fromStdString(action->get<std::string>()),
                     prompt != entry.end() ? QString::fromStdString(prompt->get<std::string>()) : QString()});
    }
    return list;
}

} // namespace PushRelayClient

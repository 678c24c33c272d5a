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

namespace PushRelayClient {

namespace {

// The endpoint, when the relay is on, a secret is there and the address may carry it.
std::optional<QNetworkRequest> relayRequest(const QString &path, QString &secretText)
{
    if (!QSettings().value(QString::fromLatin1(enabledKey), false).toBool())
        return std::nullopt;
    secretText = secret();
    if (secretText.isEmpty())
        return std::nullopt;
    const QUrl url(ServiceEndpoints::join(baseURL(), path), QUrl::StrictMode);
    if (!HttpClient::maySendSecrets(url))
        return std::nullopt;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    return request;
}

QCoro::Task<> sendAndForget(QNetworkRequest request, QByteArray body)
{
    try {
        co_await HttpClient::send(request, "POST", body, timeoutMs, HttpClient::smallAnswerBytes);
    } catch (...) {
        qCWarning(lcServices).noquote() << "push relay alert not sent:" << errorText(std::current_exception());
    }
}

std::string utf8(const QString &text) { return text.toStdString(); }

} // namespace

QString defaultBaseURL() { return ServiceEndpoints::serviceURL() + QStringLiteral("/quorvane-push"); }

QString baseURL() { return ServiceEndpoints::resolve(QString::fromLatin1(urlKey), defaultBaseURL()); }

namespace {

// A secret found in the settings file while no keyring took it: off the disk all the same, and
// kept for this run only, so the user enters it once more when a keyring answers again.
QString &secretOfThisRun()
{
    static QString text;
    return text;
}

} // namespace

void moveLegacySecret()
{
    QSettings defaults;
    const QString key = QString::fromLatin1(legacySecretKey);
    if (!defaults.contains(key))
        return;
    const QString legacy = defaults.value(key).toString();
    // One already in the keyring is the newer one (set through the settings page).
    if (!legacy.isEmpty() && !KeychainService::load(KeychainKey::pushRelaySecret)) {
        try {
            KeychainService::save(KeychainKey::pushRelaySecret, legacy);
        } catch (...) {
            qCWarning(lcServices).noquote() << "push relay secret kept for this run only:"
                                            << errorText(std::current_exception());
            secretOfThisRun() = legacy;
        }
    }
    defaults.remove(key);
    defaults.sync();
}

QString secret()
{
    moveLegacySecret();
    if (const std::optional<QString> stored = KeychainService::load(KeychainKey::pushRelaySecret))
        return *stored;
    return secretOfThisRun();
}

void setSecret(const QString &text)
{
    secretOfThisRun().clear();
    try {
        KeychainService::save(KeychainKey::pushRelaySecret, text);
    } catch (...) {
        qCWarning(lcServices).noquote() << "push relay secret kept for this run only:"
                                        << errorText(std::current_exception());
        secretOfThisRun() = text;
    }
    QSettings().remove(QString::fromLatin1(legacySecretKey));
}

void notify(const QString &title, const QString &body, const QString &host, const QString &kind,
            const QString &sessionID, const QString &promptID)
{
    QString secretText;
    std::optional<QNetworkRequest> request = relayRequest(QStringLiteral("/notify"), secretText);
    if (!request)
        return;
    nlohmann::json object = nlohmann::json::object();
    object["secret"] = utf8(secretText);
    object["title"] = utf8(title);
    object["body"] = utf8(body);
    object["host"] = utf8(host);
    object["kind"] = utf8(kind);
    object["sessionID"] = utf8(sessionID);
    if (!promptID.isEmpty())
        object["promptID"] = utf8(promptID);
    sendAndForget(*request, QByteArray::fromStdString(object.dump()));
}

QCoro::Task<QList<RemoteAction>> fetchActions()
{
    QString secretText;
    std::optional<QNetworkRequest> request = relayRequest(QStringLiteral("/actions"), secretText);
    if (!request)
        co_return QList<RemoteAction>{};
    nlohmann::json object = nlohmann::json::object();
    object["secret"] = utf8(secretText);
    const HttpClient::Answer answer = co_await HttpClient::send(
        *request, "POST", QByteArray::fromStdString(object.dump()), timeoutMs, HttpClient::smallAnswerBytes);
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

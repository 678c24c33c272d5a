/*
 * Builds requests to the account service and decodes its JSON answers. perform() joins the path to
 * the base URL, settles which token to send, refuses addresses unfit for secrets and hands over to
 * HttpClient::send; a status from 400 up becomes an AccountError worded by errorMessage(). The
 * bodies of other answers are for textObject(), integerObject() and blob(), which share
 * parseObject() and throw on a wrong field rather than return part of a record.
 */
#include "Services/AccountSync/AccountWebClient.h"

#include "Services/AccountSync/AccountError.h"
#include "Services/ErrorText.h"
#include "Services/JsonCoding.h"
#include "Services/KeychainService.h"
#include "Services/ServiceEndpoints.h"

#include <QNetworkRequest>
#include <QUrl>

#include <nlohmann/json.hpp>

namespace AccountWebClient {

namespace {

AccountError unreadableAnswer()
{
    return AccountError::server(
        QStringLiteral("Die Daten konnten nicht gelesen werden, da sie nicht das korrekte Format haben."));
}

AccountError invalidURL() { return AccountError::server(QStringLiteral("ungültige Server-URL")); }

// Text that does not parse and valid JSON of another kind, such as [1], end in the same error, so
// callers can go straight to the members.
nlohmann::json parseObject(const QByteArray &body)
{
    nlohmann::json root = JsonCoding::parse(body);
    if (root.is_discarded() || !root.is_object())
        throw unreadableAnswer();
    return root;
}

} // namespace

QString defaultServerURL() { return ServiceEndpoints::serviceURL() + QStringLiteral("/quorvane-sync"); }

QString serverURL() { return ServiceEndpoints::resolve(QString::fromLatin1(urlKey), defaultServerURL()); }

QCoro::Task<HttpClient::Answer> perform(Request request)
{
    // Strict parsing makes a malformed address fail here, before the keyring is asked, where
    // QUrl's tolerant mode would try to correct it.
    const QUrl url(ServiceEndpoints::join(serverURL(), request.path), QUrl::StrictMode);
    if (!url.isValid())
        throw invalidURL();
    std::optional<QString> token = request.bearer;
    // There may still be no token after this; the request then goes out without an Authorization
    // header.
    if (!token)
        token = co_await KeychainService::load(KeychainKey::accountToken);
    // The token and the authentication key travel only where nobody can read them on the way.
    if ((token || request.carriesSecret) && !HttpClient::maySendSecrets(url))
        throw invalidURL();

    QNetworkRequest http(url);
    http.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (token)
        http.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    // A missing body is passed as a null QByteArray, which lets send() issue a plain GET.
    const HttpClient::Answer answer =
        co_await HttpClient::send(http, request.method, request.body.value_or(QByteArray()), timeoutMs, request.maxAnswerBytes);
    if (answer.status >= 400)
        throw AccountError::server(errorMessage(answer.status, answer.body));
    co_return answer;
}

QString errorMessage(int status, const QByteArray &body)
{
    try {
        // One field that is no text spoils the whole object: {"error":"x","code":1} throws here
        // and ends in the status message below.
        const QHash<QString, QString> object = textObject(body);
        if (object.contains(QStringLiteral("error")))
            return status == 409 ? QStringLiteral("409 Konflikt") : object.value(QStringLiteral("error"));
    } catch (const AccountError &) {
        // A body that is no JSON object (a proxy's HTML page) says nothing: the status alone does.
    }
    return QStringLiteral("Server antwortete %1").arg(status);
}

QHash<QString, QString> textObject(const QByteArray &body)
{
    const nlohmann::json root = parseObject(body);
    QHash<QString, QString> object;
    for (const auto &[key, value] : root.items()) {
        if (!value.is_string())
            throw unreadableAnswer();
        object.insert(QString::fromStdString(key), QString::fromStdString(value.get<std::string>()));
    }
    return object;
}

QHash<QString, qint64> integerObject(const QByteArray &body)
{
    const nlohmann::json root = parseObject(body);
    QHash<QString, qint64> object;
    for (const auto &[key, value] : root.items()) {
        // A float such as 3.0 is refused as well, not rounded.
        if (!value.is_number_integer())
            throw unreadableAnswer();
        object.insert(QString::fromStdString(key), value.get<qint64>());
    }
    return object;
}

std::optional<Blob> blob(int status, const QByteArray &body)
{
    // This has to come before parsing, as an empty body is no JSON object and would throw.
    if (status == 204 || body.isEmpty())
        return std::nullopt;
    const nlohmann::json root = parseObject(body);
    const auto rev = root.find("rev");
    const auto payload = root.find("payload");
    // The types are checked before get(), whose own exception would not be an AccountError.
    if (rev == root.end() || !rev->is_number_integer() || payload == root.end() || !payload->is_string())
        throw unreadableAnswer();
    return Blob{rev->get<qint64>(), QString::fromStdString(payload->get<std::string>())};
}

QString friendly(const std::exception_ptr &error) { return errorText(error); }

} // namespace AccountWebClient

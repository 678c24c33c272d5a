#pragma once

#include "Services/HttpClient.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>

// The HTTP layer of the account service: JSON over HTTPS, the session token as bearer. Main
// thread only; nothing here keeps state between requests or retries.
namespace AccountWebClient {

inline constexpr int timeoutMs = 20'000;
inline constexpr auto urlKey = "account.url";

// The built-in base URL: the service host followed by "/quorvane-sync".
QString defaultServerURL();
// The base URL in use: "account.url" with the retired-host repair, else the default.
QString serverURL();

// Answer of GET /blob.
struct Blob {
    qint64 rev = 0;
    QString payload; // Base64 of the sealed payload
};

// What to send. The token is read from the keyring when the request is built, unless `bearer`
// names the one to use (logout); `carriesSecret` marks a body with the authentication key.
struct Request {
    QByteArray method;
    QString path;
    std::optional<QByteArray> body = std::nullopt;
    std::optional<QString> bearer = std::nullopt;
    bool carriesSecret = false;
    // What the answer may be at most: a few JSON fields, except for the sealed blob.
    qint64 maxAnswerBytes = HttpClient::smallAnswerBytes;
};

// The largest blob answer taken.
inline constexpr qint64 maxBlobAnswerBytes = 32 * 1024 * 1024;

// Built outside the co_await expression: GCC 12 destroys braced temporaries there twice.
inline Request request(QByteArray method, QString path, std::optional<QByteArray> body = std::nullopt,
                       bool carriesSecret = false)
{
    Request built;
    built.method = std::move(method);
    built.path = std::move(path);
    built.body = std::move(body);
    built.carriesSecret = carriesSecret;
    return built;
}

// Sends the request and returns the status and body of an answer below 300. Throws
// AccountError::server ("ungültige Server-URL" for an address that does not parse, or that would
// carry a secret over anything but https or loopback http; the mapped message for status 400 and
// up) and HttpTransportError (also for a redirect and for an answer past `maxAnswerBytes`); and
// KeychainError when the keyring does not give the token (refused, or no answer in time).
QCoro::Task<HttpClient::Answer> perform(Request request);

// The message of an error answer: the service's `error` text ("409 Konflikt" for 409), or
// "Server antwortete <status>" when the body is no JSON object of texts with `error`.
QString errorMessage(int status, const QByteArray &body);

// An answer that must be a JSON object of texts, or of integers; throws AccountError otherwise.
QHash<QString, QString> textObject(const QByteArray &body);
QHash<QString, qint64> integerObject(const QByteArray &body);
// None for an empty body; throws AccountError when it is not a blob record.
std::optional<Blob> blob(int status, const QByteArray &body);

// The text shown for any failure of the account code.
QString friendly(const std::exception_ptr &error);

} // namespace AccountWebClient

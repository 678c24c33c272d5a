#pragma once

#include "Services/QuorvaneError.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <memory>

class CancelToken;
class QNetworkAccessManager;

// What the program's web clients share: one HTTP client for the run, the German texts of its
// transport failures, and the rule for where a secret may be sent.
namespace HttpClient {

// One client for the run, owned by the application object; it keeps nothing on disk (no cache,
// no cookie file). Main thread only.
QNetworkAccessManager *session();

// Failures of this client's own rules, reported beside Qt's network error codes (which end below
// 500): an answer that redirects elsewhere, and an answer larger than its caller allows.
inline constexpr int redirectRefused = 1001;
inline constexpr int answerTooLarge = 1002;
// A TLS handshake refused for the server's certificate: this base plus Qt's QSslError::SslError
// of the first fault found, so that the text says which (self-signed, expired, another name, …).
inline constexpr int certificateRefused = 2000;

// Caps on answers: an answer of JSON fields or short texts, and a transcript or chat answer.
inline constexpr qint64 smallAnswerBytes = 64 * 1024;
inline constexpr qint64 textAnswerBytes = 1024 * 1024;

// The texts of the HTTP client's common failures, as a German desktop shows them; `timedOut`
// marks our own time limit.
QString transportText(int networkError, bool timedOut);

bool isLoopbackHost(const QString &host);
// Whether a request to this URL may carry a token, key or shared secret: https (and wss) anywhere,
// plain http (and ws) only to this computer (test servers). Qt's certificate checks stay on for TLS.
bool maySendSecrets(const QUrl &url);

struct Answer {
    int status = 0; // the HTTP status code
    QByteArray body;
    // The media type of the answer's Content-Type in lower case, without parameters ("text/plain");
    // empty when the answer names none.
    QByteArray contentType;
};

// Sends the request with the verb and body and waits for the whole answer, at most `timeoutMs`
// from start to end, the streaming of the body included. Any HTTP status below 300 and from 400 up
// is an answer; no answer at all throws HttpTransportError. Every request here may carry a token,
// key or secret, so a redirect (any 3xx) is never followed: it fails with `redirectRefused`. A body
// of more than `maxAnswerBytes` (announced or received) aborts the request with `answerTooLarge`.
// Cancelling `cancel` aborts the request, which then fails as cancelled.
QCoro::Task<Answer> send(QNetworkRequest request, QByteArray method, QByteArray body, int timeoutMs,
                         qint64 maxAnswerBytes, std::shared_ptr<CancelToken> cancel = {});

} // namespace HttpClient

// A request that got no HTTP answer: offline, refused, timed out, TLS refused, cancelled.
class HttpTransportError : public QuorvaneError {
public:
    HttpTransportError(int networkError, bool timedOut)
        : m_networkError(networkError)
        , m_timedOut(timedOut)
    {}

    int networkError() const { return m_networkError; }
    bool timedOut() const { return m_timedOut; }
    QString description() const override { return HttpClient::transportText(m_networkError, m_timedOut); }

private:
    int m_networkError;
    bool m_timedOut;
};

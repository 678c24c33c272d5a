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
};

// Sends the request with the verb and body and waits for the whole answer, at most `timeoutMs`
// from start to end. Any HTTP status is an answer; no answer at all throws HttpTransportError.
// Cancelling `cancel` aborts the request, which then fails as cancelled.
QCoro::Task<Answer> send(QNetworkRequest request, QByteArray method, QByteArray body, int timeoutMs,
                         std::shared_ptr<CancelToken> cancel = {});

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

/*
 * Runs HTTP exchanges over one shared network manager and ends each in an Answer or an
 * HttpTransportError. send() prepares the request, connects handlers for headers, body,
 * certificate faults, timeout and cancelling, and then suspends. The handlers record why they
 * stopped the reply in state shared with send(), which after resuming checks these records before
 * it looks at the reply's own error. transportText() turns the error codes into German text.
 * send() does not apply maySendSecrets() itself, so a caller with a token or secret must ask it
 * first.
 */
#include "Services/HttpClient.h"

#include "Services/CancelToken.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSslError>
#include <QTimer>

#include <QCoro/QCoroNetworkReply>

#include <algorithm>
#include <memory>

namespace HttpClient {

QNetworkAccessManager *session()
{
    // The application owns the manager and deletes it on its way out; the QPointer then reads null
    // instead of dangling.
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        manager = new QNetworkAccessManager(QCoreApplication::instance());
        // With no cookie jar, a cookie set by one answer is not sent with later requests.
        manager->setCookieJar(nullptr);
        manager->setCache(nullptr);
    }
    return manager;
}

namespace {

// What was wrong with the server's certificate, as the user can check it.
QString certificateFault(QSslError::SslError error)
{
    switch (error) {
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
        return QStringLiteral("Das Zertifikat des Servers ist selbst signiert, ihm wird nicht vertraut.");
    // These four differ in where the chain breaks, but for the user they mean the same: no trusted
    // authority vouches for the certificate.
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
        return QStringLiteral("Das Zertifikat des Servers stammt von keiner vertrauenswürdigen Stelle.");
    case QSslError::CertificateExpired:
        return QStringLiteral("Das Zertifikat des Servers ist abgelaufen.");
    case QSslError::CertificateNotYetValid:
        return QStringLiteral(
            "Das Zertifikat des Servers ist noch nicht gültig. Geht die Uhr dieses Rechners richtig?");
    case QSslError::HostNameMismatch:
        return QStringLiteral("Das Zertifikat des Servers ist für einen anderen Namen ausgestellt.");
    case QSslError::CertificateRevoked:
        return QStringLiteral("Das Zertifikat des Servers wurde zurückgezogen.");
    default:
        return QStringLiteral("Das Zertifikat des Servers wird nicht angenommen.");
    }
}

} // namespace

QString transportText(int code, bool timedOut)
{
    // Certificate faults are coded as certificateRefused plus the QSslError value, so subtracting
    // the base gives the fault back. The range must stay clear of the other codes, because it is
    // tested first.
    if (code >= certificateRefused && code < certificateRefused + 1000)
        return QStringLiteral("SSL-Fehler: ") + certificateFault(QSslError::SslError(code - certificateRefused)) +
               QStringLiteral(" Eine sichere Verbindung zum Server kann nicht hergestellt werden.");
    // This has to be tested before the code: send() reports its own timeout together with
    // OperationCanceledError, which would otherwise read "Abgebrochen.".
    if (timedOut)
        return QStringLiteral("Zeitüberschreitung bei der Anforderung.");
    if (code == redirectRefused)
        return QStringLiteral("Der Server hat die Anfrage an eine andere Adresse umgeleitet. Aus "
                              "Sicherheitsgründen wurde sie dorthin nicht weitergeschickt.");
    if (code == answerTooLarge)
        return QStringLiteral("Die Antwort des Servers ist zu groß und wurde abgebrochen.");
    // The application's own codes are dealt with above, so what is left can be read as Qt's enum;
    // unlisted values fall to the default.
    switch (QNetworkReply::NetworkError(code)) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("Es konnte keine Verbindung zum Server hergestellt werden.");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("Die Netzwerkverbindung wurde unterbrochen.");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("Es wurde kein Server mit dem angegebenen Hostnamen gefunden.");
    case QNetworkReply::TimeoutError:
        return QStringLiteral("Zeitüberschreitung bei der Anforderung.");
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("Abgebrochen.");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral(
            "Ein SSL-Fehler ist aufgetreten. Eine sichere Verbindung zum Server kann nicht hergestellt werden.");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return QStringLiteral("Die Internetverbindung scheint nicht zu bestehen.");
    default:
        return QStringLiteral("Ein unbekannter Netzwerkfehler ist aufgetreten.");
    }
}

// Nothing is looked up. Apart from "localhost", only a literal loopback address counts; another
// host name does not parse as an address and gives false, even if it would resolve to this
// computer.
bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool maySendSecrets(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    // WebSockets follow the same rule: wss like https, ws like http.
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
        return true;
    return (scheme == QLatin1String("http") || scheme == QLatin1String("ws")) && isLoopbackHost(url.host());
}

// The parameters are taken by value because the coroutine keeps them across its suspension, when
// references to the caller's temporaries could already dangle.
QCoro::Task<Answer> send(QNetworkRequest request, QByteArray method, QByteArray body, int timeoutMs,
                         qint64 maxAnswerBytes, std::shared_ptr<CancelToken> cancel)
{
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // A redirect would take the token or secret along to wherever it points.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Our own clock limits the whole exchange, as the transfer timeout only counts silence.
    request.setTransferTimeout(0);
    // The clock starts before the request is sent. Besides the timer, it is asked on each arrival
    // of data and once more at the end.
    QDeadlineTimer deadline(timeoutMs);
    // Only a GET with a null body takes the plain path; an empty but non-null body goes through
    // sendCustomRequest. The QPointer shows whether the reply was destroyed while the coroutine
    // waited.
    QPointer<QNetworkReply> reply = body.isNull() && method == "GET"
                                        ? session()->get(request)
                                        : session()->sendCustomRequest(request, method, body);
    // Owned here from now on; a reply that outlives the request would be kept until the client goes.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply.data(),
                                                                          [](QNetworkReply *r) { r->deleteLater(); });
    // Held by shared pointer, since the reply is only deleted later and its handlers may still run
    // after the coroutine has ended.
    struct Progress {
        QByteArray body;
        bool timedOut = false;
        int refused = 0; // redirectRefused or answerTooLarge once the request was stopped for it
    };
    auto progress = std::make_shared<Progress>();
    // Zero means timeout, other values are the refusal code. The first reason wins, and it is
    // recorded before abort(), as that finishes the reply and the waiting code then reads the
    // record.
    const auto stop = [reply, progress](int refusal) {
        if (progress->refused || progress->timedOut)
            return;
        if (refusal)
            progress->refused = refusal;
        else
            progress->timedOut = true;
        if (reply)
            reply->abort();
    };
    // With the reply as context, the timer does nothing once the reply is gone.
    QTimer::singleShot(timeoutMs, reply, [stop] { stop(0); });
    // Stops at the headers, before the body is transferred. An answer that declares no length
    // reads as 0 and passes here; its size is then checked as the data arrives.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, stop, maxAnswerBytes] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 300 && status < 400)
            stop(redirectRefused);
        else if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > maxAnswerBytes)
            stop(answerTooLarge);
    });
    // The body is taken as it arrives, so that neither its size nor its duration can pass the
    // limits before the request is stopped (a busy event loop may hold the timer back).
    const auto take = [reply, progress, stop, deadline, maxAnswerBytes] {
        if (!reply || progress->refused || progress->timedOut)
            return;
        if (deadline.hasExpired())
            return stop(0);
        // Reads at most one byte past the limit, enough to tell full from too large. With a limit
        // of 10, 8 bytes held and 5 waiting, room is 3; the body grows to 11 and is refused, while
        // exactly 10 bytes pass.
        const qint64 room = maxAnswerBytes + 1 - progress->body.size();
        progress->body += reply->read(std::min(room, reply->bytesAvailable()));
        if (progress->body.size() > maxAnswerBytes)
            stop(answerTooLarge);
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
    // Qt's error for a refused certificate says only that the handshake failed.
    auto certificate = std::make_shared<int>(0);
    // The errors are only noted, not ignored, so the handshake still fails. The first one is kept,
    // and max() stops a negative error value from falling below the range that transportText()
    // recognizes.
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [certificate](const QList<QSslError> &errors) {
        if (!errors.isEmpty() && *certificate == 0)
            *certificate = certificateRefused + std::max(0, int(errors.first().error()));
    });
    if (cancel) {
        // Queued: the request fails after the canceller has finished what it does (the workflow shows
        // idle first), never inside its call.
        QObject::connect(
            cancel.get(), &CancelToken::cancelled, reply,
            [reply] {
                if (reply)
                    reply->abort();
            },
            Qt::QueuedConnection);
        // A token cancelled earlier does not emit its signal again, so its mark has to be checked
        // here.
        if (cancel->isCancelled())
            reply->abort();
    }
    // The event loop runs during this wait, so even the reply may be gone afterwards and is
    // checked first.
    co_await reply.data();
    if (!reply)
        throw HttpTransportError(QNetworkReply::OperationCanceledError, false);
    // This goes before the reply's own error, which after abort() would only say that the
    // operation was cancelled.
    if (progress->refused)
        throw HttpTransportError(progress->refused, false);
    // Fetches what arrived since the last readyRead. This can still exceed the limit or find the
    // deadline passed, hence the repeated checks.
    take();
    if (progress->refused)
        throw HttpTransportError(progress->refused, false);
    // An answer that is complete but late also counts as timed out.
    if (progress->timedOut || deadline.hasExpired())
        throw HttpTransportError(QNetworkReply::OperationCanceledError, true);
    // Qt also reports HTTP failures as errors, with values from ContentAccessDenied upwards. Those
    // pass, so a 404 is returned as an Answer for the caller to judge; lower values are connection
    // or proxy faults and throw. A failed handshake is reported by the noted certificate fault if
    // there is one.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A reply that was cut off after its status line is the client's failure, not an answer.
    if (!status.isValid() || (reply->error() != QNetworkReply::NoError && reply->error() < QNetworkReply::ContentAccessDenied))
        throw HttpTransportError(reply->error() == QNetworkReply::SslHandshakeFailedError && *certificate
                                     ? *certificate
                                     : int(reply->error()),
                                 false);
    if (status.toInt() >= 300 && status.toInt() < 400)
        throw HttpTransportError(redirectRefused, false);
    const QByteArray type = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    // Parameters are cut off, so "application/json; charset=utf-8" becomes "application/json".
    const qsizetype parameters = type.indexOf(';');
    co_return Answer{status.toInt(), progress->body,
                     (parameters < 0 ? type : type.first(parameters)).trimmed().toLower()};
}

} // namespace HttpClient

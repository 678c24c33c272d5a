#include "Services/HttpClient.h"

#include "Services/CancelToken.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <QCoro/QCoroNetworkReply>

#include <memory>

namespace HttpClient {

QNetworkAccessManager *session()
{
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        manager = new QNetworkAccessManager(QCoreApplication::instance());
        manager->setCookieJar(nullptr);
        manager->setCache(nullptr);
    }
    return manager;
}

QString transportText(int code, bool timedOut)
{
    if (timedOut)
        return QStringLiteral("Zeitüberschreitung bei der Anforderung.");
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

QCoro::Task<Answer> send(QNetworkRequest request, QByteArray method, QByteArray body, int timeoutMs,
                         std::shared_ptr<CancelToken> cancel)
{
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Our own clock limits the whole exchange, as the transfer timeout only counts silence.
    request.setTransferTimeout(0);
    QPointer<QNetworkReply> reply = body.isNull() && method == "GET"
                                        ? session()->get(request)
                                        : session()->sendCustomRequest(request, method, body);
    // Owned here from now on; a reply that outlives the request would be kept until the client goes.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply.data(),
                                                                          [](QNetworkReply *r) { r->deleteLater(); });
    auto timedOut = std::make_shared<bool>(false);
    QTimer::singleShot(timeoutMs, reply, [reply, timedOut] {
        *timedOut = true;
        if (reply)
            reply->abort();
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
        if (cancel->isCancelled())
            reply->abort();
    }
    co_await reply.data();
    if (!reply)
        throw HttpTransportError(QNetworkReply::OperationCanceledError, false);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A reply that was cut off after its status line is the client's failure, not an answer.
    if (!status.isValid() || (reply->error() != QNetworkReply::NoError && reply->error() < QNetworkReply::ContentAccessDenied))
        throw HttpTransportError(reply->error(), *timedOut);
    co_return Answer{status.toInt(), reply->readAll()};
}

} // namespace HttpClient

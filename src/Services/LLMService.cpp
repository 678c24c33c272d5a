#include "Services/LLMService.h"

#include "Services/KeychainService.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <QCoro/QCoroNetworkReply>

#include <nlohmann/json.hpp>

namespace {

const QString defaultBaseURL = QStringLiteral("https://api.openai.com");

// The texts of the system's HTTP client for its common failures, as a German desktop shows them.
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

// A base URL from the environment, when it is one the API key may be sent to.
std::optional<QUrl> baseURLOverride()
{
    const QString raw = qEnvironmentVariable(LLMService::baseURLEnvironmentVariable).trimmed();
    if (raw.isEmpty())
        return std::nullopt;
    const QUrl url(raw, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopbackHost(url.host())))
        return url;
    return std::nullopt;
}

// One client for every chat request of the run, owned by the application object; nothing it does is
// kept on disk (no cache, no cookie file).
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

std::optional<QString> optionalText(const nlohmann::json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw LLMError::decoding();
    return QString::fromStdString(it->get<std::string>());
}

// Optional object member: absent or null gives none; any other non-object is a decoding error.
const nlohmann::json *optionalObject(const nlohmann::json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    if (!it->is_object())
        throw LLMError::decoding();
    return &*it;
}

// The first choice's content of a chat-completion answer; none when any step of the way is missing.
// Throws LLMError::decoding when the body is not such an answer.
std::optional<QString> firstContent(const QByteArray &body)
{
    const nlohmann::json root = nlohmann::json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (root.is_discarded() || !root.is_object())
        throw LLMError::decoding();
    const auto choices = root.find("choices");
    if (choices == root.end() || choices->is_null())
        return std::nullopt;
    if (!choices->is_array())
        throw LLMError::decoding();
    std::optional<QString> first;
    for (std::size_t i = 0; i < choices->size(); ++i) {
        // Every element must decode, also those after the first that are never used.
        const nlohmann::json &choice = (*choices)[i];
        if (!choice.is_object())
            throw LLMError::decoding();
        const nlohmann::json *message = optionalObject(choice, "message");
        const std::optional<QString> content = message ? optionalText(*message, "content") : std::nullopt;
        if (i == 0)
            first = content;
    }
    return first;
}

// error.message of an error answer; none when the body does not read as one.
std::optional<QString> errorMessage(const QByteArray &body)
{
    try {
        const nlohmann::json root = nlohmann::json::parse(body.constBegin(), body.constEnd(), nullptr, false);
        if (root.is_discarded() || !root.is_object())
            return std::nullopt;
        const nlohmann::json *error = optionalObject(root, "error");
        if (!error)
            return std::nullopt;
        return optionalText(*error, "message");
    } catch (const LLMError &) {
        return std::nullopt;
    }
}

} // namespace

LLMError::LLMError(Kind kind, QString detail, int networkError, bool timedOut)
    : m_kind(kind)
    , m_detail(std::move(detail))
    , m_networkError(networkError)
    , m_timedOut(timedOut)
    , m_what(description().toUtf8())
{}

LLMError LLMError::networkError(QString detail)
{
    return LLMError(Kind::networkError, std::move(detail));
}
LLMError LLMError::apiError(QString message)
{
    return LLMError(Kind::apiError, std::move(message));
}
LLMError LLMError::notConfigured()
{
    return LLMError(Kind::notConfigured, {});
}
LLMError LLMError::noContent()
{
    return LLMError(Kind::noContent, {});
}
LLMError LLMError::transport(int networkError, bool timedOut)
{
    return LLMError(Kind::transport, {}, networkError, timedOut);
}
LLMError LLMError::decoding()
{
    return LLMError(Kind::decoding, {});
}

QString LLMError::description() const
{
    switch (m_kind) {
    case Kind::networkError:
        return QStringLiteral("Verbindungsproblem: ") + m_detail;
    case Kind::apiError:
        return QStringLiteral("Fehler von OpenAI: ") + m_detail;
    case Kind::notConfigured:
        return QStringLiteral("OpenAI API Key fehlt. Bitte in den Einstellungen hinterlegen.");
    case Kind::noContent:
        return QStringLiteral("Keine Antwort erhalten. Bitte nochmal versuchen.");
    case Kind::transport:
        return transportText(m_networkError, m_timedOut);
    case Kind::decoding:
        return QStringLiteral("Die Daten konnten nicht gelesen werden, da sie nicht das korrekte Format haben.");
    }
    return {};
}

namespace LLMService {

QUrl chatCompletionsURL()
{
    QUrl url = baseURLOverride().value_or(QUrl(defaultBaseURL));
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/v1/chat/completions"));
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QByteArray requestBody(const QString &text, const QString &systemPrompt, RewriteModel model, double temperature)
{
    nlohmann::ordered_json system;
    system["role"] = "system";
    system["content"] = systemPrompt.toStdString();
    nlohmann::ordered_json user;
    user["role"] = "user";
    user["content"] = text.toStdString();
    nlohmann::ordered_json body;
    body["model"] = RewriteModels::rawValue(model).toStdString();
    body["messages"] = nlohmann::ordered_json::array({system, user});
    body["temperature"] = temperature;
    return QByteArray::fromStdString(body.dump());
}

QCoro::Task<QString> complete(QString text, QString systemPrompt, RewriteModel model, double temperature)
{
    const std::optional<QString> key = KeychainService::load(KeychainKey::openAIAPIKey);
    if (!key)
        throw LLMError::notConfigured();

    QNetworkRequest request(chatCompletionsURL());
    request.setRawHeader("Authorization", "Bearer " + key->toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Our own clock below limits the whole exchange, as the transfer timeout only counts silence.
    request.setTransferTimeout(0);

    QPointer<QNetworkReply> reply = session()->post(request, requestBody(text, systemPrompt, model, temperature));
    // Owned here from now on; a reply that outlives the request would be kept until the client goes.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply.data(),
                                                                          [](QNetworkReply *r) { r->deleteLater(); });
    auto timedOut = std::make_shared<bool>(false);
    QTimer::singleShot(requestTimeoutMs, reply, [reply, timedOut] {
        *timedOut = true;
        if (reply)
            reply->abort();
    });

    co_await reply.data();
    if (!reply)
        throw LLMError::transport(QNetworkReply::OperationCanceledError, false);

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (reply->error() != QNetworkReply::NoError)
            throw LLMError::transport(reply->error(), *timedOut);
        throw LLMError::networkError(QStringLiteral("Keine gültige Antwort"));
    }
    const QByteArray body = reply->readAll();
    // A reply that was cut off after its status line is the client's failure, not an answer.
    if (reply->error() != QNetworkReply::NoError && reply->error() < QNetworkReply::ContentAccessDenied)
        throw LLMError::transport(reply->error(), *timedOut);

    const int code = status.toInt();
    if (code == 200) {
        const std::optional<QString> content = firstContent(body);
        const QString trimmed = content.value_or(QString()).trimmed();
        if (trimmed.isEmpty())
            throw LLMError::noContent();
        co_return trimmed;
    }
    if (const std::optional<QString> message = errorMessage(body))
        throw LLMError::apiError(*message);
    throw LLMError::apiError(QStringLiteral("Status ") + QString::number(code));
}

} // namespace LLMService

/*
 * Builds the request URLs for the OpenAI API and reads the message out of its error answers. The
 * base is looked up in the environment on each call to url(), and a rejected override falls back
 * silently to the default.
 */
#include "Services/OpenAIEndpoint.h"

#include "Services/HttpClient.h"
#include "Services/JsonCoding.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace {

const QString defaultBaseURL = QStringLiteral("https://api.openai.com");

// A base URL from the environment, when it is one the API key may be sent to.
std::optional<QUrl> baseURLOverride()
{
    const QString raw = qEnvironmentVariable(OpenAIEndpoint::baseURLEnvironmentVariable).trimmed();
    if (raw.isEmpty())
        return std::nullopt;
    const QUrl url(raw, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return std::nullopt;
    if (HttpClient::maySendSecrets(url))
        return url;
    return std::nullopt;
}

} // namespace

namespace OpenAIEndpoint {

QUrl url(const QString &path)
{
    QUrl url = baseURLOverride().value_or(QUrl(defaultBaseURL));
    QString base = url.path();
    // With base path "/proxy/" and path "/v1/models" the result is "/proxy/v1/models", without a
    // double slash.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    url.setPath(base + path);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

std::optional<QString> errorMessage(const QByteArray &body)
{
    const nlohmann::json root = JsonCoding::parse(body);
    // A body that is not JSON, such as a proxy's HTML page, ends here.
    if (root.is_discarded() || !root.is_object())
        return std::nullopt;
    const auto error = root.find("error");
    if (error == root.end() || !error->is_object())
        return std::nullopt;
    const auto message = error->find("message");
    if (message == error->end() || !message->is_string())
        return std::nullopt;
    return QString::fromStdString(message->get<std::string>());
}

} // namespace OpenAIEndpoint

/*
 * Sends one system prompt and one user text to the chat-completions endpoint and returns the
 * trimmed text of the first choice. The key comes from the keyring, the request goes out through
 * HttpClient, and the answer is checked for status, media type and JSON shape in that order.
 * Transport, format and API failures become LLMError with a German text, while a KeychainError
 * passes through unchanged.
 */
#include "Services/LLMService.h"

#include "Services/HttpClient.h"
#include "Services/JsonCoding.h"
#include "Services/KeychainService.h"
#include "Services/OpenAIEndpoint.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>


#include <nlohmann/json.hpp>

namespace {

using HttpClient::transportText;

// Absent or null gives none, but a value of another type throws: {"content": 5} is a decoding
// error, not a missing text.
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
    // The parser reports bad or too deeply nested text as a discarded value instead of throwing,
    // so it has to be tested before any member is looked up.
    const nlohmann::json root = JsonCoding::parse(body);
    if (root.is_discarded() || !root.is_object())
        throw LLMError::decoding();
    const auto choices = root.find("choices");
    // An object without choices gives none, which complete() reports as noContent; choices of a
    // wrong type are a decoding error instead.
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
        // Only index 0 sets the result. With a text in the first choice and "message": 5 in the
        // second, the loop still throws; with an empty array the result stays none.
        if (i == 0)
            first = content;
    }
    return first;
}

} // namespace

// Members are initialised in the order they are declared. m_what is declared last because
// description() reads the others; moved before them, it would be built from unset values. Keeping
// the bytes in the object lets what() return a pointer that lives as long as the error.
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
        // The text is the one HttpTransportError gives for the same two values, so a transport
        // failure reads alike whether or not it was wrapped here.
        return transportText(m_networkError, m_timedOut);
    case Kind::decoding:
        return QStringLiteral("Die Daten konnten nicht gelesen werden, da sie nicht das korrekte Format haben.");
    }
    return {};
}

namespace LLMService {

QUrl chatCompletionsURL()
{
    return OpenAIEndpoint::url(QStringLiteral("/v1/chat/completions"));
}

QByteArray requestBody(const QString &text, const QString &systemPrompt, RewriteModel model, double temperature)
{
    // ordered_json keeps the order of insertion, so the bytes come out as model, messages,
    // temperature; the plain json type would sort the keys by name.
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

// The parameters are taken by value because the coroutine suspends: references could outlive the
// caller's objects. The time limit and `cancel` apply to the HTTP request, not to the keyring read
// before it.
QCoro::Task<QString> complete(QString text, QString systemPrompt, RewriteModel model, double temperature,
                              std::shared_ptr<CancelToken> cancel)
{
    // The key is read anew for each completion, so a changed key counts from the next call. None
    // also covers a desktop without a keyring, which therefore ends as notConfigured.
    const std::optional<QString> key = co_await KeychainService::load(KeychainKey::openAIAPIKey);
    if (!key)
        throw LLMError::notConfigured();

    QNetworkRequest request(chatCompletionsURL());
    request.setRawHeader("Authorization", "Bearer " + key->toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    HttpClient::Answer answer;
    try {
        answer = co_await HttpClient::send(request, "POST", requestBody(text, systemPrompt, model, temperature),
                                           requestTimeoutMs, HttpClient::textAnswerBytes, std::move(cancel));
    } catch (const HttpTransportError &error) {
        // No network error and no timeout leaves no cause to name, so a fixed sentence is used;
        // other failures keep their code and timeout mark.
        if (error.networkError() == QNetworkReply::NoError && !error.timedOut())
            throw LLMError::networkError(QStringLiteral("Keine gültige Antwort"));
        throw LLMError::transport(error.networkError(), error.timedOut());
    }
    const QByteArray &body = answer.body;
    const int code = answer.status;
    // Only 200 counts as success. A 204, which the HTTP client also returns as an answer, goes on
    // to the error path below.
    if (code == 200) {
        // The media type arrives in lower case without parameters, so "Application/JSON;
        // charset=utf-8" passes this exact comparison.
        if (answer.contentType != "application/json")
            throw LLMError::decoding();
        const std::optional<QString> content = firstContent(body);
        // A missing content, an empty one and one of white space only all end as an empty string
        // here, which keeps the promise that the result is never empty.
        const QString trimmed = content.value_or(QString()).trimmed();
        if (trimmed.isEmpty())
            throw LLMError::noContent();
        co_return trimmed;
    }
    // The message found in the body is preferred; without one, a 503 reads "Fehler von OpenAI:
    // Status 503".
    if (const std::optional<QString> message = OpenAIEndpoint::errorMessage(body))
        throw LLMError::apiError(*message);
    throw LLMError::apiError(QStringLiteral("Status ") + QString::number(code));
}

} // namespace LLMService

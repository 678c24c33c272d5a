#pragma once

#include "Services/CancelToken.h"
#include "Services/OpenAIEndpoint.h"
#include "Services/QuorvaneError.h"
#include "Services/RewriteModel.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <memory>

#include <exception>

// The failures of a chat completion, each with the German text the user sees. `transport` and
// `decoding` carry what the HTTP client and the JSON reader reported, passed on as they are.
class LLMError : public QuorvaneError {
public:
    enum class Kind {
        networkError,  // no usable HTTP answer
        apiError,      // OpenAI answered with an error status
        notConfigured, // no API key stored
        noContent,     // a 200 answer without text
        transport,     // the HTTP client failed: offline, refused, timed out, TLS, cancelled
        decoding,      // a 200 answer that is not a chat completion
    };

    static LLMError networkError(QString detail);
    static LLMError apiError(QString message);
    static LLMError notConfigured();
    static LLMError noContent();
    // `networkError` is QNetworkReply::NetworkError; `timedOut` marks our own 45-second limit.
    static LLMError transport(int networkError, bool timedOut);
    static LLMError decoding();

    Kind kind() const { return m_kind; }
    // The payload of networkError and apiError.
    const QString &detail() const { return m_detail; }

    QString description() const override;
    const char *what() const noexcept override { return m_what.constData(); }

private:
    LLMError(Kind kind, QString detail, int networkError = 0, bool timedOut = false);

    Kind m_kind;
    QString m_detail;
    int m_networkError = 0;
    bool m_timedOut = false;
    QByteArray m_what;
};

// The one client of OpenAI's chat-completions endpoint. Main thread only: the requests go through
// one QNetworkAccessManager that lives there.
namespace LLMService {

// Both a request without any data and one that sends but never answers end after this long.
inline constexpr int requestTimeoutMs = 45'000;

// Tests point the client at a loopback server of their own (see OpenAIEndpoint).
inline constexpr auto baseURLEnvironmentVariable = OpenAIEndpoint::baseURLEnvironmentVariable;

// The endpoint the next request goes to: <base>/v1/chat/completions.
QUrl chatCompletionsURL();

// The JSON request body: {"model","messages":[system, user],"temperature"}, compact.
QByteArray requestBody(const QString &text, const QString &systemPrompt, RewriteModel model, double temperature);

// Sends the system prompt and the text as one chat completion and returns the first choice's
// answer without surrounding white space, never empty. Throws LLMError, and KeychainError when the
// keyring refuses the key or does not answer.
// Cancelling `cancel` aborts the request; it then fails with the HTTP client's cancellation.
QCoro::Task<QString> complete(QString text, QString systemPrompt, RewriteModel model, double temperature,
                              std::shared_ptr<CancelToken> cancel = {});


} // namespace LLMService

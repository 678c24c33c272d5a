#pragma once

#include "Services/QuorvaneError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>

// The failures of a transcription, each with the German text the user sees. `transport` and
// `fileRead` carry what the HTTP client and the file system reported.
class TranscriptionError : public QuorvaneError {
public:
    enum class Kind {
        networkError,  // no usable HTTP answer
        apiError,      // OpenAI answered with an error status or no text
        notConfigured, // no API key stored
        transport,     // the HTTP client failed: offline, refused, timed out, cut off
        fileRead,      // the recording could not be read
    };

    static TranscriptionError networkError(QString detail);
    static TranscriptionError apiError(QString message);
    static TranscriptionError notConfigured();
    static TranscriptionError transport(int networkError, bool timedOut);
    static TranscriptionError fileRead(QString reason);

    Kind kind() const { return m_kind; }
    const QString &detail() const { return m_detail; }
    // The kind as a short word for the log, which never carries the server's message.
    const char *kindName() const;

    QString description() const override;

private:
    TranscriptionError(Kind kind, QString detail, int networkError = 0, bool timedOut = false);

    Kind m_kind;
    QString m_detail;
    int m_networkError = 0;
    bool m_timedOut = false;
};

// The client of OpenAI's audio transcription endpoint: one recording up, plain text back.
// Main thread only (the upload runs in Qt's network thread).
namespace TranscriptionService {

// The whole upload ends after this long, whether it is silent or slow.
inline constexpr int requestTimeoutMs = 60'000;

// <base>/v1/audio/transcriptions, with the base of the chat client (QUORVANE_OPENAI_BASE_URL).
QUrl transcriptionsURL();

// The multipart/form-data body: file, model "whisper-1", response_format "text", the prompt with
// the terms when there are any, the trimmed language when it is not blank; then the closing line.
QByteArray multipartBody(const QByteArray &audio, const QStringList &customTerms,
                         const std::optional<QString> &language, const QByteArray &boundary);

// Uploads the recording and returns its transcript without surrounding white space, never empty.
// Without an API key it throws at once and leaves the file; otherwise the file is deleted when the
// call ends, whatever the outcome. The upload is not tied to the caller: a cancelled caller still
// waits for it. Throws TranscriptionError, and KeychainError (leaving the file) when the keyring
// refuses the key or does not answer.
QCoro::Task<QString> transcribe(QString audioPath, QStringList customTerms, std::optional<QString> language,
                                int timeoutMs = requestTimeoutMs);

} // namespace TranscriptionService

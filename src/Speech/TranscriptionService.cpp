/*
 * Sends one recording to the transcription endpoint as a multipart form and returns the text,
 * turning read, transport and answer failures into TranscriptionError. transcribe() reads the
 * file, waits for the key, then builds the body and awaits the answer. The status is checked
 * before the content type, and the content type before the text. The constructor is reached
 * through the named factory functions, and description() and kindName() choose their text by the
 * kind.
 */
#include "Speech/TranscriptionService.h"

#include "Services/HttpClient.h"
#include "Services/JsonCoding.h"
#include "Services/KeychainService.h"
#include "Services/OpenAIEndpoint.h"

#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QUuid>

namespace {

// Appends one form part: boundary line, headers, an empty line, the value. Name and value go in
// unescaped, so a name must hold no quote or line break.
void appendPart(QByteArray &body, const QByteArray &boundary, const QByteArray &name, const QByteArray &value,
                bool isFile = false)
{
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + name + '"';
    if (isFile)
        body += "; filename=\"audio.m4a\"";
    body += "\r\n";
    if (isFile)
        body += "Content-Type: audio/m4a\r\n";
    body += "\r\n";
    body += value;
    // This line break belongs to the next boundary line, not to the value, so binary audio arrives
    // unchanged.
    body += "\r\n";
}

// Deletes the recording when the upload ends, however it ends.
struct RemoveOnExit {
    QString path;
    // Runs on a throw as well as on a normal return. The result of remove() is ignored, so a file
    // already gone raises no error.
    ~RemoveOnExit() { QFile::remove(path); }
};

} // namespace

TranscriptionError::TranscriptionError(Kind kind, QString detail, int networkError, bool timedOut)
    : m_kind(kind)
    , m_detail(std::move(detail))
    , m_networkError(networkError)
    , m_timedOut(timedOut)
{}

TranscriptionError TranscriptionError::networkError(QString detail)
{
    return TranscriptionError(Kind::networkError, std::move(detail));
}
TranscriptionError TranscriptionError::apiError(QString message)
{
    return TranscriptionError(Kind::apiError, std::move(message));
}
TranscriptionError TranscriptionError::notConfigured()
{
    return TranscriptionError(Kind::notConfigured, {});
}
TranscriptionError TranscriptionError::transport(int networkError, bool timedOut)
{
    return TranscriptionError(Kind::transport, {}, networkError, timedOut);
}
TranscriptionError TranscriptionError::fileRead(QString reason)
{
    return TranscriptionError(Kind::fileRead, std::move(reason));
}

const char *TranscriptionError::kindName() const
{
    switch (m_kind) {
    case Kind::networkError:
        return "networkError";
    case Kind::apiError:
        return "apiError";
    case Kind::notConfigured:
        return "notConfigured";
    case Kind::transport:
        // A timeout shares its kind with other transport failures, so the flag tells them apart in
        // the log.
        return m_timedOut ? "timeout" : "transport";
    case Kind::fileRead:
        return "fileRead";
    }
    // Reached only by a value outside the enum; without a default case, compilers can warn when a
    // new kind is not handled.
    return "unknown";
}

QString TranscriptionError::description() const
{
    switch (m_kind) {
    case Kind::networkError:
        return QStringLiteral("Netzwerkfehler: ") + m_detail;
    case Kind::apiError:
        return QStringLiteral("OpenAI-Fehler: ") + m_detail;
    case Kind::notConfigured:
        return QStringLiteral("OpenAI API Key fehlt. Bitte in den Einstellungen hinterlegen.");
    case Kind::transport:
        // This kind carries no detail; its text is made from the error code and the timeout flag.
        return HttpClient::transportText(m_networkError, m_timedOut);
    case Kind::fileRead:
        return QStringLiteral("Die Aufnahme konnte nicht gelesen werden: ") + m_detail;
    }
    return {};
}

namespace TranscriptionService {

QUrl transcriptionsURL()
{
    return OpenAIEndpoint::url(QStringLiteral("/v1/audio/transcriptions"));
}

QByteArray multipartBody(const QByteArray &audio, const QStringList &customTerms,
                         const std::optional<QString> &language, const QByteArray &boundary)
{
    QByteArray body;
    // The extra 1024 bytes leave room for headers and short fields, so the audio is usually not
    // copied again as the body grows. Longer terms merely enlarge the array.
    body.reserve(audio.size() + 1024);
    appendPart(body, boundary, "file", audio, true);
    appendPart(body, boundary, "model", "whisper-1");
    appendPart(body, boundary, "response_format", "text");
    if (!customTerms.isEmpty())
        appendPart(body, boundary, "prompt",
                   QStringLiteral("Eigennamen und Begriffe: %1").arg(customTerms.join(QStringLiteral(", "))).toUtf8());
    // No language and a blank one both leave the field out; " de " is sent as "de".
    if (language) {
        const QString trimmed = language->trimmed();
        if (!trimmed.isEmpty())
            appendPart(body, boundary, "language", trimmed.toUtf8());
    }
    // The two dashes after the boundary mark the end of the form.
    body += "--" + boundary + "--\r\n";
    return body;
}

// The parameters are taken by value because the coroutine uses them after it has been suspended,
// when a caller's references might be gone.
QCoro::Task<QString> transcribe(QString audioPath, QStringList customTerms, std::optional<QString> language,
                                int timeoutMs)
{
    // The recording is read before the keyring answers: a run cancelled meanwhile removes its file,
    // and must still end as cancelled, not as a recording that could not be read.
    QFile file(audioPath);
    if (!file.open(QIODevice::ReadOnly))
        throw TranscriptionError::fileRead(file.errorString());
    const QByteArray audio = file.readAll();
    // readAll() returns what it got even when reading fails, so without this check a cut-off
    // recording would be uploaded.
    if (file.error() != QFileDevice::NoError)
        throw TranscriptionError::fileRead(file.errorString());
    file.close();

    const std::optional<QString> key = co_await KeychainService::load(KeychainKey::openAIAPIKey);
    if (!key)
        throw TranscriptionError::notConfigured();
    // Needs a name: a temporary would delete the file at the end of this statement. Throws above
    // this line leave the recording in place.
    const RemoveOnExit removeRecording{audioPath};

    // The header and the body must carry the same boundary, and it must not occur in the audio; a
    // fresh UUID makes that practically certain.
    const QByteArray boundary = JsonCoding::uuidText(QUuid::createUuid()).toLatin1();
    QNetworkRequest request(transcriptionsURL());
    request.setRawHeader("Authorization", "Bearer " + key->toUtf8());
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
    request.setRawHeader("Accept", "text/plain, application/json");

    HttpClient::Answer answer;
    try {
        answer = co_await HttpClient::send(request, "POST", multipartBody(audio, customTerms, language, boundary),
                                           timeoutMs, HttpClient::textAnswerBytes);
    } catch (const HttpTransportError &error) {
        // With neither an error code nor a timeout, transport() would have nothing to report, so
        // this case gets its own text.
        if (error.networkError() == QNetworkReply::NoError && !error.timedOut())
            throw TranscriptionError::networkError(QStringLiteral("Ungültige Antwort"));
        throw TranscriptionError::transport(error.networkError(), error.timedOut());
    }
    // Other success codes such as 204 count as failures too. A 503 whose body yields no message
    // becomes "Status 503".
    if (answer.status != 200) {
        if (const std::optional<QString> message = OpenAIEndpoint::errorMessage(answer.body))
            throw TranscriptionError::apiError(*message);
        throw TranscriptionError::apiError(QStringLiteral("Status ") + QString::number(answer.status));
    }
    // A transcript is plain text; anything else (a captive portal's HTML page) is no transcript.
    if (answer.contentType != "text/plain")
        throw TranscriptionError::networkError(QStringLiteral("Die Antwort hat ein unerwartetes Format."));
    // Stateless makes a character cut off at the end an error instead of holding it back for more
    // input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() converts only when its result becomes a QString, so the type must be spelled out
    // here for hasError() below to know the outcome.
    const QString text = decoder.decode(answer.body);
    const QString trimmed = text.trimmed();
    if (decoder.hasError() || trimmed.isEmpty())
        throw TranscriptionError::apiError(QStringLiteral("Transkription fehlgeschlagen"));
    co_return trimmed;
}

} // namespace TranscriptionService

#include "Services/HttpClient.h"
#include "Services/KeychainService.h"
#include "Speech/TranscriptionQualityService.h"
#include "Speech/TranscriptionService.h"

#include "fixtures/OpenAIStub.h"
#include "fixtures/SessionBus.h"
#include "fixtures/Spin.h"
#include "fixtures/StartPeer.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The bytes of a recording as the upload must carry them: binary, with CR LF and NUL inside.
const QByteArray audioBytes("\x00\x00\x00\x20" "ftypM4A \r\n--\x00\xff", 18);

// Holds either a text or an error, never both. On success kind and error stay empty; on failure
// text is empty and the other two come from the exception.
struct Outcome {
    std::optional<QString> text;
    std::optional<TranscriptionError::Kind> kind;
    QString error;
};

class TranscriptionServiceTest : public testing::Test {
protected:
    void SetUp() override
    {
        QV_START_PEER_OR_SKIP(m_bus);
        ASSERT_TRUE(m_stub.startAsOpenAI());
        ASSERT_TRUE(m_dir.isValid());
    }

    // Writes a new file on each call, rec-1.m4a, rec-2.m4a and so on, because transcribe deletes
    // the file it is given and a path could not be used twice. The file is closed on return, so
    // its bytes are on disk before the upload reads them.
    QString recording()
    {
        const QString path = m_dir.filePath(QStringLiteral("rec-%1.m4a").arg(++m_count));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(audioBytes);
        return path;
    }

    // Only TranscriptionError becomes an Outcome; an exception of another type escapes and fails
    // the test. The 20 seconds bound the test's own wait and are separate from timeoutMs, the
    // limit of the request.
    Outcome run(const QString &path, QStringList terms = {}, std::optional<QString> language = QStringLiteral("de"),
                int timeoutMs = TranscriptionService::requestTimeoutMs)
    {
        try {
            return {Spin::await(TranscriptionService::transcribe(path, terms, language, timeoutMs), 20000), {}, {}};
        } catch (const TranscriptionError &error) {
            return {std::nullopt, error.kind(), error.description()};
        }
    }

    // Members are destroyed in reverse order, so the directory and the stub go before the session
    // bus.
    SessionBus m_bus;
    OpenAIStub m_stub;
    QTemporaryDir m_dir;
    int m_count = 0;
};

// Gives an empty array when the content type is not a multipart form, and that then fails the UUID
// check in the caller.
QByteArray boundaryOf(const OpenAIStub::Request &request)
{
    const QByteArray type = request.headers.value("content-type");
    const QByteArray prefix = "multipart/form-data; boundary=";
    return type.startsWith(prefix) ? type.mid(prefix.size()) : QByteArray();
}

TEST_F(TranscriptionServiceTest, UploadsTheRecordingAsAMultipartFormByteForByte)
{
    struct Case {
        const char *name;
        QStringList terms;
        std::optional<QString> language;
        QByteArray tail; // the parts after response_format, with B standing for the boundary
    };
    // Terms are joined with a comma and a blank and are not trimmed, so " tmux, ssh" leaves two
    // blanks after "Quorvane,". The language is trimmed, and a null or blank one adds no part. The
    // prompt comes before the language. The umlaut literal is split before its last "e", which the
    // hex escape would otherwise take in as a digit.
    const QList<Case> cases = {
        {"no terms, no language", {}, std::nullopt, ""},
        {"blank language", {}, QStringLiteral(" \t\n"), ""},
        {"language with blanks around it", {}, QStringLiteral("  de \n"),
         "--B\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nde\r\n"},
        {"terms and language", {QStringLiteral("Quorvane"), QStringLiteral(" tmux, ssh")}, QStringLiteral("de"),
         "--B\r\nContent-Disposition: form-data; name=\"prompt\"\r\n\r\n"
         "Eigennamen und Begriffe: Quorvane,  tmux, ssh\r\n"
         "--B\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nde\r\n"},
        {"umlaut term, no language", {QStringLiteral("Größe")}, QString(),
         "--B\r\nContent-Disposition: form-data; name=\"prompt\"\r\n\r\n"
         "Eigennamen und Begriffe: Gr\xc3\xb6\xc3\x9f" "e\r\n"},
    };
    // Collects the boundaries of all cases, so that one used twice is noticed.
    QSet<QByteArray> boundaries;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_stub.setTranscript("Hallo");
        // The ASSERT on this outcome also guards last() below: a text can only have come from a
        // request the stub has recorded.
        const Outcome outcome = run(recording(), c.terms, c.language);
        ASSERT_EQ(outcome.text, QStringLiteral("Hallo")) << outcome.error.toStdString();
        const OpenAIStub::Request request = m_stub.requests().last();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, "/v1/audio/transcriptions");
        EXPECT_EQ(request.headers.value("authorization"), "Bearer sk-test-key");
        EXPECT_EQ(request.headers.value("accept"), "text/plain, application/json");
        const QByteArray boundary = boundaryOf(request);
        // A bare upper-case UUID, new for every upload.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                        .match(QString::fromLatin1(boundary))
                        .hasMatch())
            << boundary.toStdString();
        EXPECT_FALSE(boundaries.contains(boundary));
        boundaries.insert(boundary);

        // The line break after the audio belongs to the boundary that follows it, not to the
        // recording.
        QByteArray expected = "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.m4a\"\r\n"
                              "Content-Type: audio/m4a\r\n\r\n" +
                              audioBytes +
                              "\r\n--B\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nwhisper-1\r\n"
                              "--B\r\nContent-Disposition: form-data; name=\"response_format\"\r\n\r\ntext\r\n" +
                              c.tail + "--B--\r\n";
        // Replaces the placeholder everywhere, including the closing "--B--". The recording
        // contains "--" too, but followed by a NUL byte, so it is left alone. Inserted text is not
        // searched again, so a boundary that itself starts with B does no harm.
        expected.replace("--B", "--" + boundary);
        EXPECT_EQ(request.body, expected);
    }
}

TEST_F(TranscriptionServiceTest, MapsEveryAnswerAndAlwaysDeletesTheRecording)
{
    // A case without a text expects a failure, and only then is its error compared.
    struct Case {
        const char *name;
        OpenAIStub::Response response;
        std::optional<QString> text;
        QString error;
        int timeoutMs = TranscriptionService::requestTimeoutMs;
    };
    const QByteArray keyError = OpenAIStub::errorBody(QStringLiteral("Incorrect API key provided: sk-te****"),
                                                      QStringLiteral("invalid_request_error"),
                                                      QStringLiteral("invalid_api_key"));
    // Only status 200 can give a text, and that text is trimmed and must be valid UTF-8 and not
    // blank. For other statuses the message from a JSON error body is used as it is, even when
    // empty, and a body that is no such JSON gives the status number instead. The last two cases
    // sit on both sides of the size limit: exactly textAnswerBytes passes, one byte more is
    // refused.
    const QList<Case> cases = {
        {"200 padded text", {200, "\n\n  Hallo Welt, wie geht's?  \r\n", 0, false, "text/plain"},
         QStringLiteral("Hallo Welt, wie geht's?"), {}},
        {"200 blank", {200, " \n\t ", 0, false, "text/plain"}, std::nullopt,
         QStringLiteral("OpenAI-Fehler: Transkription fehlgeschlagen")},
        {"200 not UTF-8", {200, "Gr\xf6\xdf" "e", 0, false, "text/plain"}, std::nullopt,
         QStringLiteral("OpenAI-Fehler: Transkription fehlgeschlagen")},
        {"401 JSON", {401, keyError}, std::nullopt,
         QStringLiteral("OpenAI-Fehler: Incorrect API key provided: sk-te****")},
        {"429 JSON, empty message",
         {429, OpenAIStub::errorBody(QString(), QStringLiteral("rate_limit"), QStringLiteral("rate_limit_exceeded"))},
         std::nullopt, QStringLiteral("OpenAI-Fehler: ")},
        {"502 HTML", {502, "<html><body>Bad Gateway</body></html>", 0, false, "text/html"}, std::nullopt,
         QStringLiteral("OpenAI-Fehler: Status 502")},
        {"201 counts as failure", {201, "Hallo", 0, false, "text/plain"}, std::nullopt,
         QStringLiteral("OpenAI-Fehler: Status 201")},
        // A captive portal's login page is never a transcript.
        {"200 HTML", {200, "<html><body>Bitte anmelden</body></html>", 0, false, "text/html; charset=utf-8"},
         std::nullopt, QStringLiteral("Netzwerkfehler: Die Antwort hat ein unerwartetes Format.")},
        {"200 past the cap", {200, QByteArray(HttpClient::textAnswerBytes + 1, 'a'), 0, false, "text/plain"},
         std::nullopt, QStringLiteral("Die Antwort des Servers ist zu groß und wurde abgebrochen.")},
        {"200 at the cap", {200, QByteArray(HttpClient::textAnswerBytes, 'a'), 0, false, "text/plain"},
         QString(HttpClient::textAnswerBytes, QLatin1Char('a')), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_stub.setTranscriptionResponse(c.response);
        const QString path = recording();
        const Outcome outcome = run(path, {}, QStringLiteral("de"), c.timeoutMs);
        EXPECT_EQ(outcome.text, c.text);
        if (!c.text) {
            EXPECT_EQ(outcome.error, c.error);
        }
        // Checked for successes and failures alike, as soon as the result is back, so the deletion
        // has to be finished by then.
        EXPECT_FALSE(QFile::exists(path));
    }
}

TEST_F(TranscriptionServiceTest, TransportFailuresEndTheUploadAndDeleteTheRecording)
{
    // A dropped connection and a server that never answers (with a short limit) both fail as the
    // HTTP client's error, not as an API answer.
    const QList<std::pair<OpenAIStub::Response, int>> cases = {
        {{200, {}, 0, true}, TranscriptionService::requestTimeoutMs},
        {{200, "spät", 5000, false, "text/plain"}, 300},
    };
    // In the second case the answer is due after 5000 ms but the request may take only 300 ms, so
    // the client gives up first, long before the 20 seconds that run() waits.
    for (const auto &[response, timeoutMs] : cases) {
        m_stub.setTranscriptionResponse(response);
        const QString path = recording();
        const Outcome outcome = run(path, {}, QStringLiteral("de"), timeoutMs);
        EXPECT_FALSE(outcome.text);
        EXPECT_EQ(outcome.kind, TranscriptionError::Kind::transport) << outcome.error.toStdString();
        // The wording of transport errors is left open; it only has to be there.
        EXPECT_FALSE(outcome.error.isEmpty());
        EXPECT_FALSE(QFile::exists(path));
    }
}

TEST_F(TranscriptionServiceTest, WithoutAKeyNothingIsSentAndTheRecordingStays)
{
    // The fixture starts with a key in place, so it has to be removed to reach this error.
    Spin::await(KeychainService::remove(KeychainKey::openAIAPIKey));
    const QString path = recording();
    const Outcome outcome = run(path);
    EXPECT_EQ(outcome.error, QStringLiteral("OpenAI API Key fehlt. Bitte in den Einstellungen hinterlegen."));
    // Unlike a failed upload, a missing key leaves the file alone, so the recording can still be
    // sent once a key has been entered.
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_TRUE(m_stub.requests().isEmpty());

    // A recording that cannot be read is not uploaded either.
    Spin::await(KeychainService::save(KeychainKey::openAIAPIKey, QStringLiteral("sk-test-key")));
    // The key is stored again beforehand, so the missing file is the only reason left to fail.
    EXPECT_EQ(run(m_dir.filePath(QStringLiteral("missing.m4a"))).kind, TranscriptionError::Kind::fileRead);
    EXPECT_TRUE(m_stub.requests().isEmpty());
}

TEST(TranscriptionQualityTest, RejectsWhatCannotBeSpeechOfThatLength)
{
    struct Case {
        const char *text;
        double seconds;
        bool artifact;
    };
    // Text without a letter is rejected even at 2 seconds. At 0.5 seconds five words or 32
    // characters are too much, while four words and 31 characters pass. At 0.7 seconds 56
    // characters are too much and 55 pass, and at 0.8 the same 56 pass. The cases sit right beside
    // these limits, so a shifted comparison shows.
    const QList<Case> cases = {
        {"", 2.0, true},
        {" \n\t ", 2.0, true},
        {"...", 2.0, true},
        {"12345", 2.0, true},
        {"Ja", 0.3, false},
        {"eins zwei drei vier fünf", 0.5, true},
        {"eins zwei drei vierzehnte", 0.5, false},          // 4 words, 25 characters
        {"Donaudampfschiff fährt gesellig.", 0.5, true},   // 3 words, 32 characters
        {"Donaudampfschiff fährt gesellig", 0.5, false},   // 31 characters pass
        {"eins zwei drei vier fünf", 0.55, false},         // 0.55 s no longer counts as short
        {"Dies ist ein Satz mit genau sechsundfünfzig Zeichen drin", 0.7, true},
        {"Dies ist ein Satz mit genau sechsundfünfzig Zeichen drin", 0.8, false},
        {"Dies ist ein Satz mit genau fünfundfünfzig Zeichen drin", 0.7, false},
        // Characters are what the user sees: an emoji with a skin tone is one.
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD ok ok ok", 0.5, false},
        {"a\u2028b\u0085c d e", 0.5, true}, // line separators split words: five of them
        {"x 1 2 3 4 5 6 7 8 9 10", 0.9, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Decoding from UTF-8 first matters for the limits: an umlaut takes two bytes but counts
        // as one character.
        EXPECT_EQ(TranscriptionQualityService::isLikelyArtifact(QString::fromUtf8(c.text), c.seconds), c.artifact);
    }
}

} // namespace

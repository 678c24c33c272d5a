/*
 * Checks what a caller of HttpClient::send gets back from servers the tests start themselves: an
 * answer, or an HttpTransportError with its code, timeout flag and German text. The tests share
 * fetch, which folds both outcomes into one Result, so they can check either side without a try
 * block of their own. The plain HTTP tests script an HttpServer through its handler. The
 * certificate test makes its keys and certificates with the openssl command line tool, which must
 * be on the PATH, and serves them from a QSslServer.
 */
#include "Services/HttpClient.h"

#include "fixtures/HttpServer.h"
#include "fixtures/Spin.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkRequest>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Either answer is set or the other three fields come from the caught error; with an answer they
// keep these initial values.
struct Result {
    std::optional<HttpClient::Answer> answer;
    int networkError = -1;
    bool timedOut = false;
    QString text;
};

// Sends a POST with a secret in both header and body and waits for its end. Only
// HttpTransportError is caught: another exception leaves fetch and fails the test.
Result fetch(const QString &url, int timeoutMs, qint64 maxBytes, QByteArray secretHeader = "Bearer geheim")
{
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("Authorization", secretHeader);
    Result result;
    try {
        // The limit goes to the client and not to Spin::await, so timedOut tells of the client's
        // own deadline.
        result.answer = Spin::await(HttpClient::send(request, "POST", "{\"secret\":\"geheim\"}", timeoutMs, maxBytes));
    } catch (const HttpTransportError &error) {
        result.networkError = error.networkError();
        result.timedOut = error.timedOut();
        result.text = error.description();
    }
    return result;
}

TEST(HttpClientTest, ARedirectIsAnErrorAndItsTargetGetsNothing)
{
    HttpServer elsewhere;
    ASSERT_TRUE(elsewhere.start());
    // This server would answer properly, so a redirect that was followed would show up twice: as
    // an answer in the loop and as a request counted at the end.
    elsewhere.setHandler([](const HttpServer::Request &) { return HttpServer::Response{200, "{}"}; });
    HttpServer service;
    ASSERT_TRUE(service.start());
    // By the HTTP standard 307 and 308 keep the method and body, so following one of them would
    // hand on the secret in the body too.
    for (const int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        service.setHandler([&](const HttpServer::Request &) {
            HttpServer::Response response{status, "weiter"};
            response.extraHeaders = {{"Location", elsewhere.baseURL().toUtf8() + "/blob"}};
            return response;
        });
        const Result result = fetch(service.baseURL() + QStringLiteral("/blob"), 5000, 1024);
        EXPECT_FALSE(result.answer);
        EXPECT_EQ(result.networkError, HttpClient::redirectRefused);
        EXPECT_EQ(result.text, QStringLiteral("Der Server hat die Anfrage an eine andere Adresse umgeleitet. Aus "
                                              "Sicherheitsgründen wurde sie dorthin nicht weitergeschickt."));
    }
    Spin::wait(100); // for a request elsewhere
    // One request for each of the five statuses: the client did not try again after a refusal.
    EXPECT_EQ(service.requests().size(), 5);
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST(HttpClientTest, AnswersAreCappedAndTheDeadlineHoldsWhileTheBodyStreams)
{
    HttpServer server;
    ASSERT_TRUE(server.start());
    HttpServer::Response response;
    // The handler refers to response and returns a copy of it, so changing the variable between
    // fetches is enough to change the next answer.
    server.setHandler([&](const HttpServer::Request &) { return response; });
    const QString url = server.baseURL() + QStringLiteral("/x");

    // Exactly at the cap is an answer, with its media type exposed without parameters.
    response = {200, QByteArray(4096, 'a'), 0, false, "Text/Plain; charset=utf-8"};
    Result result = fetch(url, 5000, 4096);
    ASSERT_TRUE(result.answer);
    EXPECT_EQ(result.answer->body.size(), 4096);
    EXPECT_EQ(result.answer->contentType, "text/plain");
    // Errors answers are answers too, under the same cap.
    response = {500, "{\"error\":\"kaputt\"}"};
    // A 500 does not throw: judging the status is left to the caller.
    result = fetch(url, 5000, 4096);
    ASSERT_TRUE(result.answer);
    EXPECT_EQ(result.answer->status, 500);
    EXPECT_EQ(result.answer->contentType, "application/json");

    // One byte past it, announced by Content-Length or only counted (a body without a length that
    // never ends), is stopped.
    response = {200, QByteArray(4097, 'a')};
    result = fetch(url, 5000, 4096);
    EXPECT_FALSE(result.answer);
    EXPECT_EQ(result.networkError, HttpClient::answerTooLarge);
    EXPECT_EQ(result.text, QStringLiteral("Die Antwort des Servers ist zu groß und wurde abgebrochen."));
    response = {};
    response.streamChunkBytes = 64 * 1024;
    response.streamIntervalMs = 1;
    QElapsedTimer clock;
    clock.start();
    // Chunks of 64 KB reach the 1 MB cap after 16 of them, and the 17th passes it. The 5 seconds
    // checked below lie far under the 20-second limit, so it was the cap that stopped the body.
    result = fetch(url, 20000, 1024 * 1024);
    EXPECT_EQ(result.networkError, HttpClient::answerTooLarge);
    EXPECT_LT(clock.elapsed(), 5000);

    // A body that keeps trickling in under the cap ends at the overall limit, not when it ends.
    response.streamChunkBytes = 16;
    response.streamIntervalMs = 20;
    clock.restart();
    // In 600 ms about 30 chunks of 16 bytes arrive, some 480 bytes, so the cap plays no part. A
    // limit that started again with each chunk would not run out either, as one comes every 20 ms.
    result = fetch(url, 600, 1024 * 1024);
    EXPECT_FALSE(result.answer);
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.text, QStringLiteral("Zeitüberschreitung bei der Anforderung."));
    EXPECT_GE(clock.elapsed(), 550);
    EXPECT_LT(clock.elapsed(), 3000);
}

} // namespace

namespace {

// Splits the arguments at each space and knows no quoting, so no single argument may contain one.
// A tool that cannot be started, runs past 30 seconds or exits with an error gives false.
bool openssl(const QString &dir, const QString &arguments)
{
    QProcess process;
    process.setWorkingDirectory(dir);
    process.start(QStringLiteral("openssl"), arguments.split(QLatin1Char(' ')));
    return process.waitForFinished(30000) && process.exitCode() == 0;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// A certificate refused for being self-signed, expired or made out to another name says which.
TEST(HttpClientTest, ARefusedCertificateIsNamed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // -nodes leaves the private key unencrypted, so QSslKey can read it below without a
    // passphrase.
    const QString key = QStringLiteral("-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes");
    ASSERT_TRUE(openssl(dir.path(),
                        QStringLiteral("req -x509 %1 -keyout ca.key -out ca.pem -days 2 -subj /CN=Test-CA").arg(key)));
    // Writes name.key, name.csr and name.pem, signed by the test CA. The alternative name goes in
    // through an extension file at the signing step, where it ends up in the certificate.
    const auto signedBy = [&](const QString &name, const QString &altName, int days) {
        QFile ext(dir.filePath(name + QStringLiteral(".ext")));
        ext.open(QIODevice::WriteOnly);
        ext.write("subjectAltName=" + altName.toUtf8() + "\n");
        // Closing flushes the file before openssl, another process, reads it.
        ext.close();
        return openssl(dir.path(), QStringLiteral("req %1 -keyout %2.key -out %2.csr -subj /CN=%2").arg(key, name)) &&
               openssl(dir.path(), QStringLiteral("x509 -req -in %1.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
                                                  "-out %1.pem -days %2 -extfile %1.ext")
                                       .arg(name)
                                       .arg(days));
    };
    // The name fits the address and the dates are valid, which leaves the self-signature as the
    // only fault.
    ASSERT_TRUE(openssl(dir.path(), QStringLiteral("req -x509 %1 -keyout own.key -out own.pem -days 2 -subj /CN=own "
                                                   "-addext subjectAltName=IP:127.0.0.1")
                                        .arg(key)));
    // "-days -1" ends the certificate a day before it begins: expired now.
    ASSERT_TRUE(signedBy(QStringLiteral("expired"), QStringLiteral("IP:127.0.0.1"), -1));
    ASSERT_TRUE(signedBy(QStringLiteral("other"), QStringLiteral("DNS:other.example"), 2));
    QSslConfiguration client = QSslConfiguration::defaultConfiguration();
    // With the CA trusted, "expired" and "other" each keep just the one fault they are named for.
    client.addCaCertificates(QSslCertificate::fromData(readFile(dir.filePath(QStringLiteral("ca.pem")))));
    QSslConfiguration::setDefaultConfiguration(client);

    struct Case {
        const char *name;
        QString fault;
    };
    const Case cases[] = {
        {"own", QStringLiteral("Das Zertifikat des Servers ist selbst signiert, ihm wird nicht vertraut.")},
        {"expired", QStringLiteral("Das Zertifikat des Servers ist abgelaufen.")},
        {"other", QStringLiteral("Das Zertifikat des Servers ist für einen anderen Namen ausgestellt.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QSslServer server;
        QSslConfiguration configuration;
        const QString name = QString::fromLatin1(c.name);
        configuration.setLocalCertificate(QSslCertificate(readFile(dir.filePath(name + QStringLiteral(".pem")))));
        // The algorithm has to match the EC keys made above.
        configuration.setPrivateKey(QSslKey(readFile(dir.filePath(name + QStringLiteral(".key"))), QSsl::Ec));
        server.setSslConfiguration(configuration);
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        const Result result = fetch(QStringLiteral("https://127.0.0.1:%1/blob").arg(server.serverPort()), 5000, 1024);
        EXPECT_FALSE(result.answer);
        EXPECT_EQ(result.text,
                  QStringLiteral("SSL-Fehler: ") + c.fault +
                      QStringLiteral(" Eine sichere Verbindung zum Server kann nicht hergestellt werden."));
    }
}

#include "Services/HttpClient.h"

#include "fixtures/HttpServer.h"
#include "fixtures/Spin.h"

#include <QElapsedTimer>
#include <QNetworkRequest>

#include <gtest/gtest.h>

namespace {

struct Result {
    std::optional<HttpClient::Answer> answer;
    int networkError = -1;
    bool timedOut = false;
    QString text;
};

Result fetch(const QString &url, int timeoutMs, qint64 maxBytes, QByteArray secretHeader = "Bearer geheim")
{
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("Authorization", secretHeader);
    Result result;
    try {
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
    elsewhere.setHandler([](const HttpServer::Request &) { return HttpServer::Response{200, "{}"}; });
    HttpServer service;
    ASSERT_TRUE(service.start());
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
    Spin::wait(100);
    EXPECT_EQ(service.requests().size(), 5);
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST(HttpClientTest, AnswersAreCappedAndTheDeadlineHoldsWhileTheBodyStreams)
{
    HttpServer server;
    ASSERT_TRUE(server.start());
    HttpServer::Response response;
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
    result = fetch(url, 20000, 1024 * 1024);
    EXPECT_EQ(result.networkError, HttpClient::answerTooLarge);
    EXPECT_LT(clock.elapsed(), 5000);

    // A body that keeps trickling in under the cap ends at the overall limit, not when it ends.
    response.streamChunkBytes = 16;
    response.streamIntervalMs = 20;
    clock.restart();
    result = fetch(url, 600, 1024 * 1024);
    EXPECT_FALSE(result.answer);
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.text, QStringLiteral("Zeitüberschreitung bei der Anforderung."));
    EXPECT_GE(clock.elapsed(), 550);
    EXPECT_LT(clock.elapsed(), 3000);
}

} // namespace

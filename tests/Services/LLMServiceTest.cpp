/*
 * Checks the chat completion client against a local stub server and checks how the endpoint
 * address is chosen. The request tests go through run(), which turns a returned answer or a thrown
 * LLMError into an Outcome, so a test can compare either result without handling exceptions. The
 * fixture brings up a session bus and then the stub; a test sets the stub's response or changes
 * the stored key before it calls run(), then looks at the Outcome and the recorded requests. The
 * address tests need neither peer and work through an environment variable, which is shared by the
 * whole process.
 */
#include "Services/HttpClient.h"
#include "Services/LLMService.h"
#include "Services/KeychainService.h"

#include "fixtures/OpenAIStub.h"
#include "fixtures/SessionBus.h"
#include "fixtures/Spin.h"
#include "fixtures/StartPeer.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

// The outcome of one completion as the user would see it: the answer, or the error's text.
struct Outcome {
    std::optional<QString> answer;
    std::optional<LLMError::Kind> kind;
    QString error;
};

// Waits for the completion to finish, so callers can read the stub's request list right after. An
// exception other than LLMError is not caught here and fails the test.
Outcome run(const QString &text, const QString &system, RewriteModel model, double temperature)
{
    try {
        return {Spin::await(LLMService::complete(text, system, model, temperature), 20000), {}, {}};
    } catch (const LLMError &error) {
        // The kind is filled in on this path alone, so an empty kind means the call returned an
        // answer.
        return {std::nullopt, error.kind(), error.description()};
    }
}

class LLMServiceTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The bus comes up before the stub. The first test expects a key that no test body stores,
        // so this setup has to leave one in place.
        QV_START_PEER_OR_SKIP(m_bus);
        ASSERT_TRUE(m_stub.startAsOpenAI());
    }

    // Members are destroyed in reverse order, so the stub goes before the bus.
    SessionBus m_bus;
    OpenAIStub m_stub;
};

TEST_F(LLMServiceTest, SendsOneChatCompletionAndReturnsTheTrimmedAnswer)
{
    // Blank space and line breaks at both ends must go, while the spaces inside the command stay.
    m_stub.setReplyContent(QStringLiteral("\n  ls -la /var/log  \n\n"));
    // The quotes, the line break and the umlaut exercise the JSON encoding: the first two must
    // arrive escaped, the umlaut as plain UTF-8.
    const Outcome outcome = run(QStringLiteral("Ziel: Logs \"ansehen\"\nü"), QString(), RewriteModel::rageMode, 0.2);
    ASSERT_EQ(outcome.answer, QStringLiteral("ls -la /var/log")) << outcome.error.toStdString();

    // Exactly one request also means that a successful call is not repeated.
    ASSERT_EQ(m_stub.requests().size(), 1);
    const OpenAIStub::Request &request = m_stub.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/chat/completions");
    EXPECT_EQ(request.headers.value("authorization"), "Bearer sk-test-key");
    EXPECT_EQ(request.headers.value("content-type"), "application/json");
    // Compact, members in order, the system message first even when it is empty.
    EXPECT_EQ(request.body.toStdString(),
              R"({"model":"gpt-4o","messages":[{"role":"system","content":""},)"
              R"({"role":"user","content":"Ziel: Logs \"ansehen\"\nü"}],"temperature":0.2})");

    // The stub keeps its earlier requests, so this call makes the count two and is found with
    // last().
    run(QStringLiteral("x"), QStringLiteral("sys"), RewriteModel::fastEdit, 0.7);
    ASSERT_EQ(m_stub.requests().size(), 2);
    const auto body = nlohmann::json::parse(m_stub.requests().last().body.toStdString());
    EXPECT_EQ(body["model"], "gpt-4o-mini");
    EXPECT_EQ(body["temperature"], 0.7);
}

// One server response and what must come of it. Either the answer is set and the error is empty,
// or the other way round. The name becomes part of the test's name, so it must be unique and made
// of letters, digits or underscores.
struct AnswerCase {
    const char *name;
    int status;
    QByteArray body;
    std::optional<QString> answer;
    QString error;
};

// GoogleTest finds this overload by the argument's namespace and prints the name in place of the
// raw bytes of the struct.
void PrintTo(const AnswerCase &c, std::ostream *os)
{
    *os << c.name;
}

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class LLMServiceAnswerTest : public LLMServiceTest, public testing::WithParamInterface<AnswerCase> {};

TEST_P(LLMServiceAnswerTest, EvaluatesTheAnswer)
{
    const AnswerCase &c = GetParam();
    m_stub.setResponse({c.status, c.body});
    const Outcome outcome = run(QStringLiteral("Text"), QStringLiteral("Prompt"), RewriteModel::fastEdit, 0.2);
    // Both fields are compared in each case, so an answer with a stray error text would fail too.
    EXPECT_EQ(outcome.answer, c.answer);
    EXPECT_EQ(outcome.error, c.error);
}

// Expected wherever the JSON can be read but its first choice yields no text.
const QString noContent = QStringLiteral("Keine Antwort erhalten. Bitte nochmal versuchen.");

// With status 200, absent, null or blank content counts as no answer, while content of the wrong
// type, such as 42, gives the same format error as a body that is not JSON. With another status
// the text comes from error.message if there is one; otherwise the number is shown, as in "Status
// 503" when error is a plain string.
INSTANTIATE_TEST_SUITE_P(
    Answers, LLMServiceAnswerTest,
    testing::Values(
        AnswerCase{"FirstOfTwoChoices",
                   200,
                   OpenAIStub::completionBody({QStringLiteral(" erste "), QStringLiteral("zweite")}),
                   QStringLiteral("erste"),
                   {}},
        AnswerCase{"NoChoices", 200, OpenAIStub::completionBody({}), {}, noContent},
        AnswerCase{"BlankFirstChoiceWins",
                   200,
                   OpenAIStub::completionBody({QStringLiteral(" \n\t "), QStringLiteral("später")}),
                   {},
                   noContent},
        AnswerCase{"NullContent", 200, OpenAIStub::completionBody({std::nullopt}), {}, noContent},
        AnswerCase{"ChoicesMissing", 200, R"({"id":"x","object":"chat.completion"})", {}, noContent},
        AnswerCase{"MessageMissing", 200, R"({"choices":[{"index":0,"finish_reason":"stop"}]})", {}, noContent},
        AnswerCase{"NotJson",
                   200,
                   "<html>Bad Gateway</html>",
                   {},
                   QStringLiteral("Die Daten konnten nicht gelesen werden, da sie nicht das korrekte Format haben.")},
        AnswerCase{"ContentOfWrongType",
                   200,
                   R"({"choices":[{"message":{"content":42}}]})",
                   {},
                   QStringLiteral("Die Daten konnten nicht gelesen werden, da sie nicht das korrekte Format haben.")},
        AnswerCase{"RateLimitMessage",
                   429,
                   OpenAIStub::errorBody(QStringLiteral("Rate limit reached for gpt-4o in organization org-x on "
                                                        "requests per min (RPM): Limit 3, Used 3, Requested 1."),
                                         QStringLiteral("requests"), QStringLiteral("rate_limit_exceeded")),
                   {},
                   QStringLiteral("Fehler von OpenAI: Rate limit reached for gpt-4o in organization org-x on "
                                  "requests per min (RPM): Limit 3, Used 3, Requested 1.")},
        AnswerCase{"ServerErrorEmptyBody", 500, "", {}, QStringLiteral("Fehler von OpenAI: Status 500")},
        AnswerCase{
            "ErrorAsText", 503, R"({"error":"overloaded"})", {}, QStringLiteral("Fehler von OpenAI: Status 503")},
        AnswerCase{"ErrorWithoutMessage",
                   400,
                   R"({"error":{"type":"x"}})",
                   {},
                   QStringLiteral("Fehler von OpenAI: Status 400")},
        // A non-200 success is still an error status for this client.
        AnswerCase{"Created",
                   201,
                   OpenAIStub::completionBody({QStringLiteral("ok")}),
                   {},
                   QStringLiteral("Fehler von OpenAI: Status 201")}),
    [](const testing::TestParamInfo<AnswerCase> &info) { return info.param.name; });

TEST_F(LLMServiceTest, WrongKeyShowsTheApiMessage)
{
    // Replaces the key from the setup. The expected text shows it masked: the eight characters
    // "abcdefgh" become eight stars between "sk-proj-" and "1234".
    Spin::await(KeychainService::save(KeychainKey::openAIAPIKey, QStringLiteral("sk-proj-abcdefgh1234")));
    const Outcome outcome = run(QStringLiteral("Text"), QStringLiteral("Prompt"), RewriteModel::fastEdit, 0.2);
    EXPECT_EQ(outcome.error, QStringLiteral("Fehler von OpenAI: Incorrect API key provided: sk-proj-********1234. "
                                            "You can find your API key at "
                                            "https://platform.openai.com/account/api-keys."));
}

TEST_F(LLMServiceTest, WithoutKeyNothingIsSent)
{
    // An empty stored key has to count as no key at all.
    Spin::await(KeychainService::save(KeychainKey::openAIAPIKey, QString()));
    const Outcome outcome = run(QStringLiteral("Text"), QStringLiteral("Prompt"), RewriteModel::fastEdit, 0.2);
    EXPECT_EQ(outcome.kind, LLMError::Kind::notConfigured);
    EXPECT_EQ(outcome.error, QStringLiteral("OpenAI API Key fehlt. Bitte in den Einstellungen hinterlegen."));
    // The key must be checked before the request goes out, so the stub has seen nothing.
    EXPECT_TRUE(m_stub.requests().isEmpty());
}

TEST_F(LLMServiceTest, ClientFailuresArePassedOn)
{
    m_stub.setResponse({200, {}, 0, true});
    Outcome outcome = run(QStringLiteral("Text"), QStringLiteral("Prompt"), RewriteModel::fastEdit, 0.2);
    EXPECT_EQ(outcome.kind, LLMError::Kind::transport);
    EXPECT_EQ(outcome.error, QStringLiteral("Die Netzwerkverbindung wurde unterbrochen."));

    // A completion past the cap, and one that is not JSON however it reads.
    m_stub.setResponse({200, OpenAIStub::completionBody({QString(HttpClient::textAnswerBytes, QLatin1Char('a'))})});
    // The filler alone is textAnswerBytes long, so the JSON around it takes the body past the
    // limit.
    outcome = run(QStringLiteral("Text"), QStringLiteral("Prompt"), RewriteModel::fastEdit, 0.2);
    EXPECT_EQ(outcome.kind, LLMError::Kind::transport);
    EXPECT_EQ(outcome.error, QStringLiteral("Die Antwort des Servers ist zu groß und wurde abgebrochen."));
    // The body is a valid completion; the content type alone must lead to the decoding error.
    m_stub.setResponse({200, OpenAIStub::completionBody({QStringLiteral("Hallo")}), 0, false, "text/html"});
    outcome = run(QStringLiteral("Text"), QStringLiteral("Prompt"), RewriteModel::fastEdit, 0.2);
    EXPECT_EQ(outcome.kind, LLMError::Kind::decoding);

    // A port nobody listens on any more.
    QTcpServer closed;
    // Listening without a port number lets the system pick a free one. It has to be read before
    // close(), after which serverPort() returns 0.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    // Earlier calls in this test reached the stub, so the address must be looked up again for each
    // call for this change to count.
    qputenv(LLMService::baseURLEnvironmentVariable, QByteArray("http://127.0.0.1:") + QByteArray::number(port));
    outcome = run(QStringLiteral("Text"), QStringLiteral("Prompt"), RewriteModel::fastEdit, 0.2);
    EXPECT_EQ(outcome.kind, LLMError::Kind::transport);
    EXPECT_EQ(outcome.error, QStringLiteral("Es konnte keine Verbindung zum Server hergestellt werden."));
}

// A null value stands for a variable that is not set, which differs from one set to an empty
// string.
struct BaseCase {
    QByteArray value;
    QString url;
};

// Without the null check an unset variable would print as nothing, since constData() of a null
// QByteArray is an empty string.
void PrintTo(const BaseCase &c, std::ostream *os)
{
    *os << (c.value.isNull() ? "(unset)" : c.value.constData());
}

class LLMServiceBaseURLTest : public testing::TestWithParam<BaseCase> {
protected:
    // The environment outlives the test, so an override left behind would reach the tests that
    // follow.
    void TearDown() override { qunsetenv(LLMService::baseURLEnvironmentVariable); }
};

// The key may only go to TLS or to this machine; anything else keeps the real API.
TEST_P(LLMServiceBaseURLTest, TakesOnlySafeOverrides)
{
    // Tests isNull() rather than isEmpty(), to keep "not set" apart from "set to empty".
    if (GetParam().value.isNull())
        qunsetenv(LLMService::baseURLEnvironmentVariable);
    else
        qputenv(LLMService::baseURLEnvironmentVariable, GetParam().value);
    EXPECT_EQ(LLMService::chatCompletionsURL().toString(), GetParam().url);
}

INSTANTIATE_TEST_SUITE_P(
    Overrides, LLMServiceBaseURLTest,
    testing::Values(
        BaseCase{QByteArray(), QStringLiteral("https://api.openai.com/v1/chat/completions")},
        BaseCase{"http://127.0.0.1:8123", QStringLiteral("http://127.0.0.1:8123/v1/chat/completions")},
        BaseCase{"http://[::1]:9/", QStringLiteral("http://[::1]:9/v1/chat/completions")},
        BaseCase{"https://proxy.example/openai/", QStringLiteral("https://proxy.example/openai/v1/chat/completions")},
        BaseCase{"http://proxy.example", QStringLiteral("https://api.openai.com/v1/chat/completions")},
        BaseCase{"http://127.0.0.1.evil.example", QStringLiteral("https://api.openai.com/v1/chat/completions")},
        BaseCase{"ftp://127.0.0.1", QStringLiteral("https://api.openai.com/v1/chat/completions")},
        BaseCase{"kein url", QStringLiteral("https://api.openai.com/v1/chat/completions")}));

} // namespace

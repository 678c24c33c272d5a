/*
 * Exercises the portal request helper against a stub portal on a session bus started for each
 * test, so nothing depends on the desktop the tests run on. The fixture brings up the bus and a
 * connection to it, and each test then starts the stub with the answer and delay it needs.
 * Requests are asynchronous: a helper sends one, runs the event loop until the callback fires, and
 * hands the response back as a plain value. The stub also records the calls it receives, which
 * lets the tests check what went over the bus.
 */
#include "Platform/XdgPortal.h"

#include "fixtures/PortalStub.h"
#include "fixtures/SessionBus.h"
#include "fixtures/Spin.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

const QString echoInterface = QStringLiteral("org.freedesktop.portal.QuorvaneEcho");

class XdgPortalTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Skipping here leaves out the test body, but TearDown still runs, so it has to cope with
        // a stub and connection that were never created.
        for (const QString &reason : {SessionBus::unavailableReason(), PortalStub::unavailableReason()})
            if (!reason.isEmpty())
                GTEST_SKIP() << reason.toStdString();
        QString error;
        ASSERT_TRUE(m_bus.start(&error)) << error.toStdString();
        m_connection = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("xdg-portal-test")));
        ASSERT_TRUE(m_connection->isConnected());
    }

    void TearDown() override
    {
        m_stub.reset();
        m_connection.reset();
        // Qt keeps connections by name, and connectToBus returns an existing one of that name.
        // Without this, the next test would get the connection to this test's bus instead of its
        // own.
        QDBusConnection::disconnectFromBus(QStringLiteral("xdg-portal-test"));
    }

    bool startStub(const QString &answer = QStringLiteral("success"), int delayMs = 0)
    {
        m_stub = std::make_unique<PortalStub>();
        return m_stub->start(*m_connection, m_bus.address(), {QStringLiteral("echo_portal")}, answer, delayMs);
    }

    // Turns the callback into a return value. The result is empty if no answer came at all, which
    // callers check for before looking at the status.
    std::optional<XdgPortal::Response> ask(const QString &interface, QObject *context, int timeoutMs = 10000)
    {
        std::optional<XdgPortal::Response> answer;
        int calls = 0;
        XdgPortal::request(*m_connection, interface, QStringLiteral("Ask"), {QStringLiteral("hallo")},
                           {{QStringLiteral("extra"), 7}}, context,
                           [&](const XdgPortal::Response &response) {
                               answer = response;
                               ++calls;
                           },
                           timeoutMs);
        // Waits longer than the request's own timeout, so that timeout can report first: with 300
        // ms the loop runs for up to 5300 ms.
        Spin::until([&] { return calls > 0; }, timeoutMs + 5000);
        // One answer, never a second one from a late signal.
        Spin::until([] { return false; }, 100);
        EXPECT_LE(calls, 1);
        return answer;
    }

    SessionBus m_bus;
    std::unique_ptr<QDBusConnection> m_connection;
    std::unique_ptr<PortalStub> m_stub;
};

} // namespace

TEST_F(XdgPortalTest, AnswersComeThroughTheRequestAndRefusalsAreNamed)
{
    ASSERT_TRUE(startStub());
    QObject context;

    // The answer follows the call at once: the signal is listened for before the call goes out.
    const auto granted = ask(echoInterface, &context);
    ASSERT_TRUE(granted.has_value());
    EXPECT_TRUE(granted->ok());
    EXPECT_EQ(granted->results.value(QStringLiteral("echo")).toString(), QStringLiteral("hallo"));
    // Argument 0 is the text and argument 1 the options map. The test passed only "extra", so
    // "handle_token" must have been added by the request itself.
    const QJsonObject call = m_stub->calls(QStringLiteral("Ask")).value(0);
    EXPECT_EQ(call.value(QStringLiteral("args")).toArray().at(1).toObject().value(QStringLiteral("extra")).toInt(), 7);
    EXPECT_TRUE(call.value(QStringLiteral("args")).toArray().at(1).toObject().contains(QStringLiteral("handle_token")));

    m_stub->setAnswer(QStringLiteral("cancel"));
    const auto cancelled = ask(echoInterface, &context);
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_EQ(cancelled->status, XdgPortal::Response::Status::cancelled);
    EXPECT_TRUE(XdgPortal::refusal(*cancelled, QStringLiteral("die Bildschirmfreigabe")).startsWith(
        QStringLiteral("Die Bildschirmfreigabe wurde im Dialog des Desktops abgelehnt.")));

    // A portal that fails on its own is not said to have refused.
    m_stub->setAnswer(QStringLiteral("fail"));
    const auto failed = ask(echoInterface, &context);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->status, XdgPortal::Response::Status::failed);
    EXPECT_EQ(XdgPortal::refusal(*failed, QStringLiteral("die Bildschirmfreigabe")),
              QStringLiteral("Das Portal des Desktops konnte die Bildschirmfreigabe nicht einrichten. Versuche es erneut."));

    // The portal service is running here and only the interface is unknown; the other test covers
    // a bus without the service.
    const auto missing = ask(QStringLiteral("org.freedesktop.portal.Nothing"), &context);
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->status, XdgPortal::Response::Status::missing);
    EXPECT_TRUE(XdgPortal::refusal(*missing, QStringLiteral("Tastatureingaben")).contains(QStringLiteral("kein Portal")));

    std::optional<uint> version, none;
    XdgPortal::interfaceVersion(*m_connection, echoInterface, &context, [&](uint v) { version = v; });
    XdgPortal::interfaceVersion(*m_connection, QStringLiteral("org.freedesktop.portal.Nothing"), &context,
                                [&](uint v) { none = v; });
    // This checks that both optionals are set, not their values, so a reported version of 0 still
    // ends the wait.
    ASSERT_TRUE(Spin::until([&] { return version && none; }));
    EXPECT_EQ(*version, 3u);
    EXPECT_EQ(*none, 0u);
}

TEST_F(XdgPortalTest, AnUnansweredRequestIsClosedAndAGoneCallerHearsNothing)
{
    // The stub's 3000 ms delay far exceeds the 300 ms timeout below, so the request has to give up
    // by itself and close what it opened.
    ASSERT_TRUE(startStub(QStringLiteral("success"), 3000));
    QObject context;
    const auto late = ask(echoInterface, &context, 300);
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(late->status, XdgPortal::Response::Status::failed);
    EXPECT_TRUE(Spin::until([&] { return !m_stub->calls(QStringLiteral("Close")).isEmpty(); }));

    // Without a portal at all.
    m_stub.reset();
    // The name must have left the bus first, or the next request could still find an owner for it.
    ASSERT_TRUE(Spin::until([&] {
        return !m_connection->interface()->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop")).value();
    }));
    EXPECT_EQ(ask(echoInterface, &context)->status, XdgPortal::Response::Status::missing);

    ASSERT_TRUE(startStub(QStringLiteral("success"), 200));
    bool called = false;
    {
        // The context is destroyed as soon as the request is sent, well before the answer due
        // after 200 ms.
        QObject gone;
        XdgPortal::request(*m_connection, echoInterface, QStringLiteral("Ask"), {QStringLiteral("x")}, {}, &gone,
                           [&](const XdgPortal::Response &) { called = true; });
    }
    // The condition is never true, so this just runs the event loop for 600 ms, leaving the
    // delayed answer time to arrive and wrongly trigger the callback.
    Spin::until([] { return false; }, 600);
    EXPECT_FALSE(called);
}

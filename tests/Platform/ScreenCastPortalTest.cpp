#include "Platform/ScreenCastPortal.h"

#include "fixtures/PortalStub.h"
#include "fixtures/SessionBus.h"
#include "fixtures/Spin.h"

#include <QJsonArray>
#include <QSettings>

#include <gtest/gtest.h>

#include <optional>

#include <unistd.h>

namespace {

struct Road {
    const char *name;
    QStringList portals;
    const char *sessionInterface; // where the session is made and started
    bool input;
    const char *keptToken;
};

class ScreenCastPortalTest : public testing::TestWithParam<Road> {
protected:
    void SetUp() override
    {
        for (const QString &reason : {SessionBus::unavailableReason(), PortalStub::unavailableReason()})
            if (!reason.isEmpty())
                GTEST_SKIP() << reason.toStdString();
        QString error;
        ASSERT_TRUE(m_bus.start(&error)) << error.toStdString();
        m_connection = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("screencast-portal-test")));
        QSettings().remove(QLatin1String(ScreenCastPortal::restoreTokenSetting));
    }

    void TearDown() override
    {
        QSettings().remove(QLatin1String(ScreenCastPortal::restoreTokenSetting));
        m_stub.reset();
        m_connection.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("screencast-portal-test"));
    }

    struct Outcome {
        QList<ScreenCastPortal::Stream> streams;
        QString refusal;
        bool input = false;
    };

    // One session from start to its answer; the PipeWire descriptor must be a live one.
    std::optional<Outcome> share()
    {
        std::optional<Outcome> outcome;
        ScreenCastPortal portal(*m_connection);
        QObject::connect(&portal, &ScreenCastPortal::ready,
                         [&](const QList<ScreenCastPortal::Stream> &streams, int fd) {
                             EXPECT_GE(fd, 0);
                             EXPECT_EQ(::close(fd), 0);
                             outcome = Outcome{streams, {}, portal.hasInput()};
                         });
        QObject::connect(&portal, &ScreenCastPortal::refused, [&](const QString &message) {
            outcome = Outcome{{}, message, false};
        });
        portal.start();
        Spin::until([&] { return outcome.has_value(); }, 10000);
        return outcome;
    }

    QJsonObject options(const QString &method, int at = 0) const
    {
        const QJsonArray args = m_stub->calls(method).value(at).value(QStringLiteral("args")).toArray();
        return args.last().toObject();
    }

    SessionBus m_bus;
    std::unique_ptr<QDBusConnection> m_connection;
    std::unique_ptr<PortalStub> m_stub;
};

} // namespace

// Where the desktop offers RemoteDesktop, one session carries picture and input (one consent);
// elsewhere a ScreenCast session alone. Either way one monitor with the pointer drawn in, and the
// consent is kept through the restore token the portal gave last time.
TEST_P(ScreenCastPortalTest, SharesOneMonitorAndKeepsTheConsent)
{
    const Road road = GetParam();
    m_stub = std::make_unique<PortalStub>();
    ASSERT_TRUE(m_stub->start(*m_connection, m_bus.address(), road.portals));

    const auto first = share();
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(first->refusal.isEmpty()) << first->refusal.toStdString();
    ASSERT_EQ(first->streams.size(), 1);
    EXPECT_EQ(first->streams[0].nodeId, 42u);
    EXPECT_EQ(first->streams[0].position, QPoint(1280, 0));
    EXPECT_EQ(first->streams[0].size, QSize(1280, 800));
    EXPECT_EQ(first->input, road.input);

    const QString sessionInterface = QLatin1String(road.sessionInterface);
    for (const QString &method : {QStringLiteral("CreateSession"), QStringLiteral("Start")}) {
        ASSERT_EQ(m_stub->calls(method).size(), 1) << method.toStdString();
        EXPECT_EQ(m_stub->calls(method)[0].value(QStringLiteral("interface")).toString(), sessionInterface);
    }
    const QJsonObject sources = options(QStringLiteral("SelectSources"));
    EXPECT_EQ(sources.value(QStringLiteral("types")).toInt(), 1);
    EXPECT_FALSE(sources.value(QStringLiteral("multiple")).toBool(true));
    EXPECT_EQ(sources.value(QStringLiteral("cursor_mode")).toInt(), 2);
    // The session the sources are chosen for is the one created, also a RemoteDesktop one.
    const QString session =
        m_stub->calls(QStringLiteral("SelectSources"))[0].value(QStringLiteral("args")).toArray().at(0).toString();
    EXPECT_TRUE(session.startsWith(QStringLiteral("/org/freedesktop/portal/desktop/session/")));
    EXPECT_EQ(m_stub->calls(QStringLiteral("Start"))[0].value(QStringLiteral("args")).toArray().at(0).toString(),
              session);
    // Consent is kept by the request that selects what the session shares first: the devices of
    // a RemoteDesktop session (a screen cast of one may not persist), else the sources.
    const QString keeper = road.input ? QStringLiteral("SelectDevices") : QStringLiteral("SelectSources");
    EXPECT_EQ(options(keeper).value(QStringLiteral("persist_mode")).toInt(), 2);
    EXPECT_FALSE(options(keeper).contains(QStringLiteral("restore_token")));
    if (road.input) {
        EXPECT_EQ(options(QStringLiteral("SelectDevices")).value(QStringLiteral("types")).toInt(), 3);
        EXPECT_FALSE(sources.contains(QStringLiteral("persist_mode")));
    } else {
        EXPECT_TRUE(m_stub->calls(QStringLiteral("SelectDevices")).isEmpty());
    }

    const auto second = share();
    ASSERT_TRUE(second.has_value() && second->refusal.isEmpty());
    EXPECT_EQ(options(keeper, 1).value(QStringLiteral("restore_token")).toString(), QLatin1String(road.keptToken));
    // Each ended session was closed, so the desktop stops sharing.
    EXPECT_TRUE(Spin::until([&] { return m_stub->calls(QStringLiteral("Close")).size() == 2; }));
}

INSTANTIATE_TEST_SUITE_P(Roads, ScreenCastPortalTest,
                         testing::Values(Road{"ScreenCastAlone",
                                              {QStringLiteral("screencast_portal")},
                                              "org.freedesktop.portal.ScreenCast",
                                              false,
                                              "screen-token-1"},
                                         Road{"RemoteDesktopWithScreenCast",
                                              {QStringLiteral("screencast_portal"),
                                               QStringLiteral("screencast_remote_portal")},
                                              "org.freedesktop.portal.RemoteDesktop",
                                              true,
                                              "remote-token-1"}),
                         [](const testing::TestParamInfo<Road> &info) { return std::string(info.param.name); });

// A refusal anywhere in the dance ends it with the German sentence, and a stored consent that the
// desktop turned down is not offered again.
TEST_P(ScreenCastPortalTest, RefusalIsNamedAndForgetsTheKeptConsent)
{
    const Road road = GetParam();
    m_stub = std::make_unique<PortalStub>();
    ASSERT_TRUE(m_stub->start(*m_connection, m_bus.address(), road.portals, QStringLiteral("cancel")));
    QSettings().setValue(QLatin1String(ScreenCastPortal::restoreTokenSetting), QStringLiteral("old"));
    const auto outcome = share();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->streams.isEmpty());
    EXPECT_EQ(outcome->refusal, QStringLiteral("Die Bildschirmfreigabe wurde im Dialog des Desktops abgelehnt. "
                                               "Versuche es erneut und erlaube den Zugriff."));
    EXPECT_FALSE(QSettings().contains(QLatin1String(ScreenCastPortal::restoreTokenSetting)));
    EXPECT_TRUE(m_stub->calls(QStringLiteral("OpenPipeWireRemote")).isEmpty());
}

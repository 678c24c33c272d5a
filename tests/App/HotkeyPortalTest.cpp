// The hotkeys of a Wayland session: bound through the global shortcuts portal, here the portal's
// stand-in (fixtures/portal/global_shortcuts.py) on a private session bus, since no desktop that
// offers the portal runs headless here.
#include "App/HotkeyService.h"
#include "Platform/DesktopSession.h"
#include "Platform/GlobalShortcutsPortal.h"
#include "Platform/XdgPortal.h"

#include "fixtures/PortalBus.h"
#include "HotkeySteps.h"

#include <QJsonArray>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

const QString control = QStringLiteral("org.freedesktop.portal.QuorvaneGlobalShortcutsControl");

class HotkeyPortalTest : public testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running, but TearDown still runs,
    // possibly with no service made yet.
    void SetUp() override
    {
        if (const QString reason = PortalBus::unavailableReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        QString error;
        ASSERT_TRUE(m_portal.start(&error)) << error.toStdString();
        m_service = std::make_unique<HotkeyService>();
        // Set before the service starts, so that no report is missed. The lambda writes into the
        // fixture's list and must not outlive it.
        m_service->onHotkeyEvent = [this](const HotkeyEvent &event) { m_events.append(HotkeySteps::describe(event)); };
    }

    // Ends the service while the list it reports into and the bus it talks over still exist. Left
    // to the destructors, the list would go first, as it is declared after the service.
    void TearDown() override { m_service.reset(); }

    // The stand-in with the global shortcuts portal (or none: `portals` empty), answering `answer`;
    // then the service's start, and the wait for its outcome.
    void startWith(const QStringList &portals, const QString &answer = QStringLiteral("success"))
    {
        ASSERT_TRUE(m_portal.startStub(portals, answer));
        // The spy listens before the start, so an early outcome is counted too.
        QSignalSpy changed(m_service.get(), &HotkeyService::availabilityChanged);
        // True means only that the request is under way. A refusal also begins with true here and
        // shows in errorText() after availabilityChanged.
        EXPECT_TRUE(m_service->startWithPortal(m_portal.connection())) << "the portal answers later";
        EXPECT_TRUE(m_service->usesPortal());
        ASSERT_TRUE(Spin::until([&] { return !changed.isEmpty(); }));
    }

    void startBound() { startWith({QStringLiteral("global_shortcuts")}); }

    // The user, through the stand-in: "+id" presses a shortcut, "-id" lets it go, "~" holds longer
    // than a combination takes to settle (HotkeySteps). Returns what was reported.
    QStringList play(const QStringList &steps)
    {
        // Events of earlier steps are dropped, so the returned list holds what was reported since
        // this call.
        m_events.clear();
        HotkeySteps::play(steps, [this](const QString &id, bool down) {
            user(down ? QStringLiteral("Press") : QStringLiteral("Release"), {id});
        });
        return m_events;
    }

    void user(const QString &method, const QVariantList &arguments)
    {
        const QDBusMessage reply = m_portal.call(control, method, arguments);
        ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    }

    PortalBus m_portal{QStringLiteral("hotkey-portal-test")};
    std::unique_ptr<HotkeyService> m_service;
    QStringList m_events;
};

// One expected shortcut, compared by position with what was sent in BindShortcuts.
struct Bound {
    const char *id;
    const char *description;
    const char *trigger;
};

TEST_F(HotkeyPortalTest, EachWorkflowWithACombinationIsBoundAsAShortcutOfItsOwn)
{
    startBound();
    EXPECT_TRUE(m_service->errorText().isEmpty()) << m_service->errorText().toStdString();
    // A second start reports success without binding again: the single BindShortcuts call counted
    // below proves it.
    EXPECT_TRUE(m_service->start()) << "started once";

    const QList<QJsonObject> binds = m_portal.stub().calls(QStringLiteral("BindShortcuts"));
    ASSERT_EQ(binds.size(), 1);
    // Argument 0 is the session's path, argument 1 the list of shortcuts, each a pair of id and
    // properties.
    const QJsonArray args = binds.first().value(QStringLiteral("args")).toArray();
    EXPECT_TRUE(args.at(0).toString().startsWith(QStringLiteral("/org/freedesktop/portal/desktop/session/")))
        << "bound in the session made for it";
    const QJsonArray shortcuts = args.at(1).toArray();
    // The last modifier of a combination is written as a key and those before it as modifiers:
    // Strg + Alt + Super becomes CTRL+ALT+Super_L, and Strg + Alt becomes CTRL+Alt_L.
    const std::vector<Bound> expected = {
        {"transcription", "Diktat: Quorvane", "CTRL+ALT+Super_L"},
        {"localTranscription", "Diktat: Quorvane Lokal", "CTRL+ALT+Shift_L"},
        {"textImprover", "Diktat: Quorvane+", "CTRL+Alt_L"},
        {"emojiText", "Diktat: Quorvane :)", "CTRL+ALT+SHIFT+Super_L"},
    };
    // Must stop the test on a mismatch, since the loop indexes the expected rows by the received
    // count.
    ASSERT_EQ(shortcuts.size(), qsizetype(expected.size()));
    for (qsizetype i = 0; i < shortcuts.size(); ++i) {
        const QJsonArray shortcut = shortcuts.at(i).toArray();
        EXPECT_EQ(shortcut.at(0).toString(), QLatin1String(expected[i].id));
        EXPECT_EQ(shortcut.at(1)[QStringLiteral("description")].toString(), QString::fromUtf8(expected[i].description));
        EXPECT_EQ(shortcut.at(1)[QStringLiteral("preferred_trigger")].toString(), QLatin1String(expected[i].trigger));
    }
    // The labels are what the desktop bound (the stand-in takes the preferred triggers).
    EXPECT_EQ(m_service->keysLabel(WorkflowType::textImprover), QStringLiteral("CTRL+Alt_L"));
    // A workflow without a combination is not among the bound ones and has an empty label.
    EXPECT_EQ(m_service->keysLabel(WorkflowType::dampfAblassen), QString());
}

TEST_F(HotkeyPortalTest, AHeldShortcutIsDownUntilItIsLetGo)
{
    startBound();
    struct Case {
        const char *name;
        HotkeyMode mode;
        QStringList steps;
        QStringList events;
    };
    // The cases share one service and their order matters: TheFirstHeldOneCounts leaves
    // localTranscription held, and UntilItIsLetGo only releases it. A quick press and release is
    // too short in hold mode, but gives down and up in toggle mode.
    const std::vector<Case> cases = {
        {"HeldThenLetGo",
         HotkeyMode::hold,
         {"+transcription", "~", "-transcription"},
         {"reached transcription", "down transcription", "up transcription"}},
        {"TooShortToBeADictation",
         HotkeyMode::hold,
         {"+emojiText", "-emojiText"},
         {"reached emojiText", "too short emojiText"}},
        {"ATapCountsInToggleMode",
         HotkeyMode::toggle,
         {"+textImprover", "-textImprover"},
         {"reached textImprover", "down textImprover", "up textImprover"}},
        // A second shortcut while one is held changes nothing; letting it go neither.
        {"TheFirstHeldOneCounts",
         HotkeyMode::hold,
         {"+localTranscription", "~", "+emojiText", "-emojiText", "~"},
         {"reached localTranscription", "down localTranscription"}},
        {"UntilItIsLetGo", HotkeyMode::hold, {"-localTranscription"}, {"up localTranscription"}},
        {"UnknownIdsAreNotOurs", HotkeyMode::hold, {"+dampfAblassen", "+somethingElse", "~", "-somethingElse"}, {}},
    };
    for (const Case &c : cases) {
        m_service->setMode(c.mode);
        EXPECT_EQ(play(c.steps), c.events) << c.name;
    }
}

TEST_F(HotkeyPortalTest, RefusalsAreReportedInGermanAndNothingIsLeftBound)
{
    struct Case {
        const char *name;
        QStringList portals;
        QString answer;
        QString text;
    };
    // NoPortal keeps the answer "success", so the absent portal alone explains its error.
    const std::vector<Case> cases = {
        {"NoPortal", {}, QStringLiteral("success"),
         QStringLiteral("Dein Desktop bietet Programmen keine globalen Tastenkürzel an (das Portal „GlobalShortcuts“ fehlt).")},
        {"Declined", {QStringLiteral("global_shortcuts")}, QStringLiteral("cancel"),
         QStringLiteral("Die Tastenkürzel wurden im Dialog des Desktops abgelehnt.")},
        {"Failed", {QStringLiteral("global_shortcuts")}, QStringLiteral("fail"),
         QStringLiteral("Das Portal des Desktops hat die Tastenkürzel nicht eingerichtet.")},
    };
    for (const Case &c : cases) {
        // A fresh service for each case, so no error or binding carries over. It has no event
        // handler, as no shortcut is pressed here.
        m_service = std::make_unique<HotkeyService>();
        startWith(c.portals, c.answer);
        EXPECT_EQ(m_service->errorText(), c.text) << c.name;
        EXPECT_FALSE(m_service->start()) << c.name;
        // With nothing bound, the label falls back to the built-in German key names.
        EXPECT_EQ(m_service->keysLabel(WorkflowType::transcription), QStringLiteral("Strg + Alt + Super")) << c.name;
        // Without a portal no session was made, so there is none to close.
        if (!c.portals.isEmpty()) {
            // The session of a refused binding is closed.
            EXPECT_TRUE(Spin::until([&] { return !m_portal.stub().calls(QStringLiteral("Close")).isEmpty(); })) << c.name;
        }
    }
}

TEST_F(HotkeyPortalTest, TheDesktopsChangesAreFollowedAndItsEndLetsGoOfTheHeldShortcut)
{
    startBound();
    // A new spy, made after the binding, so that it counts only the change of trigger.
    QSignalSpy changed(m_service.get(), &HotkeyService::availabilityChanged);
    user(QStringLiteral("Retrigger"), {QStringLiteral("transcription"), QStringLiteral("Strg+Alt+D")});
    ASSERT_TRUE(Spin::until([&] { return !changed.isEmpty(); }));
    // The desktop's own wording is shown as it came.
    EXPECT_EQ(m_service->keysLabel(WorkflowType::transcription), QStringLiteral("Strg+Alt+D"));

    // The shortcut stays held on purpose: the session must end while it is down.
    EXPECT_EQ(play({"+transcription", "~"}), (QStringList{"reached transcription", "down transcription"}));
    // Leaves only what the session's end reports for the comparison below.
    m_events.clear();
    user(QStringLiteral("CloseSession"), {});
    ASSERT_TRUE(Spin::until([&] { return !m_service->errorText().isEmpty(); }));
    EXPECT_EQ(m_service->errorText(), QStringLiteral("Der Desktop hat die Tastenkürzel wieder aufgehoben."));
    // Compared without a further wait, so the release must have been reported by the time the
    // error text is set.
    EXPECT_EQ(m_events, QStringList{"up transcription"});
}

// The real desktop portal of the headless Wayland desktop (fixtures/wayland-desktop.sh, which names
// its bus in QV_WAYLAND_BUS_ADDRESS): the session is recognised as Wayland, the portal is asked,
// and its answer shown — this portal version offers no global shortcuts, which is said in German.
TEST(HotkeyWaylandDesktopTest, TheSessionsPortalIsAskedForTheShortcuts)
{
    const QString address = qEnvironmentVariable("QV_WAYLAND_BUS_ADDRESS");
    if (address.isEmpty())
        GTEST_SKIP() << "runs on the headless Wayland desktop only";
    EXPECT_TRUE(DesktopSession::isWayland());
    const QString name = QStringLiteral("wayland-desktop-bus");
    {
        // The enclosing block lets the service and this connection object go before the bus is
        // disconnected by name.
        const QDBusConnection bus = QDBusConnection::connectToBus(address, name);
        ASSERT_TRUE(bus.isConnected());
        // Empty until the portal answers, which tells a missing answer from version 0, the answer
        // when the interface is not offered.
        std::optional<uint> version;
        QObject context;
        XdgPortal::interfaceVersion(bus, QLatin1String(GlobalShortcutsPortal::interfaceName), &context,
                                    [&](uint v) { version = v; });
        ASSERT_TRUE(Spin::until([&] { return version.has_value(); }, 10000));

        HotkeyService service;
        QSignalSpy changed(&service, &HotkeyService::availabilityChanged);
        EXPECT_TRUE(service.startWithPortal(bus));
        ASSERT_TRUE(Spin::until([&] { return !changed.isEmpty(); }, 10000));
        // The expected outcome follows the version just read, so the test also holds on a desktop
        // whose portal offers the shortcuts.
        if (*version == 0)
            EXPECT_EQ(service.errorText(), QStringLiteral("Dein Desktop bietet Programmen keine globalen Tastenkürzel an "
                                                          "(das Portal „GlobalShortcuts“ fehlt)."));
        else
            EXPECT_TRUE(service.errorText().isEmpty()) << service.errorText().toStdString();
    }
    QDBusConnection::disconnectFromBus(name);
}

} // namespace

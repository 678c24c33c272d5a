/*
 * Runs the portal client, its input object and the Wayland paste against a stub portal on a
 * session bus of the test's own, so that no real consent dialog is involved. Calls travel over
 * that bus, the stub logs them by method name, and the tests compare the logged arguments with
 * what was asked for. A portal has to be settled before its session handle or input is used. The
 * restore token lives in QSettings and outlasts any portal object, so it is removed before and
 * after every test.
 */
#include "Platform/RemoteDesktopPortal.h"
#include "Platform/TextKeysyms.h"
#include "Platform/WaylandDesktopPaste.h"

#include "fixtures/FixedDesktop.h"
#include "fixtures/PortalStub.h"
#include "fixtures/SessionBus.h"
#include "fixtures/Spin.h"

#include <QJsonArray>
#include <QSettings>

#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon-keysyms.h>

namespace {

const QString tokenKey = QLatin1String(RemoteDesktopPortal::defaultTokenKey);

// Picks one D-Bus argument of a logged call, which for SelectDevices is the options map at index
// 1, after the session handle. A missing call or index gives an empty object instead of a crash. A
// check that a key is absent would then pass too, so it needs a check of a present key beside it.
QJsonObject optionsOf(const QJsonObject &call, int index)
{
    return call.value(QStringLiteral("args")).toArray().at(index).toObject();
}

class RemoteDesktopPortalTest : public testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running, but TearDown still runs
    // and must cope with pointers that were never set.
    void SetUp() override
    {
        for (const QString &reason : {SessionBus::unavailableReason(), PortalStub::unavailableReason()})
            if (!reason.isEmpty())
                GTEST_SKIP() << reason.toStdString();
        // A token left by an earlier run would be sent along with the first SelectDevices and
        // spoil the check that none is.
        QSettings().remove(tokenKey);
        QString error;
        ASSERT_TRUE(m_bus.start(&error)) << error.toStdString();
        m_connection = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("remote-desktop-test")));
        ASSERT_TRUE(m_connection->isConnected());
        m_stub = std::make_unique<PortalStub>();
        ASSERT_TRUE(m_stub->start(*m_connection, m_bus.address(), {QStringLiteral("remote_desktop")}));
    }

    void TearDown() override
    {
        m_stub.reset();
        m_connection.reset();
        // Qt keeps a named connection open after its QDBusConnection objects are gone. The next
        // test would be handed this one under the same name, still tied to the bus of the finished
        // test.
        QDBusConnection::disconnectFromBus(QStringLiteral("remote-desktop-test"));
        QSettings().remove(tokenKey);
    }

    SessionBus m_bus;
    std::unique_ptr<QDBusConnection> m_connection;
    std::unique_ptr<PortalStub> m_stub;
};

} // namespace

TEST_F(RemoteDesktopPortalTest, TheConsentIsAskedOnceAndItsRestoreTokenSentTheNextRun)
{
    {
        // The inner block stands for one run of the program: leaving it destroys the portal, while
        // the token in QSettings stays for the second one.
        RemoteDesktopPortal portal(*m_connection, RemoteDesktopPortal::keyboard);
        ASSERT_TRUE(portal.waitUntilSettled(10000)) << portal.refusalText().toStdString();
        EXPECT_EQ(portal.devices() & RemoteDesktopPortal::keyboard, uint(RemoteDesktopPortal::keyboard));
        // Started already: no second session.
        portal.start();
        EXPECT_TRUE(portal.waitUntilSettled(2000));
        // The stub's log shows that the repeated start() made no new session, which
        // waitUntilSettled() alone could not tell.
        EXPECT_EQ(m_stub->calls(QStringLiteral("CreateSession")).size(), 1);
        const QJsonObject select = optionsOf(m_stub->calls(QStringLiteral("SelectDevices")).value(0), 1);
        // The device types are a bit mask, here with the keyboard bit alone. Persist mode 2 asks
        // the desktop to keep the consent until the user revokes it.
        EXPECT_EQ(select.value(QStringLiteral("types")).toInt(), 1);
        EXPECT_EQ(select.value(QStringLiteral("persist_mode")).toInt(), 2);
        EXPECT_FALSE(select.contains(QStringLiteral("restore_token")));
        EXPECT_EQ(QSettings().value(tokenKey).toString(), QStringLiteral("restore-1"));
    }
    // The session ends with its owner.
    EXPECT_TRUE(Spin::until([&] { return m_stub->calls(QStringLiteral("Close")).size() == 1; }));

    // The next run hands the kept token over and keeps the new one (a token restores once).
    RemoteDesktopPortal again(*m_connection, RemoteDesktopPortal::keyboard);
    ASSERT_TRUE(again.waitUntilSettled(10000));
    // The stub and its log span both portals, so the second run's call is at index 1.
    const QJsonObject select = optionsOf(m_stub->calls(QStringLiteral("SelectDevices")).value(1), 1);
    EXPECT_EQ(select.value(QStringLiteral("restore_token")).toString(), QStringLiteral("restore-1"));
    EXPECT_EQ(QSettings().value(tokenKey).toString(), QStringLiteral("restore-2"));
}

TEST_F(RemoteDesktopPortalTest, KeysymsOfTheTextArePressedAndReleasedInOrder)
{
    RemoteDesktopPortal portal(*m_connection, RemoteDesktopPortal::keyboard | RemoteDesktopPortal::pointer);
    ASSERT_TRUE(portal.waitUntilSettled(10000));
    // The input is taken only after the portal has settled, because it acts on the session that
    // the consent opened.
    RemoteDesktopInput input = portal.input();
    // A line break is a space (the focused program may be a terminal); Shift+Return where asked for.
    ASSERT_TRUE(input.typeText(QStringLiteral("ä€\r\n")));
    input.typeKeysym(TextKeysyms::shiftReturn);
    ASSERT_TRUE(input.flush());

    // Each logged call holds the session handle, the options, the keysym and the state, where 1 is
    // pressed and 0 released. The pairs keep only the last two.
    QList<std::pair<int, int>> sent;
    for (const QJsonObject &call : m_stub->calls(QStringLiteral("NotifyKeyboardKeysym"))) {
        const QJsonArray args = call.value(QStringLiteral("args")).toArray();
        EXPECT_EQ(args.at(0).toString(), portal.sessionHandle());
        sent.append({args.at(2).toInt(), args.at(3).toInt()});
    }
    // CR LF counts as one line break and gives one space, so "ä€\r\n" makes three presses and
    // three releases. For Shift+Return, Shift goes down first and comes up last, since a Return
    // outside that span would be a plain one.
    const QList<std::pair<int, int>> expected{{XKB_KEY_adiaeresis, 1}, {XKB_KEY_adiaeresis, 0},
                                              {XKB_KEY_EuroSign, 1},   {XKB_KEY_EuroSign, 0},
                                              {XKB_KEY_space, 1},      {XKB_KEY_space, 0},
                                              {XKB_KEY_Shift_L, 1},    {XKB_KEY_Return, 1},
                                              {XKB_KEY_Return, 0},     {XKB_KEY_Shift_L, 0}};
    EXPECT_EQ(sent, expected);

    // The pointer calls with the arguments the interface names, for a session started elsewhere too.
    RemoteDesktopInput other(*m_connection, portal.sessionHandle());
    other.pointerMotionAbsolute(7, 120.5, 80.25);
    other.pointerButton(0x110, true);
    other.pointerButton(0x110, false);
    other.pointerAxisDiscrete(0, -2);
    other.keycode(30, true);
    ASSERT_TRUE(other.flush());
    // Arguments 0 and 1 are the session handle and the options in each of these calls, so the
    // table lists only what follows. A pressed state given as true arrives as 1. For the button,
    // the first logged call is compared, which is the press.
    const struct {
        const char *method;
        QJsonArray args;
    } table[] = {
        {"NotifyPointerMotionAbsolute", {7, 120.5, 80.25}},
        {"NotifyPointerButton", {0x110, 1}},
        {"NotifyPointerAxisDiscrete", {0, -2}},
        {"NotifyKeyboardKeycode", {30, 1}},
    };
    for (const auto &row : table) {
        const QJsonArray args = m_stub->calls(QLatin1String(row.method)).value(0).value(QStringLiteral("args")).toArray();
        EXPECT_EQ(args.toVariantList().mid(2), row.args.toVariantList()) << row.method;
    }

    // A session that is gone takes nothing: the delivery is not reported as done.
    portal.close();
    EXPECT_FALSE(RemoteDesktopInput(*m_connection, portal.sessionHandle()).typeText(QStringLiteral("x")));
    // The other input still holds the handle from before the close. Its typing can be relied on to
    // fail only once the stub has received Close, hence the wait.
    ASSERT_TRUE(Spin::until([&] { return !m_stub->calls(QStringLiteral("Close")).isEmpty(); }));
    EXPECT_FALSE(other.typeText(QStringLiteral("x")));
}

TEST_F(RemoteDesktopPortalTest, ADeclinedConsentFailsTheDeliveryWithTheReasonAndIsAskedAgain)
{
    m_stub->setAnswer(QStringLiteral("cancel"));
    // No compositor answers under this display name, which leaves the portal as the only way to
    // type.
    WaylandDesktopPaste desktop(*m_connection, QStringLiteral("no-such-wayland-display"));
    // The desktop may not know at once what the portal offers, so a first false is polled again.
    // True does not mean consent here, as the declined paste below shows.
    EXPECT_TRUE(desktop.isTrusted(false) || Spin::until([&] { return desktop.isTrusted(false); }))
        << "the portal offers a keyboard";

    const std::optional<PasteTarget> target = desktop.activeWindow();
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->window, 0u) << "no window of ours has the focus";
    EXPECT_FALSE(pasteAndWait(desktop, *target, QStringLiteral("Grüße")));
    EXPECT_EQ(desktop.failureText(), QStringLiteral("Die Tastatureingabe in andere Programme wurde im Dialog des "
                                                    "Desktops abgelehnt. Versuche es erneut und erlaube den Zugriff. "
                                                    "Der Text liegt in der Zwischenablage."));
    // A refusal must leave no trace: not a single key sent, and no token that a later run would
    // hand over.
    EXPECT_TRUE(m_stub->calls(QStringLiteral("NotifyKeyboardKeysym")).isEmpty());
    EXPECT_FALSE(QSettings().contains(tokenKey));

    // Granted the next time: typed, and the consent kept.
    m_stub->setAnswer(QStringLiteral("success"));
    EXPECT_TRUE(desktop.isTrusted(true));
    // The same desktop object is used again, so the earlier refusal must not stick to it.
    EXPECT_TRUE(pasteAndWait(desktop, *target, QStringLiteral("ß")));
    EXPECT_TRUE(desktop.failureText().isEmpty());
    // One character makes one press and one release. A count of two also shows that the refused
    // "Grüße" was not delivered late.
    EXPECT_EQ(m_stub->calls(QStringLiteral("NotifyKeyboardKeysym")).size(), 2);
    EXPECT_EQ(QSettings().value(tokenKey).toString(), QStringLiteral("restore-1"));
}

TEST_F(RemoteDesktopPortalTest, WhatTheDesktopOffersDecides)
{
    QObject context;
    // Empty means no answer yet, which a plain bool could not tell from "not offered". The wait
    // below asks only whether both have a value, so a false for touch ends it as well.
    std::optional<bool> keyboardAndPointer, touch;
    RemoteDesktopPortal both(*m_connection, RemoteDesktopPortal::keyboard | RemoteDesktopPortal::pointer);
    RemoteDesktopPortal touchscreen(*m_connection, RemoteDesktopPortal::touchscreen);
    both.probe(&context, [&](bool offered) { keyboardAndPointer = offered; });
    touchscreen.probe(&context, [&](bool offered) { touch = offered; });
    ASSERT_TRUE(Spin::until([&] { return keyboardAndPointer && touch; }));
    EXPECT_TRUE(*keyboardAndPointer);
    EXPECT_FALSE(*touch);

    // Without a portal and without a compositor: no road, said in German with what to do.
    m_stub.reset();
    // Dropping the stub is not enough, because the bus has to notice that the name is free. Until
    // then the objects created below could still find a portal.
    ASSERT_TRUE(Spin::until([&] {
        return !m_connection->interface()->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop")).value();
    }));
    WaylandDesktopPaste desktop(*m_connection, QStringLiteral("no-such-wayland-display"));
    EXPECT_FALSE(desktop.isTrusted(true));
    EXPECT_FALSE(pasteAndWait(desktop, PasteTarget{}, QStringLiteral("x")));
    EXPECT_TRUE(desktop.failureText().startsWith(QStringLiteral("Dieser Wayland-Desktop bietet weder")));
    RemoteDesktopPortal missing(*m_connection, RemoteDesktopPortal::keyboard);
    // A refusal counts as settled but still returns false, as running out of time would. The text
    // checked next tells which of the two it was.
    EXPECT_FALSE(missing.waitUntilSettled(5000));
    EXPECT_TRUE(missing.refusalText().contains(QStringLiteral("kein Portal")));
}

/*
 * Drives the phone-pairing sheet and the account page's phone-link controls in shown windows, then
 * compares what the labels say with what ended up in the keyring and in authorized_keys under the
 * test home. The fixture supplies a session bus and a home without .ssh; one separate test does
 * without the bus to see the keyring step fail. Checks and key steps finish asynchronously, so the
 * tests wait on a visible state first and only then look at the rest. Where something must not
 * happen there is no state to wait for, so a fixed pause of 300 ms stands in. The local helpers
 * read authorized_keys directly, so that file is judged apart from the sheet's own report.
 */
#include "Features/MenuBar/MenuBarPopover.h"
#include "Features/Settings/AccountSettingsView.h"
#include "Features/Settings/PairPhoneView.h"
#include "SSH/SSHKeyManager.h"
#include "Vesk/MacVeskServer.h"
#include "Vesk/PhonePairing.h"
#include "Platform/WindowAppearance.h"

#include "fixtures/KeyringItems.h"
#include "fixtures/SessionBus.h"
#include "fixtures/Spin.h"
#include "fixtures/SshServer.h"
#include "fixtures/StartPeer.h"
#include "fixtures/TestEnvironment.h"
#include "fixtures/WindowLook.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A free loopback port on which nothing listens.
quint16 closedPort()
{
    // No port is given to listen(), so the system picks a free one. The server is a local: its
    // destructor closes the socket on return, after the number has been read, and a later
    // connection to that port finds no listener.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

class PairPhoneViewTest : public testing::Test {
protected:
    void SetUp() override
    {
        QV_START_PEER_OR_SKIP(m_bus);
        // The home outlives a single test. Without this, a key line left by an earlier test would
        // upset the exact counts from pairingLines().
        QDir(TestEnvironment::home() + QStringLiteral("/.ssh")).removeRecursively();
    }
    // Destroyed after the test body has ended, so sheets and pages that are locals of the body are
    // gone before the bus is.
    SessionBus m_bus;
};

TEST_F(PairPhoneViewTest, ReachableSshAndTheScannedCodeCarryTheLogin)
{
    if (const QString reason = SshServer::unavailableReason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    SshServer sshd{SshServer::Options{}};
    QString error;
    ASSERT_TRUE(sshd.start(&error)) << error.toStdString();

    // The sheet is pointed at the test's own server, so the result does not depend on whether the
    // machine runs SSH.
    PairPhoneView sheet(nullptr, sshd.port());
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    // sshReachable() is an optional: empty while the check runs, then true or false. Having a
    // value therefore only means the check is over, and its outcome is compared separately below.
    ASSERT_TRUE(Spin::until([&] { return sheet.sshReachable().has_value() && sheet.keyInstalled(); }, 5000));
    EXPECT_EQ(sheet.sshReachable(), true);
    EXPECT_EQ(sheet.sshStepLabel()->text(), QStringLiteral("Entfernte Anmeldung (SSH) ist aktiv."));
    EXPECT_FALSE(sheet.retryButton()->isVisible());
    ASSERT_TRUE(sheet.keyInstalled());
    EXPECT_EQ(sheet.keyStepLabel()->text(), QStringLiteral("Schlüssel ist in authorized_keys eingetragen."));
    ASSERT_TRUE(sheet.payload());
    EXPECT_TRUE(sheet.qrLabel()->isVisible());
    EXPECT_FALSE(sheet.errorLabel()->isVisible());
    // The caption names port 22 even though this sheet was given the test server's port. The
    // two-argument arg() fills both places in one pass, so a "%2" inside the user name would not
    // be replaced in turn.
    EXPECT_EQ(sheet.captionLabel()->text(),
              QStringLiteral("Verbindung: %1@%2:22 — funktioniert im selben Netz (WLAN). Der QR enthält den privaten "
                             "Schlüssel: nur mit dem eigenen iPhone scannen.")
                  .arg(sheet.payload()->user, sheet.payload()->host));

    // Pictures are taken only on request: the variable's value is the start of the file name, so
    // "/tmp/a" gives "/tmp/a-light.png" and "/tmp/a-dark.png".
    if (!qEnvironmentVariableIsEmpty("QV_SHOT")) {
        for (bool dark : {false, true}) {
            sheet.setPalette(WindowAppearance::palette(dark));
            QApplication::processEvents();
            sheet.grab().save(qEnvironmentVariable("QV_SHOT") + (dark ? "-dark.png" : "-light.png"));
        }
        // The sheet is grabbed again below for decoding, so that picture has the light look
        // whether or not screenshots were taken.
        sheet.setPalette(WindowAppearance::palette(false));
    }
    // What a phone's camera sees: the shown code decodes back to the pairing text.
    if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
        GTEST_SKIP() << "zbarimg fehlt";
    // The picture contains the pairing code, private key included; the folder and the file in it
    // are removed when this object goes out of scope.
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("qr.png"));
    ASSERT_TRUE(sheet.grab().save(png));
    QProcess zbar;
    // With --raw the output is the bare text without the code type in front, and -q leaves out the
    // statistics. The line end zbarimg adds is cut by trimmed() before the comparison.
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), png});
    ASSERT_TRUE(zbar.waitForFinished(20000));
    EXPECT_EQ(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), sheet.payload()->qrText());
    // The keyring holds the secret as raw bytes while the payload carries it as base64 text, so
    // the stored value is encoded before the two are compared.
    const auto vesk = Spin::await(SSHKeyManager::loadSecret(QString::fromLatin1(SSHKeyManager::veskSecretAccount)));
    ASSERT_TRUE(vesk);
    EXPECT_EQ(sheet.payload()->vesk, QString::fromLatin1(vesk->toBase64()));
}

TEST_F(PairPhoneViewTest, ClosedSshPortShowsTheInstructionAndRetry)
{
    PairPhoneView sheet(nullptr, closedPort());
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    ASSERT_TRUE(Spin::until([&] { return sheet.sshReachable().has_value(); }, 3500));
    EXPECT_EQ(sheet.sshReachable(), false);
    EXPECT_TRUE(sheet.retryButton()->isVisible());
    EXPECT_TRUE(sheet.sshStepLabel()->text().startsWith(QStringLiteral("Entfernte Anmeldung aktivieren: ")));
    // The key step goes on regardless.
    EXPECT_TRUE(Spin::until([&] { return sheet.keyInstalled(); }));
    // The key goes to whichever widget has the focus, so this also shows that the retry button can
    // be reached and pressed from the keyboard.
    sheet.retryButton()->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    // Looked at straight after the key press: the old "false" must already be cleared. Otherwise
    // the wait below would be satisfied by the first check's result and prove nothing about a
    // second one.
    EXPECT_FALSE(sheet.sshReachable().has_value());
    ASSERT_TRUE(Spin::until([&] { return sheet.sshReachable().has_value(); }, 3500));
}

TEST_F(PairPhoneViewTest, UnwritableAuthorizedKeysShowsTheErrorAndNoCode)
{
    // A folder where the file should be: it cannot be read or replaced.
    ASSERT_TRUE(QDir().mkpath(TestEnvironment::home() + QStringLiteral("/.ssh/authorized_keys")));
    PairPhoneView sheet(nullptr, closedPort());
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    // The error label marks the end of the failed key step. Checking for a missing key or payload
    // before that would pass merely because the work had not finished.
    ASSERT_TRUE(Spin::until([&] { return sheet.errorLabel()->isVisible(); }));
    EXPECT_FALSE(sheet.keyInstalled());
    EXPECT_FALSE(sheet.payload());
    EXPECT_TRUE(sheet.errorLabel()->text().startsWith(QStringLiteral("authorized_keys konnte nicht geschrieben werden: ")));
    EXPECT_FALSE(sheet.qrLabel()->isVisible());
}

TEST(PairPhoneViewNoKeyringTest, SecretThatCannotBeKeptShowsNoCode)
{
    // No session bus: the keyring refuses the new phone-link secret.
    QDir(TestEnvironment::home() + QStringLiteral("/.ssh")).removeRecursively();
    PairPhoneView sheet(nullptr, closedPort());
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    ASSERT_TRUE(Spin::until([&] { return sheet.errorLabel()->isVisible(); }));
    EXPECT_FALSE(sheet.payload());
    EXPECT_FALSE(sheet.qrLabel()->isVisible());
}

// Counts the pairing lines by the comment at their end. The line break belongs to the pattern, so
// a last line without one is not counted. A file that is missing or cannot be opened gives 0, the
// same as a file without a pairing.
int pairingLines()
{
    QFile file(TestEnvironment::home() + QStringLiteral("/.ssh/authorized_keys"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return int(file.readAll().count("quorvane-iphone\n"));
}

TEST_F(PairPhoneViewTest, SheetGoneBeforeItIsOnTheScreenWritesNoKey)
{
    auto *sheet = new PairPhoneView(nullptr, closedPort());
    sheet->show();
    // Deleted before the test lets the event loop run again, so the sheet has been asked to show
    // but the test has not waited for it to be exposed. The pause that follows gives any key step
    // already under way time to reach the file.
    delete sheet;
    Spin::wait(300); // for a key
    EXPECT_EQ(pairingLines(), 0);
}

// Returns the whole file so that two states can be compared byte by byte. An unreadable file and
// an empty one both give an empty array.
QByteArray authorizedKeys()
{
    QFile file(TestEnvironment::home() + QStringLiteral("/.ssh/authorized_keys"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// While a phone is paired, the sheet first says that a new code locks it out, and draws nothing:
// closed then, it leaves the secret and the key line as they were. Only "Neu koppeln" makes new ones.
TEST_F(PairPhoneViewTest, ANewPairingAsksBeforeItLocksThePairedPhoneOut)
{
    const QString account = QString::fromLatin1(SSHKeyManager::veskSecretAccount);
    {
        // Makes the first pairing. The sheet is destroyed at the end of the block, so the later
        // ones can learn of it only from what was stored.
        PairPhoneView first(nullptr, closedPort());
        first.show();
        ASSERT_TRUE(Spin::until([&] { return first.keyInstalled(); }));
        EXPECT_FALSE(first.replaceWarningLabel()->isVisible());
    }
    const std::optional<QByteArray> secret = Spin::await(SSHKeyManager::loadSecret(account));
    ASSERT_TRUE(secret);
    const QByteArray keys = authorizedKeys();
    ASSERT_EQ(pairingLines(), 1);

    // The order matters: the first round closes the sheet and must leave the pairing as it was, so
    // the second can still compare with the same secret and keys. With true first, the stored
    // secret would already differ when the round for false expects it unchanged.
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace);
        PairPhoneView sheet(nullptr, closedPort());
        sheet.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
        // The keyring tells of the paired phone; then the sheet asks, and a while later it still
        // has made nothing.
        ASSERT_TRUE(Spin::until([&] { return sheet.replaceWarningLabel()->isVisible(); }));
        Spin::wait(300); // for a key
        EXPECT_FALSE(sheet.keyInstalled());
        EXPECT_FALSE(sheet.qrLabel()->isVisible());
        EXPECT_EQ(
            sheet.replaceWarningLabel()->text(),
            QStringLiteral("Dieser Rechner ist schon mit einem iPhone gekoppelt. Ein neuer Code sperrt es aus: Es "
                           "kommt dann weder per SSH noch über die Bildschirmsteuerung mehr auf diesen Rechner. "
                           "Schließt du das Fenster jetzt, bleibt die Kopplung, wie sie ist."));
        if (!replace) {
            if (qEnvironmentVariableIsSet("QV_PAIR_SHOTS")) {
                for (const bool dark : {false, true}) {
                    QApplication::setPalette(WindowAppearance::palette(dark));
                    ASSERT_TRUE(WindowLook::waitFor(dark));
                    sheet.grab().save(qEnvironmentVariable("QV_PAIR_SHOTS") + (dark ? "-dark.png" : "-light.png"));
                }
            }
            // Return at the sheet's focus is "Fertig".
            sheet.activateWindow();
            // Without an active window QApplication::focusWidget() is null, and the key press
            // below would have no target.
            ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            ASSERT_TRUE(Spin::until([&] { return !sheet.isVisible(); }));
            EXPECT_EQ(Spin::await(SSHKeyManager::loadSecret(account)), secret);
            EXPECT_EQ(authorizedKeys(), keys);
            continue;
        }
        QTest::mouseClick(sheet.replaceButton(), Qt::LeftButton);
        ASSERT_TRUE(Spin::until([&] { return sheet.keyInstalled(); }));
        EXPECT_FALSE(sheet.replaceWarningLabel()->isVisible());
        EXPECT_TRUE(sheet.qrLabel()->isVisible());
        EXPECT_NE(Spin::await(SSHKeyManager::loadSecret(account)), secret);
        EXPECT_NE(authorizedKeys(), keys);
        // The file has changed but still has one pairing line, so the new key took the old one's
        // place instead of being added after it.
        EXPECT_EQ(pairingLines(), 1);
    }
}

TEST_F(PairPhoneViewTest, OpenedFromThePopoverTheSheetStaysAndReplacesItsLine)
{
    // An earlier run's unrestricted line is there.
    QDir().mkpath(TestEnvironment::home() + QStringLiteral("/.ssh"));
    QFile old(TestEnvironment::home() + QStringLiteral("/.ssh/authorized_keys"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // Ends in the same comment as a current pairing line, so pairingLines() counts it as 1
    // beforehand. A count of 1 at the end therefore means it was replaced; had the new line been
    // appended, the count would be 2.
    old.write("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOLDold quorvane-iphone\n");
    old.close();

    auto *popover = new MenuBarPopover(new AccountSettingsView(nullptr, nullptr, nullptr));
    popover->showAt(QPoint(300, 300));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popover));
    auto *pair = popover->findChild<AccountSettingsView *>()->pairButton();
    pair->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), pair);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    // The page does not hand out the sheet it opens, so it is looked for among the top-level
    // windows. The pointer stays null until a visible one turns up, and the key is asked about
    // only after that.
    PairPhoneView *sheet = nullptr;
    ASSERT_TRUE(Spin::until([&] {
        for (QWidget *window : QApplication::topLevelWidgets())
            if (auto *candidate = qobject_cast<PairPhoneView *>(window); candidate && candidate->isVisible())
                sheet = candidate;
        return sheet && sheet->keyInstalled();
    }));
    // A QPointer becomes null when its object is destroyed, so the checks after the popover's
    // deletion can tell a lost sheet from a living one without touching freed memory.
    QPointer<PairPhoneView> alive(sheet);
    // The popover closes and its pages go, as when another window takes the focus.
    popover->hide();
    delete popover;
    Spin::wait(300); // for the sheet to go with the popover
    ASSERT_TRUE(alive);
    EXPECT_TRUE(alive->isVisible());
    EXPECT_TRUE(alive->qrLabel()->isVisible());
    EXPECT_EQ(pairingLines(), 1);
    QFile file(TestEnvironment::home() + QStringLiteral("/.ssh/authorized_keys"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_FALSE(text.contains("OLDold"));
    // In authorized_keys a leading from= option limits the addresses a key may be used from.
    // Finding it at the very start also shows that no older line stands before the new one.
    EXPECT_TRUE(text.startsWith("from=\""));
    alive->close();
    // Gives the closed sheet time to be deleted while the fixture's bus still exists.
    Spin::until([&] { return !alive; });
}

TEST_F(PairPhoneViewTest, AccountPageSwitchStartsAndStopsTheServerAndShowsItsState)
{
    // Both settings are written before the server and the page are built. The relay entry is
    // removed again at the end, so later tests find it unset.
    QSettings().setValue(QStringLiteral("vesk.relay.enabled"), false);
    QSettings().setValue(QStringLiteral("vesk.enabled"), true);
    // Declared before the page that gets its address, so it is destroyed after it.
    MacVeskServer server({0, 20'000, false, QString()});
    AccountSettingsView page(nullptr, nullptr, &server);
    page.resize(420, page.sizeHint().height()); // as the settings window opens it
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // Showing the page with the switch on starts nothing.
    EXPECT_TRUE(page.veskSwitch()->isChecked());
    EXPECT_FALSE(server.running());
    EXPECT_TRUE(page.pairButton()->isEnabled());

    page.veskSwitch()->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), page.veskSwitch());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space); // off
    EXPECT_FALSE(page.veskStatusLabel()->isVisible());
    EXPECT_FALSE(page.veskErrorLabel()->isVisible());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space); // on, but nothing is paired yet
    // starting() also turns false when the start fails, so running() is checked separately.
    ASSERT_TRUE(Spin::until([&] { return !server.starting(); }));
    EXPECT_FALSE(server.running());
    EXPECT_TRUE(page.veskErrorLabel()->isVisible());
    EXPECT_EQ(page.veskErrorLabel()->text(), QString::fromUtf8(MacVeskServer::secretMissingText));

    // Puts a secret in the keyring directly, without a sheet. The failed start left the switch on,
    // so it takes two key presses, off and on again, to make the server try once more.
    ASSERT_TRUE(KeyringItems::storeSSH(QByteArray(32, 's'), QString::fromLatin1(SSHKeyManager::veskSecretAccount)));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_TRUE(Spin::until([&] { return !server.starting(); }));
    EXPECT_TRUE(server.running());
    EXPECT_FALSE(page.veskErrorLabel()->isVisible());
    EXPECT_EQ(page.veskStatusLabel()->text(), QStringLiteral("Wartet auf das iPhone (gleiches WLAN, Profil gekoppelt)."));
    // Only a Wayland desktop asks before it shares the screen: the note says so there alone.
    {
        // The session type is changed for the whole process, so the old values are kept for
        // restoring. WAYLAND_DISPLAY is unset meanwhile, leaving XDG_SESSION_TYPE as the one value
        // of the two that differs between the rounds.
        const QByteArray session = qgetenv("XDG_SESSION_TYPE");
        const QByteArray display = qgetenv("WAYLAND_DISPLAY");
        qunsetenv("WAYLAND_DISPLAY");
        for (const char *kind : {"x11", "wayland"}) {
            qputenv("XDG_SESSION_TYPE", kind);
            // Off and on again, so the link starts anew under the changed session type. The number
            // of presses is even, so the switch is on after both rounds and the single press near
            // the end turns it off.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
            ASSERT_TRUE(Spin::until([&] { return server.running(); }));
            EXPECT_EQ(page.veskNoteLabel()->isVisible(), qstrcmp(kind, "wayland") == 0) << kind;
        }
        qputenv("XDG_SESSION_TYPE", session);
        qputenv("WAYLAND_DISPLAY", display);
        // qgetenv() gives an empty array for an unset variable too, and writing that back would
        // leave it set but empty. An empty old value is therefore restored as unset.
        if (session.isEmpty())
            qunsetenv("XDG_SESSION_TYPE");
        if (display.isEmpty())
            qunsetenv("WAYLAND_DISPLAY");
    }
    if (!qEnvironmentVariableIsEmpty("QV_SHOT")) {
        for (bool dark : {false, true}) {
            page.setPalette(WindowAppearance::palette(dark));
            QApplication::processEvents();
            page.grab().save(qEnvironmentVariable("QV_SHOT") + (dark ? "-page-dark.png" : "-page-light.png"));
        }
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    // Turning the link off needs no waiting: the server has stopped and the setting is stored by
    // the time the key press returns.
    EXPECT_FALSE(server.running());
    EXPECT_EQ(QSettings().value(QStringLiteral("vesk.enabled")).toBool(), false);
    QSettings().remove(QStringLiteral("vesk.relay.enabled"));
}

// "Kopplung aufheben" shows only while a phone is paired; it turns the link off and takes the
// secret and the pairing key's line, and the page says so.
TEST_F(PairPhoneViewTest, AccountPageUnpairTakesTheSecretAndTheKeyLine)
{
    QSettings().setValue(QStringLiteral("vesk.relay.enabled"), false);
    QSettings().setValue(QStringLiteral("vesk.enabled"), true);
    const QString keys = TestEnvironment::home() + QStringLiteral("/.ssh/authorized_keys");
    // Pairs without a sheet. This must store the secret as well as the key line, since the server
    // started below does not run without one.
    Spin::await(PhonePairing::installKey(TestEnvironment::home()));
    ASSERT_EQ(pairingLines(), 1);
    MacVeskServer server({0, 20'000, false, QString()});
    // Started by hand because showing the page with the switch on does not start it; unpairing
    // needs a running link to turn off.
    server.start();
    ASSERT_TRUE(Spin::until([&] { return server.running(); }));
    AccountSettingsView page(nullptr, nullptr, &server);
    page.resize(420, page.sizeHint().height());
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // Offered once the keyring has told of the secret.
    ASSERT_TRUE(Spin::until([&] { return page.unpairButton()->isVisible(); }));
    EXPECT_FALSE(page.unpairResultLabel()->isVisible());
    if (!qEnvironmentVariableIsEmpty("QV_SHOT")) {
        for (bool dark : {false, true}) {
            page.setPalette(WindowAppearance::palette(dark));
            QApplication::processEvents();
            page.grab().save(qEnvironmentVariable("QV_SHOT") + (dark ? "-paired-dark.png" : "-paired-light.png"));
        }
    }

    page.unpairButton()->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), page.unpairButton());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    // The result label is the sign that unpairing is through. The server, switch, setting, secret
    // and key line are then checked without further waiting, while the button's disappearance is
    // waited for.
    ASSERT_TRUE(Spin::until([&] { return page.unpairResultLabel()->isVisible(); }));
    EXPECT_FALSE(server.running());
    EXPECT_FALSE(page.veskSwitch()->isChecked());
    EXPECT_FALSE(QSettings().value(QStringLiteral("vesk.enabled")).toBool());
    EXPECT_FALSE(Spin::await(SSHKeyManager::loadSecret(QString::fromLatin1(SSHKeyManager::veskSecretAccount))));
    EXPECT_EQ(pairingLines(), 0);
    EXPECT_TRUE(Spin::until([&] { return !page.unpairButton()->isVisible(); }));
    EXPECT_TRUE(page.unpairResultLabel()->text().startsWith(QStringLiteral("Kopplung aufgehoben")));
    if (!qEnvironmentVariableIsEmpty("QV_SHOT")) {
        // The size hint is taken afresh because the result text now shows and the unpair button
        // does not, so the height set before no longer fits the content.
        page.resize(420, page.sizeHint().height());
        for (bool dark : {false, true}) {
            page.setPalette(WindowAppearance::palette(dark));
            QApplication::processEvents();
            page.grab().save(qEnvironmentVariable("QV_SHOT") + (dark ? "-unpaired-dark.png" : "-unpaired-light.png"));
        }
    }
    QSettings().remove(QStringLiteral("vesk.relay.enabled"));
}

} // namespace

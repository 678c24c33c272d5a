/*
 * Drives two settings forms through real focus and key events, then checks what the widgets show
 * and what ends up in storage. Both tests type through one helper, which needs a shown, active
 * window because it sends keys to whichever widget holds the focus. Plain settings are read back
 * through a new QSettings, the relay secret through the keyring.
 */
#include "App/CloudSyncService.h"
#include "Features/Settings/AccountSettingsView.h"
#include "Features/Settings/PushRelaySettingsSection.h"
#include "Services/AccountSync/AccountSyncService.h"
#include "Services/AccountSync/AccountWebClient.h"
#include "Services/KeychainService.h"

#include "fixtures/SessionBus.h"
#include "fixtures/Spin.h"
#include "fixtures/StartPeer.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

namespace {

void typeInto(QWidget *window, QLineEdit *field, const QString &text)
{
    field->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), field);
    // Key events with their text, as a keyboard layout with umlauts sends them.
    for (const QChar c : text) {
        // The line edit inserts the event's text, so the unknown key code does not matter.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(QApplication::focusWidget(), &press);
    }
    Q_UNUSED(window);
}

TEST(AccountSettingsViewTest, SignInButtonsFollowTheFormAndTheServerFieldStoresEachEdit)
{
    AccountSyncService account;
    AccountSettingsView view(&account, nullptr);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_FALSE(view.loginButton()->isEnabled());

    typeInto(&view, view.passwordField(), QStringLiteral("äöüßéèê")); // seven letters, more bytes
    EXPECT_FALSE(view.loginButton()->isEnabled());
    // A single space makes the email field non-empty, so the button now stays off only because of
    // the password's length.
    typeInto(&view, view.emailField(), QStringLiteral(" "));
    EXPECT_FALSE(view.loginButton()->isEnabled());
    // The caret is still at the end, so this makes eight characters. The first seven already take
    // 14 bytes in UTF-8, so a limit counted in bytes would have enabled the button too early.
    typeInto(&view, view.passwordField(), QStringLiteral("x"));
    EXPECT_TRUE(view.loginButton()->isEnabled());
    EXPECT_TRUE(view.registerButton()->isEnabled());

    // The selection survives the helper's setFocus(), so the first typed character replaces the
    // whole address.
    view.serverField()->selectAll();
    typeInto(&view, view.serverField(), QStringLiteral("https://a"));
    EXPECT_EQ(QSettings().value(QString::fromLatin1(AccountWebClient::urlKey)).toString(), QStringLiteral("https://a"));
}

TEST(PushRelaySettingsSectionTest, ShowingWritesNothingAndEditsAreStoredAtOnce)
{
    SessionBus bus;
    QV_START_PEER_OR_SKIP(bus);
    PushRelaySettingsSection section;
    section.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
    EXPECT_FALSE(QSettings().contains(QStringLiteral("push.enabled")));
    EXPECT_FALSE(QSettings().contains(QStringLiteral("push.url")));
    EXPECT_FALSE(section.urlField()->isVisible());

    section.enabledSwitch()->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(QSettings().value(QStringLiteral("push.enabled")).toBool());
    ASSERT_TRUE(section.secretField()->isVisible());
    // The field takes keys once the keyring has given what it holds (nothing here).
    ASSERT_TRUE(Spin::until([&] { return section.secretField()->isEnabled(); }));
    EXPECT_TRUE(section.secretField()->text().isEmpty());
    typeInto(&section, section.secretField(), QStringLiteral("ab"));
    // Storing may finish after the last key, so the keyring is loaded again until it returns the
    // full text.
    EXPECT_TRUE(Spin::until(
        [&] { return Spin::await(KeychainService::load(KeychainKey::pushRelaySecret)) == QStringLiteral("ab"); }));
    EXPECT_FALSE(QSettings().contains(QStringLiteral("push.secret")));
}

} // namespace

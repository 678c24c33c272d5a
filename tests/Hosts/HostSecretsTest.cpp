// The profile editor's secrets without the editor: read by kind of login, written back to their
// own keyring items, and a failed write reported only when it loses something.

#include "Hosts/HostSecrets.h"
#include "SSH/SSHKeyManager.h"

#include "fixtures/KeyringItems.h"
#include "fixtures/Spin.h"
#include "fixtures/StoreTestSupport.h"

#include <gtest/gtest.h>

namespace {

SSHHost profile(AuthKind kind)
{
    SSHHost host;
    host.host = QStringLiteral("h");
    host.username = QStringLiteral("u");
    host.authKind = kind;
    return host;
}

// Against a real Secret Service.
using HostSecretsKeyringTest = WithKeyring<StoreTest>;

TEST_F(HostSecretsKeyringTest, EachKindReadsAndWritesItsOwnItems)
{
    SSHHost host = profile(AuthKind::password);
    HostSecrets typed{QStringLiteral("pa ss"), QStringLiteral("nicht gespeichert"), QStringLiteral("A=1\nB=ä b")};
    EXPECT_TRUE(Spin::await(typed.saveAsync(host, Spin::await(HostSecrets::loadAsync(host)))).failed.isEmpty());
    EXPECT_EQ(Spin::await(SSHKeyManager::loadSecret(host.passwordAccount())), QByteArray("pa ss"));
    // The passphrase belongs to another kind of login: not written.
    EXPECT_FALSE(Spin::await(SSHKeyManager::loadSecret(host.keyPassphraseAccount())).has_value());
    EXPECT_EQ(Spin::await(HostSecrets::loadAsync(host)),
              (HostSecrets{QStringLiteral("pa ss"), QString(), QStringLiteral("A=1\nB=ä b")}));

    // Another kind reads only its own secret (and the environment).
    host.authKind = AuthKind::importedKey;
    EXPECT_EQ(Spin::await(HostSecrets::loadAsync(host)),
              (HostSecrets{QString(), QString(), QStringLiteral("A=1\nB=ä b")}));
    HostSecrets key{QStringLiteral("ignoriert"), QStringLiteral("phrase"), QString()};
    EXPECT_TRUE(Spin::await(key.saveAsync(host, Spin::await(HostSecrets::loadAsync(host)))).failed.isEmpty());
    EXPECT_EQ(Spin::await(HostSecrets::loadAsync(host)), (HostSecrets{QString(), QStringLiteral("phrase"), QString()}));
    host.authKind = AuthKind::password;
    EXPECT_EQ(Spin::await(HostSecrets::loadAsync(host)).password, QStringLiteral("pa ss"));

    // An item that is no UTF-8 text reads as empty.
    ASSERT_TRUE(KeyringItems::storeSSH("\xff\xfe", host.environmentAccount()));
    EXPECT_EQ(Spin::await(HostSecrets::loadAsync(host)).environment, QString());
}

// No keyring answers in this process: every write fails, and counts only where it loses text.
TEST(HostSecretsTest, FailedWritesCountOnlyWhenTheyLoseSomething)
{
    const SSHHost host = profile(AuthKind::password);
    EXPECT_EQ(Spin::await(HostSecrets::loadAsync(host)), HostSecrets());
    struct Case {
        HostSecrets typed;
        HostSecrets stored;
        QStringList failed;
    };
    const Case cases[] = {
        {{}, {}, {}},
        {{QStringLiteral("neu"), {}, {}}, {}, {QStringLiteral("Passwort")}},
        {{}, {QStringLiteral("alt"), {}, {}}, {QStringLiteral("Passwort")}},
        {{{}, QStringLiteral("phrase"), QStringLiteral("A=1")}, {}, {QStringLiteral("Umgebungsvariablen")}},
        {{QStringLiteral("neu"), {}, QStringLiteral("A=1")},
         {},
         {QStringLiteral("Passwort"), QStringLiteral("Umgebungsvariablen")}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Spin::await(c.typed.saveAsync(host, c.stored)).failed, c.failed) << c.failed.join(u',').toStdString();
    EXPECT_EQ(HostSecrets::failureText({QStringLiteral("Passwort")}),
              QStringLiteral("Passwort konnte nicht im Schlüsselbund gespeichert werden. Das Profil wurde nicht "
                             "gespeichert."));
    EXPECT_EQ(HostSecrets::failureText({QStringLiteral("Passwort"), QStringLiteral("Umgebungsvariablen")}),
              QStringLiteral("Passwort, Umgebungsvariablen konnten nicht im Schlüsselbund gespeichert werden. Das "
                             "Profil wurde nicht gespeichert."));
}

} // namespace

#include "SSH/SSHConnection.h"
#include "SSH/SSHKeyEncoding.h"
#include "SSH/SSHKeyManager.h"

#include "SSH/KeyTool.h"
#include "fixtures/Spin.h"
#include "fixtures/SshServer.h"
#include "fixtures/StartPeer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The test server's host key is not what these tests are about.
class AcceptAnyHostKey final : public SSHHostKeyVerifier {
public:
    std::optional<SSHError> verify(const QString &, int, const QString &) override { return std::nullopt; }
};

class SSHKeyLoginTest : public testing::Test {
protected:
    void SetUp() override
    {
        QV_START_PEER_OR_SKIP(m_server);
        ASSERT_TRUE(m_keys.isValid());
    }

    // A key made by ssh-keygen and authorized on the server; returns its private file text.
    QString makeAuthorizedKey(const QString &name, const QStringList &args)
    {
        const QString path = m_keys.filePath(name);
        const auto r = KeyTool::run(QStringList{QStringLiteral("-q"), QStringLiteral("-f"), path} + args);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        m_server.authorizeKey(QString::fromUtf8(KeyTool::readAll(path + QStringLiteral(".pub"))).trimmed());
        return QString::fromUtf8(KeyTool::readAll(path));
    }

    // Logs in with the method and returns who the server says we are.
    QString whoAmI(const SSHAuthMethod &auth)
    {
        SSHConnection connection(SSHCredentials{m_server.host(), m_server.port(), SshServer::user(), auth}, m_verifier);
        QString user;
        try {
            Spin::await(connection.connect());
            user = QString::fromUtf8(Spin::await(connection.exec(QStringLiteral("id -un"))).standardOutput).trimmed();
        } catch (const SSHError &error) {
            ADD_FAILURE() << error.description().toStdString();
        }
        Spin::await(connection.close());
        return user;
    }

    SshServer m_server;
    QTemporaryDir m_keys;
    std::shared_ptr<SSHHostKeyVerifier> m_verifier = std::make_shared<AcceptAnyHostKey>();
};

TEST_F(SSHKeyLoginTest, EachKeyKindLogsIn)
{
    const struct {
        const char *name;
        QStringList args;
        std::optional<QString> passphrase;
    } keys[] = {
        {"ed25519", {"-t", "ed25519", "-N", ""}, {}},
        {"p256", {"-t", "ecdsa", "-b", "256", "-N", ""}, {}},
        {"p384", {"-t", "ecdsa", "-b", "384", "-N", ""}, {}},
        {"p521", {"-t", "ecdsa", "-b", "521", "-N", ""}, {}},
        {"p256_protected", {"-t", "ecdsa", "-b", "256", "-N", "Passwört"}, QStringLiteral("Passwört")},
        {"ed25519_protected_gcm",
         {"-t", "ed25519", "-N", "Passwört", "-Z", "aes256-gcm@openssh.com"},
         QStringLiteral("Passwört")},
    };
    for (const auto &k : keys) {
        SCOPED_TRACE(k.name);
        const QString text = makeAuthorizedKey(QString::fromLatin1(k.name), k.args);
        const SSHPrivateKey key = SSHKeyManager::importPrivateKey(text, k.passphrase);
        EXPECT_EQ(whoAmI(SSHAuthMethod::privateKey(key)), SshServer::user());
        if (k.passphrase) {
            EXPECT_THROW(SSHKeyManager::importPrivateKey(text, QStringLiteral("falsch")), ImportError);
        }
    }
}

TEST_F(SSHKeyLoginTest, RawEd25519SeedLogsInWithItsAuthorizedKeysLine)
{
    const QByteArray seed = SSHKeyEncoding::generateEd25519().secret;
    m_server.authorizeKey(
        SSHKeyManager::authorizedKeysLine(SSHKeyManager::ed25519PublicKey(seed), QStringLiteral("quorvane")));
    EXPECT_EQ(whoAmI(SSHAuthMethod::ed25519Raw(seed)), SshServer::user());
}

} // namespace

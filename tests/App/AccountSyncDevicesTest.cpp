// Two computers of one user, each a workspace in a process of its own with its own home, settings
// and keyring, keep their profiles equal through the loopback account service.
#include "fixtures/AccountServiceStub.h"
#include "fixtures/Spin.h"

#include <QProcess>

#include <memory>

#include <gtest/gtest.h>

namespace {

class Device {
public:
    Device(const QString &name, const QString &serviceURL)
    {
        m_process.setProgram(QStringLiteral(QV_SYNC_DEVICE));
        m_process.setArguments({name, serviceURL});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
    }
    ~Device()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
    }

    // The device's answer to one command line.
    QString ask(const QString &line, int timeoutMs = 30000)
    {
        m_process.write((line + QStringLiteral("\n")).toUtf8());
        if (!Spin::until([&] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; },
                         timeoutMs))
            return QStringLiteral("(no answer to %1)").arg(line);
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }

private:
    QProcess m_process;
};

// The laptop registers and saves "alpha"; the desktop signs in to the same account and has it.
class AccountSyncDevicesTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.start());
        const QString url = service.baseURL() + QStringLiteral("/");
        const QString signIn = QStringLiteral(" anna@example.org richtig-langes-Passwort");
        laptop = std::make_unique<Device>(QStringLiteral("Laptop"), url);
        ASSERT_EQ(laptop->ask(QStringLiteral("register") + signIn), QStringLiteral("ok"));
        ASSERT_EQ(laptop->ask(QStringLiteral("add alpha")), QStringLiteral("ok"));
        ASSERT_TRUE(service.blob.has_value());
        EXPECT_EQ(service.blob->device, QStringLiteral("Laptop"));
        EXPECT_FALSE(QByteArray::fromBase64(service.blob->payload.toLatin1()).contains("alpha"))
            << "the server keeps only the sealed blob";
        desktop = std::make_unique<Device>(QStringLiteral("Desktop"), url);
        ASSERT_EQ(desktop->ask(QStringLiteral("login") + signIn), QStringLiteral("ok"));
        ASSERT_EQ(desktop->ask(QStringLiteral("sync")), QStringLiteral("ok"));
        ASSERT_EQ(desktop->ask(QStringLiteral("hosts")), QStringLiteral("hosts alpha"));
    }

    AccountServiceStub service;
    std::unique_ptr<Device> laptop;
    std::unique_ptr<Device> desktop;
};

TEST_F(AccountSyncDevicesTest, ProfilesTravelBothWaysBetweenTwoWorkspaces)
{
    ASSERT_EQ(desktop->ask(QStringLiteral("add beta")), QStringLiteral("ok"));
    EXPECT_EQ(service.blob->device, QStringLiteral("Desktop"));
    ASSERT_EQ(laptop->ask(QStringLiteral("sync")), QStringLiteral("ok"));
    EXPECT_EQ(laptop->ask(QStringLiteral("hosts")), QStringLiteral("hosts alpha,beta"));
    // The laptop applied and uploaded nothing back: the desktop's upload is still the newest.
    EXPECT_EQ(service.blob->device, QStringLiteral("Desktop"));
}

TEST_F(AccountSyncDevicesTest, ConcurrentEditsOfTwoDevicesBothSurviveWhateverTheClocks)
{
    // The laptop's clock runs a day ahead, the desktop's an hour behind: nothing may depend on it.
    ASSERT_EQ(laptop->ask(QStringLiteral("skew 86400")), QStringLiteral("ok"));
    ASSERT_EQ(desktop->ask(QStringLiteral("skew -3600")), QStringLiteral("ok"));

    // Both add a profile since the revision they share, within the same second.
    ASSERT_EQ(laptop->ask(QStringLiteral("add gamma")), QStringLiteral("ok"));
    ASSERT_EQ(desktop->ask(QStringLiteral("add delta")), QStringLiteral("ok"));
    ASSERT_EQ(laptop->ask(QStringLiteral("sync")), QStringLiteral("ok"));
    EXPECT_EQ(laptop->ask(QStringLiteral("hosts")), QStringLiteral("hosts alpha,gamma,delta"));
    EXPECT_EQ(desktop->ask(QStringLiteral("hosts")), QStringLiteral("hosts alpha,gamma,delta"));

    // Both rename the same profile: both versions stay, the other device's marked as the conflict.
    ASSERT_EQ(laptop->ask(QStringLiteral("rename alpha alpha-L")), QStringLiteral("ok"));
    ASSERT_EQ(desktop->ask(QStringLiteral("rename alpha alpha-D")), QStringLiteral("ok"));
    ASSERT_EQ(laptop->ask(QStringLiteral("sync")), QStringLiteral("ok"));
    EXPECT_EQ(desktop->ask(QStringLiteral("hosts")), QStringLiteral("hosts alpha-D,alpha-L (Konflikt),gamma,delta"));
    EXPECT_EQ(laptop->ask(QStringLiteral("hosts")), QStringLiteral("hosts alpha-D,alpha-L (Konflikt),gamma,delta"));
    // Nothing is uploaded again once both agree.
    const qint64 rev = service.blob->rev;
    ASSERT_EQ(desktop->ask(QStringLiteral("sync")), QStringLiteral("ok"));
    ASSERT_EQ(laptop->ask(QStringLiteral("sync")), QStringLiteral("ok"));
    EXPECT_EQ(service.blob->rev, rev);
}

} // namespace

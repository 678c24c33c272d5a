#include "SSH/HostKeyDelegate.h"
#include "SSH/KnownHostsStore.h"
#include "SSH/SSHConnection.h"
#include "SSH/SSHKeyEncoding.h"
#include "SSH/UserAuthDelegate.h"

#include "fixtures/Spin.h"

#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

constexpr unsigned kPassword = UserAuthDelegate::password;
constexpr unsigned kPublicKey = UserAuthDelegate::publicKey;

TEST(UserAuthDelegateTest, OffersTheOneCredentialOnceAndOnlyByAListedMethod)
{
    UserAuthDelegate password(QStringLiteral("u"), SSHAuthMethod::password(QStringLiteral("pw")));
    const auto offer = password.nextOffer(kPassword | kPublicKey);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->kind, UserAuthDelegate::Offer::Kind::password);
    EXPECT_EQ(offer->password, QStringLiteral("pw"));
    // Refused and asked again: nothing more.
    EXPECT_FALSE(password.nextOffer(kPassword | kPublicKey));

    // A method the server does not list uses up the single turn as well.
    UserAuthDelegate keyOnlyServer(QStringLiteral("u"), SSHAuthMethod::password(QStringLiteral("pw")));
    EXPECT_FALSE(keyOnlyServer.nextOffer(kPublicKey));
    EXPECT_TRUE(keyOnlyServer.offered());
    EXPECT_FALSE(keyOnlyServer.nextOffer(kPassword));

    const SSHPrivateKey key = SSHKeyEncoding::generateEd25519();
    UserAuthDelegate raw(QStringLiteral("u"), SSHAuthMethod::ed25519Raw(key.secret));
    const auto keyOffer = raw.nextOffer(kPublicKey);
    ASSERT_TRUE(keyOffer);
    EXPECT_EQ(keyOffer->kind, UserAuthDelegate::Offer::Kind::privateKey);
    EXPECT_TRUE(keyOffer->privateKeyText.startsWith("-----BEGIN OPENSSH PRIVATE KEY-----"));

    UserAuthDelegate parsed(QStringLiteral("u"), SSHAuthMethod::privateKey(key));
    EXPECT_FALSE(parsed.nextOffer(kPassword));

    for (const int size : {0, 31, 33}) {
        UserAuthDelegate malformed(QStringLiteral("u"), SSHAuthMethod::ed25519Raw(QByteArray(size, '\x01')));
        EXPECT_FALSE(malformed.nextOffer(kPublicKey)) << size;
    }
}

TEST(HostKeyDelegateTest, AsksTheVerifierUnderTheNamedHostAndRejectsWithoutOne)
{
    QTemporaryDir dir;
    auto store = std::make_shared<KnownHostsStore>(dir.filePath(QStringLiteral("k.json")));
    const QString key = QStringLiteral("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOkJ0VMQXsqYHF9zKUkDMaCz3h2UKVhxDaxrREEbO+hx");
    HostKeyDelegate delegate(QStringLiteral("target.example"), 2222, store);
    EXPECT_FALSE(delegate.check(key));
    EXPECT_TRUE(store->pinnedFingerprint(QStringLiteral("target.example"), 2222));
    store.reset();
    const auto rejected = delegate.check(key);
    ASSERT_TRUE(rejected);
    EXPECT_EQ(rejected->kind(), SSHError::Kind::hostKeyRejected);
}

// `delivered`, where given, turns true once the value went on to whoever waited for it.
QCoro::Task<int> valueAfter(int ms, int value, bool *delivered = nullptr)
{
    Completion<int> done;
    QTimer::singleShot(ms, [done, value, delivered]() mutable {
        done.set(value);
        if (delivered)
            *delivered = true;
    });
    co_return co_await done;
}

QCoro::Task<int> failureAfter(int ms)
{
    Completion<int> done;
    QTimer::singleShot(ms, [done]() mutable { done.fail(SSHError::notConnected()); });
    co_return co_await done;
}

TEST(ChannelOpenTimeoutTest, ValueErrorOrTimeOutWhicheverComesFirst)
{
    EXPECT_EQ(Spin::await(SSHConnection::withChannelOpenTimeout(5.0, valueAfter(10, 7))), 7);
    try {
        Spin::await(SSHConnection::withChannelOpenTimeout(5.0, failureAfter(10)));
        ADD_FAILURE() << "the failure was lost";
    } catch (const SSHError &error) {
        EXPECT_EQ(error, SSHError::notConnected());
    }
    bool delivered = false;
    try {
        Spin::await(SSHConnection::withChannelOpenTimeout(0.05, valueAfter(500, 7, &delivered)));
        ADD_FAILURE() << "no time-out";
    } catch (const SSHError &error) {
        EXPECT_EQ(error, SSHError::channelOpenTimedOut());
    }
    // The abandoned operation finishing later changes nothing.
    EXPECT_TRUE(Spin::until([&] { return delivered; }, 5000));
}

} // namespace

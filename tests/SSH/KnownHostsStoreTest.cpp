#include "SSH/KnownHostsStore.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kKeyA = QStringLiteral("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOkJ0VMQXsqYHF9zKUkDMaCz3h2UKVhxDaxrREEbO+hx");
const QString kKeyB = QStringLiteral("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIKv0pALJM2MB5Fr3wYnM1hOhXLUpSCXjG+XBNSmHLZ9d");

class KnownHostsStoreTest : public testing::Test {
protected:
    QString path() const { return m_dir.filePath(QStringLiteral("known_hosts.json")); }
    void writeFile(const QByteArray &bytes) const
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QByteArray readFile() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QJsonObject fileObject() const { return QJsonDocument::fromJson(readFile()).object(); }

    QTemporaryDir m_dir;
};

TEST_F(KnownHostsStoreTest, PinsOnFirstUseAndRefusesAnotherKey)
{
    KnownHostsStore store(path());
    EXPECT_FALSE(store.verify(QStringLiteral("192.0.2.7"), 22, kKeyA));
    EXPECT_EQ(fileObject().value(QStringLiteral("192.0.2.7:22")).toString(), kKeyA);

    const QByteArray before = readFile();
    EXPECT_FALSE(store.verify(QStringLiteral("192.0.2.7"), 22, kKeyA));

    const auto refusal = store.verify(QStringLiteral("192.0.2.7"), 22, kKeyB);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->kind(), SSHError::Kind::hostKeyChanged);
    EXPECT_EQ(refusal->host(), QStringLiteral("192.0.2.7:22"));
    EXPECT_EQ(refusal->pinned(), KnownHostsStore::fingerprint(kKeyA));
    EXPECT_EQ(refusal->presented(), KnownHostsStore::fingerprint(kKeyB));
    EXPECT_TRUE(refusal->description().startsWith(QStringLiteral("⚠️ HOST-KEY VON 192.0.2.7:22 HAT SICH GEÄNDERT")));
    EXPECT_EQ(readFile(), before);

    // The key of an entry is the text given: another name or port is pinned on its own.
    EXPECT_FALSE(store.verify(QStringLiteral("localhost"), 22, kKeyB));
    EXPECT_FALSE(store.verify(QStringLiteral("::1"), 2222, kKeyB));
    EXPECT_TRUE(fileObject().contains(QStringLiteral("::1:2222")));

    // A new store reads what the first one wrote.
    KnownHostsStore reloaded(path());
    EXPECT_EQ(reloaded.pinnedFingerprint(QStringLiteral("192.0.2.7"), 22), KnownHostsStore::fingerprint(kKeyA));
    EXPECT_TRUE(reloaded.verify(QStringLiteral("192.0.2.7"), 22, kKeyB));
}

TEST_F(KnownHostsStoreTest, ForgetLetsTheNextKeyBePinned)
{
    KnownHostsStore store(path());
    ASSERT_FALSE(store.verify(QStringLiteral("h"), 22, kKeyA));
    store.forget(QStringLiteral("h"), 22);
    EXPECT_FALSE(store.pinnedFingerprint(QStringLiteral("h"), 22));
    EXPECT_FALSE(store.verify(QStringLiteral("h"), 22, kKeyB));
    EXPECT_EQ(store.pinnedFingerprint(QStringLiteral("h"), 22), KnownHostsStore::fingerprint(kKeyB));

    // Forgetting an unknown host rewrites the file with the same content.
    const QJsonObject before = fileObject();
    store.forget(QStringLiteral("unknown"), 1);
    EXPECT_EQ(fileObject(), before);
}

TEST_F(KnownHostsStoreTest, LegacyListAndEmptyValuesArePinnedAfresh)
{
    writeFile(R"(["a:22","a:22","b:2222"])");
    KnownHostsStore store(path());
    EXPECT_FALSE(store.pinnedFingerprint(QStringLiteral("a"), 22));
    EXPECT_FALSE(store.verify(QStringLiteral("a"), 22, kKeyA));
    const QJsonObject object = fileObject();
    EXPECT_EQ(object.size(), 2);
    EXPECT_EQ(object.value(QStringLiteral("a:22")).toString(), kKeyA);
    EXPECT_EQ(object.value(QStringLiteral("b:2222")).toString(), QString());

    writeFile(R"({"c:22":""})");
    KnownHostsStore withEmpty(path());
    EXPECT_FALSE(withEmpty.pinnedFingerprint(QStringLiteral("c"), 22));
    EXPECT_FALSE(withEmpty.verify(QStringLiteral("c"), 22, kKeyB));
}

TEST_F(KnownHostsStoreTest, UnreadableFileIsNeverOverwritten)
{
    writeFile("{not json");
    KnownHostsStore store(path());
    EXPECT_FALSE(store.verify(QStringLiteral("h"), 22, kKeyA));
    // Pinned in memory for this run only.
    EXPECT_TRUE(store.verify(QStringLiteral("h"), 22, kKeyB));
    store.forget(QStringLiteral("x"), 1);
    EXPECT_EQ(readFile(), QByteArray("{not json"));
}

TEST(KnownHostsFingerprintTest, MatchesOpenSSHAndRejectsBrokenText)
{
    const QByteArray blob = QByteArray::fromBase64(kKeyA.section(QLatin1Char(' '), 1).toLatin1());
    QByteArray expected = QCryptographicHash::hash(blob, QCryptographicHash::Sha256).toBase64();
    expected.replace('=', "");
    EXPECT_EQ(KnownHostsStore::fingerprint(kKeyA), QStringLiteral("SHA256:") + QString::fromLatin1(expected));
    EXPECT_EQ(KnownHostsStore::fingerprint(kKeyA).size(), 7 + 43);
    for (const QString &broken : {QStringLiteral(""), QStringLiteral("ssh-ed25519"), QStringLiteral("nospace"),
                                  QStringLiteral("ssh-ed25519 not*base64"), QStringLiteral("ssh-ed25519 AAAAC3N")})
        EXPECT_EQ(KnownHostsStore::fingerprint(broken), QStringLiteral("—")) << broken.toStdString();
}

} // namespace

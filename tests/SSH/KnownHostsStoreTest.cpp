#include "SSH/KnownHostsStore.h"

#include "fixtures/WithoutFileRights.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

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

// While the file cannot be read or is no list of pins at all, nothing vouches for any key: every
// key is refused with the reason, the user is told once, and the file is left as it is. Once the
// file is mended or gone, the next check reads it again.
TEST_F(KnownHostsStoreTest, UnreadableFileRefusesEveryKeyUntilMended)
{
    const struct {
        const char *name;
        std::function<void()> damage;
        QString reason;
    } cases[] = {
        {"not JSON", [this] { writeFile("{not json"); }, QStringLiteral("kein gültiges JSON")},
        {"no list of pins", [this] { writeFile("42"); }, QStringLiteral("unerwarteter Inhalt")},
        // Cannot be opened at all (root reads any file, so a folder stands in for a denied one).
        {"unreadable", [this] { QDir(m_dir.path()).mkdir(QStringLiteral("known_hosts.json")); }, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        const QFileInfo before(path());
        const QByteArray bytes = readFile();
        KnownHostsStore store(path());
        const std::optional<QString> notice = store.takeNotice();
        ASSERT_TRUE(notice);
        EXPECT_TRUE(notice->startsWith(QStringLiteral("Die Liste der bekannten Host-Keys „%1“ kann nicht gelesen "
                                                      "werden (").arg(path())))
            << notice->toStdString();
        EXPECT_TRUE(notice->contains(c.reason)) << notice->toStdString();
        EXPECT_TRUE(notice->contains(QStringLiteral("Zum Zurücksetzen die Datei lesbar machen oder löschen")));

        for (const QString &key : {kKeyA, kKeyB}) {
            const auto refusal = store.verify(QStringLiteral("h"), 22, key);
            ASSERT_TRUE(refusal);
            EXPECT_EQ(refusal->kind(), SSHError::Kind::hostKeyRejected);
            EXPECT_EQ(refusal->description(), QStringLiteral("Host-Key abgelehnt. ") + *notice);
        }
        EXPECT_FALSE(store.pinnedFingerprint(QStringLiteral("h"), 22));
        store.forget(QStringLiteral("x"), 1);
        // Told once only, and the file is never written over.
        EXPECT_FALSE(store.takeNotice());
        EXPECT_EQ(QFileInfo(path()).isDir(), before.isDir());
        EXPECT_EQ(readFile(), bytes);

        // Mended by the user: the next check reads the file again and pins as usual.
        if (before.isDir())
            QDir(path()).removeRecursively();
        else
            writeFile("{}");
        EXPECT_FALSE(store.verify(QStringLiteral("h"), 22, kKeyA));
        EXPECT_EQ(fileObject().value(QStringLiteral("h:22")).toString(), kKeyA);
        EXPECT_TRUE(store.verify(QStringLiteral("h"), 22, kKeyB));
        QFile::remove(path());
    }
}

// A folder that cannot be read hides the pins: nothing is pinned as new while it stays closed (a
// changed key would pass as a first one), and once it opens the pins hold as before.
TEST_F(KnownHostsStoreTest, PinsBehindAFolderThatCannotBeReadAreNeverReplaced)
{
    {
        KnownHostsStore store(path());
        ASSERT_FALSE(store.verify(QStringLiteral("h"), 22, kKeyA));
    }
    const QByteArray pinned = readFile();
    ASSERT_TRUE(QFile::setPermissions(m_dir.path(), {}));
    {
        WithoutFileRights rights;
        if (!rights.unavailableReason().isEmpty())
            GTEST_SKIP() << rights.unavailableReason().toStdString();
        KnownHostsStore store(path());
        const std::optional<QString> notice = store.takeNotice();
        ASSERT_TRUE(notice);
        EXPECT_TRUE(notice->contains(QStringLiteral("kann nicht gelesen werden"))) << notice->toStdString();
        for (const QString &host : {QStringLiteral("h"), QStringLiteral("neu")}) {
            const auto refusal = store.verify(host, 22, kKeyB);
            ASSERT_TRUE(refusal) << host.toStdString();
            EXPECT_EQ(refusal->kind(), SSHError::Kind::hostKeyRejected);
        }

        // Opened again while the program runs: the stored pin holds against another key.
        ASSERT_TRUE(QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const auto changed = store.verify(QStringLiteral("h"), 22, kKeyB);
        ASSERT_TRUE(changed);
        EXPECT_EQ(changed->kind(), SSHError::Kind::hostKeyChanged);
        EXPECT_FALSE(store.verify(QStringLiteral("h"), 22, kKeyA));
    }
    EXPECT_EQ(readFile(), pinned);
}

// One bad entry does not cost the others: the damaged file is set aside under a dated name, the good
// pins are written afresh, and a host whose pin was damaged is refused until the user resets it.
TEST_F(KnownHostsStoreTest, DamagedEntriesAreSetAsideAndTheRestKept)
{
    const QByteArray damaged =
        QStringLiteral(R"({"good:22":"%1","bad:22":5,"fresh:22":"","odd:22":{"k":[]}})").arg(kKeyA).toUtf8();
    writeFile(damaged);
    KnownHostsStore store(path());

    const QStringList aside = QDir(m_dir.path()).entryList({QStringLiteral("known_hosts.defekt-*.json")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^known_hosts\.defekt-\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}\.json$)"))
                    .match(aside.first())
                    .hasMatch())
        << aside.first().toStdString();
    QFile kept(m_dir.filePath(aside.first()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), damaged);

    const std::optional<QString> notice = store.takeNotice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(*notice, QStringLiteral("Die Liste der bekannten Host-Keys enthielt 2 beschädigte Einträge. Die übrigen "
                                      "Host-Keys gelten weiter; die alte Datei liegt jetzt als „%1“ daneben. Ein "
                                      "Server mit beschädigtem Eintrag wird abgelehnt, bis sein Host-Key im Profil "
                                      "zurückgesetzt wird.")
                           .arg(m_dir.filePath(aside.first())));
    EXPECT_FALSE(store.takeNotice());

    // The good pin holds, the empty one pins afresh, the damaged ones vouch for no key.
    EXPECT_FALSE(store.verify(QStringLiteral("good"), 22, kKeyA));
    EXPECT_EQ(store.verify(QStringLiteral("good"), 22, kKeyB)->kind(), SSHError::Kind::hostKeyChanged);
    EXPECT_FALSE(store.verify(QStringLiteral("fresh"), 22, kKeyB));
    const auto refusal = store.verify(QStringLiteral("bad"), 22, kKeyA);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->description(), QStringLiteral("Host-Key abgelehnt. Der gespeicherte Host-Key für bad:22 ist "
                                                     "beschädigt. Falls der Server unverändert ist: Profil → Host-Key "
                                                     "zurücksetzen."));
    // The profiles window offers the reset for it.
    EXPECT_EQ(store.pinnedFingerprint(QStringLiteral("bad"), 22), QStringLiteral("—"));
    store.forget(QStringLiteral("bad"), 22);
    EXPECT_FALSE(store.verify(QStringLiteral("bad"), 22, kKeyB));

    // The new file holds every entry in the written form, so the next run sees the same pins.
    const QJsonObject object = fileObject();
    EXPECT_EQ(object.value(QStringLiteral("good:22")).toString(), kKeyA);
    EXPECT_EQ(object.value(QStringLiteral("bad:22")).toString(), kKeyB);
    EXPECT_EQ(object.value(QStringLiteral("fresh:22")).toString(), kKeyB);
    EXPECT_TRUE(object.value(QStringLiteral("odd:22")).isString());
    KnownHostsStore reloaded(path());
    EXPECT_FALSE(reloaded.takeNotice());
    EXPECT_TRUE(reloaded.verify(QStringLiteral("odd"), 22, kKeyA));
    EXPECT_EQ(QDir(m_dir.path()).entryList({QStringLiteral("known_hosts.defekt-*")}, QDir::Files).size(), 1);

    // The older list form: the names that are names are kept.
    QFile::remove(path());
    writeFile(R"(["a:22",7])");
    KnownHostsStore legacy(path());
    EXPECT_TRUE(legacy.takeNotice());
    EXPECT_FALSE(legacy.verify(QStringLiteral("a"), 22, kKeyA));
    EXPECT_EQ(fileObject().keys(), QStringList{QStringLiteral("a:22")});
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

/*
 * Changes a list of SSH profiles through HostStore, reads back what lands in hosts.json, and turns
 * single profiles into login credentials. The store tests compare the bytes on disk with a list
 * encoded anew, while counters in the two hooks and a signal spy tell a plain save from a real
 * change. The credential tests run on top of a keyring: they store items under the account names a
 * profile yields and look at what credentialsAsync makes of them. A test that deletes hosts.json
 * by hand calls StoreFile::waitForWrites first, because a write still under way could bring the
 * file back.
 */
#include "Hosts/HostStore.h"
#include "SSH/SSHKeyManager.h"
#include "Services/KeychainService.h"
#include "Services/StoreCoding.h"
#include "Services/StoreFile.h"

#include "fixtures/KeyringItems.h"
#include "fixtures/SessionBus.h"
#include "fixtures/Spin.h"
#include "fixtures/StoreTestSupport.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gmock/gmock.h>

namespace {

// Leaves the id as SSHHost sets it. The tests rely on two calls giving different ids, for instance
// when update must not find the profile it is handed.
SSHHost profile(const QString &name, const QString &host = QStringLiteral("h"),
                const QString &user = QStringLiteral("u"))
{
    SSHHost h;
    h.name = name;
    h.host = host;
    h.username = user;
    return h;
}

struct DisplayNameCase {
    QString name, username, host, expected;
};

// GoogleTest finds this by argument-dependent lookup and shows the name instead of the raw bytes
// of the struct.
void PrintTo(const DisplayNameCase &c, std::ostream *os) { *os << printable(c.name); }

class DisplayNameTest : public testing::TestWithParam<DisplayNameCase> {};

TEST_P(DisplayNameTest, FallsBackToUserAtHost)
{
    // The name wins once it is trimmed and not empty; a name of three blanks trims to nothing, so
    // user root and host a give "root@a".
    SSHHost h;
    h.name = GetParam().name;
    h.username = GetParam().username;
    h.host = GetParam().host;
    EXPECT_EQ(h.displayName(), GetParam().expected);
}

// With all three empty, the words "user" and "host" stand in for the missing parts. The no-break
// space of the last case counts as white space and trims away, whereas the user " " is not empty
// and stays in front of the @.
INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayNameTest,
    testing::Values(DisplayNameCase{"  Prod\t", "root", "a", "Prod"}, DisplayNameCase{"   ", "root", "a", "root@a"},
                    DisplayNameCase{"", "", "", "user@host"},
                    // Only the name is trimmed; user and host are tested for emptiness only.
                    DisplayNameCase{"\u00A0", " ", "h ", " @h "}));

// Both getters trim first and test for emptiness afterwards, so a value of blanks counts as unset.
TEST(SSHHostTest, DerivedSessionValues)
{
    SSHHost h;
    EXPECT_EQ(h.effectiveTerminalType(), QStringLiteral("xterm-256color"));
    h.terminalType = QStringLiteral("   ");
    EXPECT_EQ(h.effectiveTerminalType(), QStringLiteral("xterm-256color"));
    h.terminalType = QStringLiteral(" vt100\t");
    EXPECT_EQ(h.effectiveTerminalType(), QStringLiteral("vt100"));

    // An unset command and one that is only a line end both give nullopt, so a caller need not
    // tell an empty command from none.
    EXPECT_EQ(h.customStartupCommand(), std::nullopt);
    h.startupCommand = QStringLiteral("\n");
    EXPECT_EQ(h.customStartupCommand(), std::nullopt);
    h.startupCommand = QStringLiteral("  htop\n");
    EXPECT_EQ(h.customStartupCommand(), QStringLiteral("htop"));
}

class HostStoreTest : public StoreTest {
protected:
    // Calls counted per hook, so that a test can notice when only one of the two runs.
    struct Hooks {
        int changed = 0;
        int sync = 0;
    };
    // The lambdas keep a reference to hooks, so it has to live as long as the store may still call
    // them.
    void install(HostStore &store, Hooks &hooks)
    {
        store.onHostsChanged = [&] { ++hooks.changed; };
        store.onHostsChangedSync = [&] { ++hooks.sync; };
    }
};

TEST_F(HostStoreTest, ChangesSaveAndCallBothHooksButOnlyRealChangesNotify)
{
    HostStore store;
    Hooks hooks;
    install(store, hooks);
    // The signal is counted apart from the hooks because it follows a stricter rule: it stays
    // silent when the list is equal to the one before.
    QSignalSpy notified(&store, &HostStore::hostsChanged);

    const SSHHost a = profile(QStringLiteral("a"));
    store.add(a);
    store.add(a); // the same id twice is kept twice
    EXPECT_EQ(store.hosts().size(), 2);

    // Assigning the current list again still saves and calls the hooks, without notifying.
    StoreFile::waitForWrites();
    // With the file gone, finding it again proves that the next call wrote it and that it is not
    // left over from add.
    QFile::remove(path(QStringLiteral("hosts.json")));
    store.setHosts(store.hosts());
    EXPECT_TRUE(readFile(QStringLiteral("hosts.json")).has_value());
    // Two adds and the repeated assignment make three hook calls; the signal stays at the two
    // adds.
    EXPECT_EQ(hooks.changed, 3);
    EXPECT_EQ(hooks.sync, 3);
    EXPECT_EQ(notified.size(), 2);

    // update touches the first match only.
    SSHHost renamed = a;
    // The copy keeps the id of a, which both stored entries share, so this update has two
    // candidates.
    renamed.name = QStringLiteral("b");
    store.update(renamed);
    EXPECT_EQ(store.hosts().at(0).name, QStringLiteral("b"));
    EXPECT_EQ(store.hosts().at(1).name, QStringLiteral("a"));

    // update of an unknown id does nothing at all: no file, no hooks.
    StoreFile::waitForWrites();
    QFile::remove(path(QStringLiteral("hosts.json")));
    store.update(profile(QStringLiteral("fremd")));
    EXPECT_FALSE(readFile(QStringLiteral("hosts.json")).has_value());
    // Three calls from before plus the one update that found its profile; the unknown one adds
    // nothing.
    EXPECT_EQ(hooks.changed, 4);

    // delete removes every profile with the id.
    store.remove(a);
    EXPECT_TRUE(store.hosts().isEmpty());
    EXPECT_EQ(hooks.changed, 5);
    EXPECT_EQ(hooks.sync, 5);
    // An emptied list is saved as an empty array; the file is not removed.
    EXPECT_EQ(readFile(QStringLiteral("hosts.json")), QByteArray("[]"));
}

// What a save of `hosts` holds, encoded from scratch.
QByteArray encoded(const QList<SSHHost> &hosts)
{
    // Independent of what a store has encoded before, so a stale or misplaced piece in a saved
    // file shows up as a difference in bytes.
    return StoreCoding::encodeArray<SSHHost>(hosts, [](const SSHHost &h) { return h.toJson(); }).value();
}

// Names and addresses carry the index, so profiles that are swapped or left out change the encoded
// bytes.
QList<SSHHost> numbered(int count)
{
    QList<SSHHost> hosts;
    for (int i = 0; i < count; ++i)
        hosts.append(profile(QStringLiteral("p%1").arg(i), QStringLiteral("10.0.%1.1").arg(i)));
    return hosts;
}

// Walks through changes at the start, middle and end of the list. After each step the file must
// equal a full encoding, whatever part of the earlier one the store reuses.
TEST_F(HostStoreTest, EachKindOfChangeSavesTheWholeListAsEncodedAnew)
{
    HostStore store;
    QList<SSHHost> hosts = numbered(6);
    // A missing file reads as empty bytes, which cannot equal an encoded list, since even an empty
    // list is "[]".
    const auto saved = [&] { return readFile(QStringLiteral("hosts.json")).value_or(QByteArray()); };
    store.setHosts(hosts);
    EXPECT_EQ(saved(), encoded(store.hosts()));

    // A run in the middle replaced by a longer one, then by one of the same length.
    hosts[2].name = QStringLiteral("neu");
    // One changed profile at index 2 and a new one at 3 take the place of one old profile: the
    // list grows from 6 to 7 while both ends stay as they were.
    hosts.insert(3, profile(QStringLiteral("x")));
    store.setHosts(hosts);
    EXPECT_EQ(saved(), encoded(store.hosts()));
    // Index 4 now holds p3, moved up by the insertion; only its port differs, so the length stays
    // 7.
    hosts[4].port = 2222;
    store.setHosts(hosts);
    EXPECT_EQ(saved(), encoded(store.hosts()));

    SSHHost changed = hosts[5];
    changed.username = QStringLiteral("root");
    store.update(changed);
    EXPECT_EQ(saved(), encoded(store.hosts()));
    // Removing the first profile shifts the rest down by one before z is added at the end.
    store.remove(hosts[0]);
    store.add(profile(QStringLiteral("z")));
    EXPECT_EQ(saved(), encoded(store.hosts()));
    // Keeps three of seven profiles from the middle, so the list loses entries at both ends in one
    // call.
    store.setHosts(store.hosts().mid(2, 3));
    EXPECT_EQ(saved(), encoded(store.hosts()));
    // A second store reads the file from disk, which shows that the saved bytes also load back
    // into the same list.
    EXPECT_EQ(HostStore().hosts(), store.hosts());
}

TEST_F(HostStoreTest, ManyProfilesAreWrittenOnceEncodedBetweenEventsOrWhenTheStoreGoes)
{
    // Three times encodedPerStep is enough that setHosts returns with hosts.json still unwritten.
    const QList<SSHHost> many = numbered(3 * HostStore::encodedPerStep);
    {
        // The inner block destroys this store before the next one is created, so the second store
        // starts from the file the first one left.
        HostStore store;
        store.setHosts(many);
        // Encoded a step at a time while the event loop runs, then written whole.
        EXPECT_FALSE(readFile(QStringLiteral("hosts.json")).has_value());
        // The write depends on events being handled, so the test has to let them run here; a plain
        // read would still find no file.
        ASSERT_TRUE(Spin::until([] { return readFile(QStringLiteral("hosts.json")).has_value(); }));
        EXPECT_EQ(readFile(QStringLiteral("hosts.json")), encoded(many));
        // Once encoded, a change of one profile is written at once.
        store.remove(many[1]);
        EXPECT_EQ(readFile(QStringLiteral("hosts.json")), encoded(store.hosts()));
    }
    {
        // Read at start and changed before any event ran: nothing is encoded yet, so the save
        // waits, and the store writes it as it goes.
        HostStore store;
        // The file lacks many[1] at this point, so the assignment is a real change and the
        // comparison below can tell the old content from the new.
        store.setHosts(many);
        EXPECT_NE(readFile(QStringLiteral("hosts.json")), encoded(many));
    }
    // No events ran between the assignment and the end of the block, so it was the store's
    // destruction that completed the save.
    EXPECT_EQ(readFile(QStringLiteral("hosts.json")), encoded(many));
}

TEST_F(HostStoreTest, NullOptionalsAndUnknownKeysLoadAndDisappearOnSave)
{
    // The input differs from the saved form in four ways: a lower-case id, a port written as 22.0,
    // a null optional and an unknown key.
    writeFile(QStringLiteral("hosts.json"),
              R"([{"id":"6f1c3b0a-2d4e-4f8a-9b1c-0d2e3f4a5b6c","name":"n","host":"h","port":22.0,"username":"u",)"
              R"("authKind":"password","useTmux":null,"farbe":"rot"}])");
    HostStore store;
    ASSERT_EQ(store.hosts().size(), 1);
    EXPECT_EQ(store.hosts().at(0).useTmux, std::nullopt);
    EXPECT_EQ(store.hosts().at(0).authKind, AuthKind::password);
    // Assigning the same list is enough to force a save, which rewrites the file in the store's
    // own form.
    store.setHosts(store.hosts());
    // The id comes back in upper case and the port as the integer 22; useTmux is left out, not
    // written as null.
    EXPECT_EQ(readFile(QStringLiteral("hosts.json")),
              QByteArray(R"([{"id":"6F1C3B0A-2D4E-4F8A-9B1C-0D2E3F4A5B6C","name":"n","host":"h","port":22,)"
                         R"("username":"u","authKind":"password"}])"));
}

TEST_F(HostStoreTest, ProxyCredentialsResolveOneHopOnly)
{
    HostStore store;
    SSHHost bastion = profile(QStringLiteral("bastion"), QStringLiteral("jump.example"));
    bastion.authKind = AuthKind::password;
    SSHHost outer = profile(QStringLiteral("outer"), QStringLiteral("outer.example"));
    // The jump host has a jump host of its own. Resolving target must still give the credentials
    // of bastion itself and not follow the chain to outer.
    bastion.proxyJumpHostID = outer.id;
    SSHHost target = profile(QStringLiteral("target"));
    target.proxyJumpHostID = bastion.id;
    SSHHost self = profile(QStringLiteral("self"));
    self.proxyJumpHostID = self.id;
    SSHHost orphan = profile(QStringLiteral("orphan"));
    // A fresh id that belongs to no profile in the list, as when the jump host has been deleted.
    orphan.proxyJumpHostID = QUuid::createUuid();
    store.setHosts({outer, bastion, target, self, orphan});

    // No keyring runs here: a password profile yields the empty password.
    const auto jump = Spin::await(store.proxyCredentialsAsync(target));
    ASSERT_TRUE(jump.has_value());
    EXPECT_EQ(jump->host, QStringLiteral("jump.example"));
    EXPECT_EQ(jump->auth, SSHAuthMethod::password(QString()));
    // A profile that names itself, one whose jump host is unknown and one without a jump host give
    // the same answer: no proxy.
    EXPECT_EQ(Spin::await(store.proxyCredentialsAsync(self)), std::nullopt);
    EXPECT_EQ(Spin::await(store.proxyCredentialsAsync(orphan)), std::nullopt);
    EXPECT_EQ(Spin::await(store.proxyCredentialsAsync(outer)), std::nullopt);
}

TEST_F(HostStoreTest, PortBeyondIntDoesNotWrapIntoAValidPort)
{
    SSHHost h = profile(QStringLiteral("p"));
    h.authKind = AuthKind::password;
    // Cut down to 32 bits this would become 22 and look like a normal SSH port. The value is held
    // at the largest int instead, so it stays recognisably out of range.
    h.port = 4294967318; // 2^32 + 22
    EXPECT_EQ(Spin::await(HostStore::credentialsAsync(h)).port, std::numeric_limits<int>::max());
    h.port = -1;
    // A negative port fits into an int and is passed on unchanged.
    EXPECT_EQ(Spin::await(HostStore::credentialsAsync(h)).port, -1);
}

// Credentials for each kind of login, against a real Secret Service.
class HostCredentialsTest : public WithKeyring<HostStoreTest> {
protected:
    // A fresh OpenSSH Ed25519 key file, protected by `passphrase` when it is not empty.
    QString makeKeyFile(const QString &passphrase)
    {
        // A new number for each file keeps the name free; ssh-keygen asks before it overwrites an
        // existing file, and nobody would answer here.
        const QString file = m_keys.filePath(QStringLiteral("id_%1").arg(++m_keyCount));
        QProcess keygen;
        // An empty argument after -N asks for a key without a passphrase, so both kinds of key
        // come from the same call.
        keygen.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                                                     QStringLiteral("-N"), passphrase, QStringLiteral("-f"), file});
        EXPECT_TRUE(keygen.waitForFinished(10000));
        EXPECT_EQ(keygen.exitCode(), 0) << keygen.readAllStandardError().toStdString();
        return file;
    }

    // Error has to be named by the caller. An exception of another type is not caught here and
    // fails the test, and a call that throws nothing returns a text that matches none of the
    // expected messages.
    template <typename Error>
    static QString failure(const std::function<void()> &call)
    {
        try {
            call();
        } catch (const Error &error) {
            return error.description();
        }
        return QStringLiteral("(kein Fehler)");
    }

    // Removed together with its keys when the fixture of the test is destroyed.
    QTemporaryDir m_keys;
    int m_keyCount = 0;
};

TEST_F(HostCredentialsTest, ManagedKeyIsCreatedOnceAndKeptInTheKeyring)
{
    HostStore store;
    SSHHost h = profile(QStringLiteral("m"), QStringLiteral("server"), QStringLiteral("ana"));
    h.port = 2200;
    // The first request finds no managed key in the keyring and creates one.
    const SSHCredentials first = Spin::await(HostStore::credentialsAsync(h));
    EXPECT_EQ(first.host, QStringLiteral("server"));
    EXPECT_EQ(first.port, 2200);
    EXPECT_EQ(first.username, QStringLiteral("ana"));
    // The pointer leads into first, which therefore has to stay alive until the last use of seed.
    const auto *seed = std::get_if<SSHAuthMethod::Ed25519Raw>(&first.auth.value);
    ASSERT_NE(seed, nullptr);
    EXPECT_EQ(seed->seed.size(), 32);
    EXPECT_EQ(Spin::await(SSHKeyManager::loadSecret(QString::fromLatin1(SSHKeyManager::managedKeyAccount))),
              seed->seed);
    // Equal credentials, seed included, show that the second request read the stored key and did
    // not make another.
    EXPECT_EQ(Spin::await(HostStore::credentialsAsync(h)), first);
}

TEST_F(HostCredentialsTest, PasswordComesFromTheProfilesItemAndDeleteBlanksIt)
{
    HostStore store;
    SSHHost h = profile(QStringLiteral("p"));
    h.authKind = AuthKind::password;
    store.add(h);
    // Without an item the login gets an empty password and no error is raised.
    EXPECT_EQ(Spin::await(HostStore::credentialsAsync(h)).auth, SSHAuthMethod::password(QString()));

    ASSERT_TRUE(KeyringItems::storeSSH(QStringLiteral("geheim ü").toUtf8(), h.passwordAccount()));
    EXPECT_EQ(Spin::await(HostStore::credentialsAsync(h)).auth, SSHAuthMethod::password(QStringLiteral("geheim ü")));
    // These two bytes are not valid UTF-8, so the password reads as empty, not as a text with
    // replacement characters.
    ASSERT_TRUE(KeyringItems::storeSSH(QByteArray("\xff\xfe", 2), h.passwordAccount()));
    EXPECT_EQ(Spin::await(HostStore::credentialsAsync(h)).auth, SSHAuthMethod::password(QString()));

    ASSERT_TRUE(KeyringItems::storeSSH(QByteArray("pw"), h.passwordAccount()));
    ASSERT_TRUE(KeyringItems::storeSSH(QByteArray("env"), h.environmentAccount()));
    store.remove(h);
    // The item still exists but holds nothing; a missing item would give no value at all and fail
    // this comparison.
    EXPECT_EQ(Spin::await(SSHKeyManager::loadSecret(h.passwordAccount())), QByteArray());
    // Only the password is blanked; the environment item of the removed profile keeps its content.
    EXPECT_EQ(Spin::await(SSHKeyManager::loadSecret(h.environmentAccount())), QByteArray("env"));

    // Deleting a profile that is not saved still blanks its password.
    SSHHost unsaved = profile(QStringLiteral("x"));
    ASSERT_TRUE(KeyringItems::storeSSH(QByteArray("pw"), unsaved.passwordAccount()));
    store.remove(unsaved);
    EXPECT_EQ(Spin::await(SSHKeyManager::loadSecret(unsaved.passwordAccount())), QByteArray());

    // Nothing of it reached the file.
    EXPECT_THAT(readFile(QStringLiteral("hosts.json"))->toStdString(), testing::Not(testing::HasSubstr("geheim")));
}

TEST_F(HostCredentialsTest, ImportedKeyReadsTheFileAndItsStoredPassphrase)
{
    HostStore store;
    SSHHost h = profile(QStringLiteral("k"));
    h.authKind = AuthKind::importedKey;
    // No path is set yet, which is reported as an ImportError; a path that cannot be read gives a
    // KeyFileError below.
    EXPECT_EQ(failure<ImportError>([&] { Spin::await(HostStore::credentialsAsync(h)); }),
              QStringLiteral("Schlüsseldatei konnte nicht gelesen werden."));

    h.importedKeyPath = m_keys.filePath(QStringLiteral("fehlt"));
    EXPECT_THAT(failure<KeyFileError>([&] { Spin::await(HostStore::credentialsAsync(h)); }).toStdString(),
                testing::HasSubstr("fehlt"));
    // A directory exists but cannot be read as a key file, so this takes a different failure than
    // the missing path above.
    h.importedKeyPath = m_keys.path();
    EXPECT_THAT(failure<KeyFileError>([&] { Spin::await(HostStore::credentialsAsync(h)); }).toStdString(),
                testing::HasSubstr("nicht gelesen"));

    h.importedKeyPath = makeKeyFile(QString());
    const SSHCredentials plainKey = Spin::await(HostStore::credentialsAsync(h));
    const auto *plain = std::get_if<SSHAuthMethod::PrivateKey>(&plainKey.auth.value);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->key.kind, SSHPrivateKey::Kind::Ed25519);

    h.importedKeyPath = makeKeyFile(QStringLiteral("Passwort"));
    // The key is encrypted and no passphrase is stored yet, so the order matters: the item must be
    // added only after this check.
    EXPECT_EQ(failure<ImportError>([&] { Spin::await(HostStore::credentialsAsync(h)); }),
              ImportError(ImportError::Kind::encryptedUnsupported).description());
    ASSERT_TRUE(KeyringItems::storeSSH(QByteArray("Passwort"), h.keyPassphraseAccount()));
    const SSHCredentials decryptedKey = Spin::await(HostStore::credentialsAsync(h));
    const auto *decrypted = std::get_if<SSHAuthMethod::PrivateKey>(&decryptedKey.auth.value);
    ASSERT_NE(decrypted, nullptr);
    // 32 bytes is the length of an Ed25519 seed, so the passphrase opened the key.
    EXPECT_EQ(decrypted->key.secret.size(), 32);
}

TEST_F(HostCredentialsTest, PairedKeyNeedsItsItem)
{
    HostStore store;
    SSHHost h = profile(QStringLiteral("phone"));
    h.authKind = AuthKind::pairedKey;
    // A missing item is an error here, unlike a missing password, and no new key is made as for a
    // managed one.
    EXPECT_EQ(failure<ImportError>([&] { Spin::await(HostStore::credentialsAsync(h)); }),
              QStringLiteral("Schlüsseldatei konnte nicht gelesen werden."));
    const QByteArray seed(32, '\x07');
    ASSERT_TRUE(KeyringItems::storeSSH(seed, h.pairedKeyAccount()));
    EXPECT_EQ(Spin::await(HostStore::credentialsAsync(h)).auth, SSHAuthMethod::ed25519Raw(seed));
}

} // namespace

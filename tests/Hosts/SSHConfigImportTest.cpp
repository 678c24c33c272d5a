/*
 * Turns OpenSSH client configuration text into profiles and merges them into a HostStore. The
 * table tests hand text, home directory and login name straight to the parser, so their results do
 * not depend on the machine. The import tests write a real config file below the test home and go
 * through HostStore, which adds only connections it does not have yet. They also check that one
 * import makes one save and one notice.
 */
#include "Hosts/SSHConfigImport.h"
#include "Hosts/HostStore.h"

#include "fixtures/Spin.h"
#include "fixtures/StoreTestSupport.h"
#include "fixtures/TestEnvironment.h"

#include <QDir>

namespace {

// A parsed profile reduced to what the import sets; "@login" stands for the current user.
struct Expected {
    QString name, host, username;
    // Wide enough for the values the parser lets through unchecked, such as -1 and 70000.
    qint64 port;
    std::optional<QString> keyPath; // set: importedKey; absent: managedKey
};

struct ConfigCase {
    std::string title;
    QString text;
    QList<Expected> profiles;
};

// Handed to the parser as the home directory, so that "~/.ssh/id_web" becomes
// "/home/ana/.ssh/id_web" on whatever machine the test runs.
const QString kHome = QStringLiteral("/home/ana");

// One entry per rule of the parser. A Host line opens a block, each plain alias on it becomes a
// profile with the settings of that block, and an alias without HostName uses its own name as the
// host.
QList<ConfigCase> configCases()
{
    // Ports show what counts as a number: "abc", "0x16" and a value of twenty digits leave the
    // default 22, "+22" reads as 22, and -1 and 70000 are kept as written. In "Port==22" the first
    // = separates, so the value is "=22", which is no number either. For key paths only "~" alone
    // or "~/" is expanded; "~bob/key" stays as it is.
    return {
        {"full block", "Host web\n  HostName web.example.com\n  User deploy\n  Port 2222\n  IdentityFile ~/.ssh/id_web\n",
         {{"web", "web.example.com", "deploy", 2222, "/home/ana/.ssh/id_web"}}},
        {"alias only", "Host db", {{"db", "db", "@login", 22, std::nullopt}}},
        {"wildcard aliases give no profile", "Host *\n User x\nHost web-? a\n HostName h\n",
         {{"a", "h", "@login", 22, std::nullopt}}},
        {"two aliases share the block", "Host a  b\n HostName shared\n",
         {{"a", "shared", "@login", 22, std::nullopt}, {"b", "shared", "@login", 22, std::nullopt}}},
        {"settings before the first host are dropped", "HostName lost\nUser lost\nPort 1\nHost x\n",
         {{"x", "x", "@login", 22, std::nullopt}}},
        {"keywords in any case, values keep theirs", "HOST Web\n hOsTnAmE Web.Example\n USER Ana\n",
         {{"Web", "Web.Example", "Ana", 22, std::nullopt}}},
        {"later line wins", "Host x\n User a\n User b\n", {{"x", "x", "b", 22, std::nullopt}}},
        {"comments, blank and unknown lines", "# Kommentar\n\n   \nHost x\n  # Port 1\n  ForwardAgent yes\n  Match all\n",
         {{"x", "x", "@login", 22, std::nullopt}}},
        {"joined by = or a tab", "Host x\n Port=2200\n User\troot\n HostName=h\n",
         {{"x", "h", "root", 2200, std::nullopt}}},
        {"= and blanks and tabs around it", "Host\tx\n\tPort\t=\t2201\n User =root\nHost=y\n HostName= h\n",
         {{"x", "x", "root", 2201, std::nullopt}, {"y", "h", "@login", 22, std::nullopt}}},
        {"only one = is a separator", "Host x\n Port==22\n", {{"x", "x", "@login", 22, std::nullopt}}},
        {"= between blanks is a separator", "Host x\n HostName = h.example\n Port = 2200\n",
         {{"x", "h.example", "@login", 2200, std::nullopt}}},
        {"tab separates, further arguments are not the value", "Host x\n\tUser\tana bob\n",
         {{"x", "x", "ana", 22, std::nullopt}}},
        {"negated patterns name no server", "Host * !bastion\n User x\nHost web !db\n HostName h\n",
         {{"web", "h", "@login", 22, std::nullopt}}},
        {"Match ends the Host block before it",
         "Host a\n HostName ha\nMatch host b\n User leaked\n Port 1\nHost c\n User cu\n",
         {{"a", "ha", "@login", 22, std::nullopt}, {"c", "c", "cu", 22, std::nullopt}}},
        {"trailing comments", "Host a # Kommentar\n Port 2222 # Kommentar\n User u#x\n HostName h #\n",
         {{"a", "h", "u#x", 2222, std::nullopt}}},
        {"quoted host names", "Host \"quoted name\" 'single quoted' plain\n",
         {{"quoted name", "quoted name", "@login", 22, std::nullopt},
          {"single quoted", "single quoted", "@login", 22, std::nullopt},
          {"plain", "plain", "@login", 22, std::nullopt}}},
        {"quotes inside an argument and escapes", "Host a\n User an\"n a\"\n HostName h\\ x\nHost b\n User \"a\\\"b\"\n",
         {{"a", "h x", "ann a", 22, std::nullopt}, {"b", "b", "a\"b", 22, std::nullopt}}},
        {"an open quote drops the line", "Host a\n User \"open\n HostName h\n",
         {{"a", "h", "@login", 22, std::nullopt}}},
        {"ports", "Host a\n Port abc\nHost b\n Port -1\nHost c\n Port +22\nHost d\n Port 99999999999999999999\n"
                  "Host e\n Port 70000\nHost f\n Port 0x16\n",
         {{"a", "a", "@login", 22, std::nullopt},
          {"b", "b", "@login", -1, std::nullopt},
          {"c", "c", "@login", 22, std::nullopt},
          {"d", "d", "@login", 22, std::nullopt},
          {"e", "e", "@login", 70000, std::nullopt},
          {"f", "f", "@login", 22, std::nullopt}}},
        {"identity files", "Host a\n IdentityFile \"~/.ssh/mit leer\"\nHost b\n IdentityFile ~\nHost c\n"
                           " IdentityFile ~bob/key\nHost d\n IdentityFile /etc/key\n",
         {{"a", "a", "@login", 22, "/home/ana/.ssh/mit leer"},
          {"b", "b", "@login", 22, "/home/ana"},
          {"c", "c", "@login", 22, "~bob/key"},
          {"d", "d", "@login", 22, "/etc/key"}}},
        {"CR LF line ends", "Host x\r\n HostName h\r\n User u\r\n", {{"x", "h", "u", 22, std::nullopt}}},
        {"empty text", "", {}},
    };
}

// Shows the title in a failure message; the generated test name carries only an index.
void PrintTo(const ConfigCase &c, std::ostream *os) { *os << c.title; }

class SSHConfigParseTest : public testing::TestWithParam<ConfigCase> {};

TEST_P(SSHConfigParseTest, Parses)
{
    const QList<SSHHost> parsed = SSHConfigImport::parse(GetParam().text, kHome, QStringLiteral("login"));
    // Must stop the test on a mismatch, because the loop uses the same index for both lists.
    ASSERT_EQ(parsed.size(), GetParam().profiles.size());
    for (qsizetype i = 0; i < parsed.size(); ++i) {
        const Expected &want = GetParam().profiles.at(i);
        const SSHHost &got = parsed.at(i);
        // Adds the alias to failures in this pass, which matters for texts that give several
        // profiles.
        SCOPED_TRACE(want.name.toStdString());
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.host, want.host);
        // The parser got "login" as the current user, so a profile without a User line has to
        // carry exactly that.
        EXPECT_EQ(got.username, want.username == QLatin1String("@login") ? QStringLiteral("login") : want.username);
        EXPECT_EQ(got.port, want.port);
        EXPECT_EQ(got.importedKeyPath, want.keyPath);
        // An identity file decides the kind of login: with a path the profile uses the imported
        // key, without one the managed key.
        EXPECT_EQ(got.authKind, want.keyPath ? AuthKind::importedKey : AuthKind::managedKey);
        // These settings are not taken from the config, so they must stay unset even for lines the
        // parser skips.
        EXPECT_FALSE(got.shortcut || got.proxyJumpHostID || got.useTmux || got.startupCommand || got.terminalType ||
                     got.backspaceCtrlH);
    }
}

// Test names may hold only letters, digits and underscores, and the titles contain blanks and
// signs, so the index is used.
INSTANTIATE_TEST_SUITE_P(Configs, SSHConfigParseTest, testing::ValuesIn(configCases()),
                         [](const testing::TestParamInfo<ConfigCase> &info) { return "case" + std::to_string(info.index); });

class SSHConfigImportTest : public StoreTest {
protected:
    // An ASSERT that fails in here leaves only this helper, and the calling test goes on with the
    // failure recorded.
    void writeConfig(const QByteArray &bytes)
    {
        ASSERT_TRUE(QDir().mkpath(TestEnvironment::home() + QStringLiteral("/.ssh")));
        QFile file(TestEnvironment::home() + QStringLiteral("/.ssh/config"));
        // Truncating keeps the rest of a longer earlier config from staying behind the new text.
        // The bytes are flushed when file goes out of scope, before the import reads them.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
};

TEST_F(SSHConfigImportTest, AddsOnlyUnknownHostUserPortTriplesOnce)
{
    // Four aliases on one server: a and b come to shared, u and 22, c to shared, u and 2200, and d
    // to the same as a except for its capital S.
    writeConfig("Host a b\n HostName shared\n User u\nHost c\n HostName shared\n User u\n Port 2200\n"
                "Host d\n HostName Shared\n User u\n");
    HostStore store;
    // Left without a name to show that the comparison ignores it: c has a name and is still
    // recognised as this profile.
    SSHHost known;
    known.host = QStringLiteral("shared");
    known.username = QStringLiteral("u");
    known.port = 2200;
    store.add(known);
    int hooks = 0;
    int notices = 0;
    // Connected only after known was added, so the counts below belong to the import alone.
    store.onHostsChanged = [&] { ++hooks; };
    QObject::connect(&store, &HostStore::hostsChanged, [&] { ++notices; });

    Spin::await(store.importSSHConfig());
    QStringList names;
    for (const SSHHost &h : store.hosts())
        names << h.name;
    // b repeats a; c is already saved; d differs in letter case and counts as new.
    EXPECT_EQ(names, (QStringList{QString(), QStringLiteral("a"), QStringLiteral("d")}));
    // Index 1 is a, since imported profiles go behind the ones already saved.
    EXPECT_EQ(store.hosts().at(1).username, QStringLiteral("u"));
    // Both new profiles in one save, one call of the hook and one notice.
    EXPECT_EQ(hooks, 1);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(HostStore().hosts(), store.hosts()) << "the saved file lacks what was imported";

    // A second run finds the triples already present, so it adds nothing and neither calls the
    // hook nor sends a notice.
    Spin::await(store.importSSHConfig());
    EXPECT_EQ(store.hosts().size(), 3);
    EXPECT_EQ(hooks, 1);
    EXPECT_EQ(notices, 1);
}

TEST_F(SSHConfigImportTest, UnreadableConfigImportsNothing)
{
    // Clears away a config another test may have left; the result is not checked because the file
    // may well be absent.
    QFile::remove(TestEnvironment::home() + QStringLiteral("/.ssh/config"));
    EXPECT_TRUE(HostStore::parseSSHConfig().isEmpty());
    // The invalid bytes sit in the User line, yet the whole file is refused: not even x appears
    // with a default user.
    writeConfig("Host x\n User \xff\xfe\n");
    EXPECT_TRUE(HostStore::parseSSHConfig().isEmpty());
    // The same path with valid text gives a profile, so the empty results above come from the
    // content and not from a wrong location.
    writeConfig("Host x\n");
    ASSERT_EQ(HostStore::parseSSHConfig().size(), 1);
    EXPECT_EQ(HostStore::parseSSHConfig().at(0).username, SSHConfigImport::currentLoginName());
    // Without this, the comparison above would also hold if both sides were empty.
    EXPECT_FALSE(SSHConfigImport::currentLoginName().isEmpty());
}

} // namespace

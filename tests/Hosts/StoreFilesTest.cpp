// The file side that every list store shares: the exact bytes written, and a file that exists but
// cannot be decoded being kept untouched for the whole run.

#include "Hosts/BookmarkStore.h"
#include "Hosts/HostStore.h"
#include "Hosts/SnippetStore.h"
#include "Services/StoreFile.h"
#include "Terminal/CommandHistoryStore.h"
#include "Terminal/CustomThemeStore.h"
#include "Terminal/TerminalTheme.h"

#include "fixtures/FrozenDisk.h"
#include "fixtures/StoreTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <functional>

namespace {

// Fixed ids keep the written bytes the same on each run, which a comparison with golden files
// needs. The bad records below spell out the same two values.
const QUuid kIdA = QUuid::fromString(QStringLiteral("6F1C3B0A-2D4E-4F8A-9B1C-0D2E3F4A5B6C"));
const QUuid kIdB = QUuid::fromString(QStringLiteral("0B7E8C2D-91A4-4C3F-8E6D-5F2A1B3C4D5E"));

// What one open-and-change round of a store shows.
struct Round {
    // Read before the change is made, so an entry that the round adds itself is not counted.
    qsizetype loaded = 0;  // entries right after loading
    // Counting starts once the hook is installed, after the store is opened. The history case
    // installs none, so its count stays 0.
    int syncHookCalls = 0; // calls of the hook that feeds the sync services
};

// The cases below fill this struct by position, and three numbers stand in a row. A new or moved
// field must be changed in each case too, since swapped numbers would still compile.
struct StoreCase {
    std::string name;
    QString fileName;
    // Assigns the list that the golden file holds; empty for the history store, whose entries
    // come only from recording (CommandHistoryStoreTest checks its bytes).
    std::function<void()> writeKnownList;
    // Opens the store, installs its change hook and changes the list once.
    std::function<Round()> openAndChange;
    // Snippets fall back to six built-in entries, the other stores to an empty list.
    qsizetype fallbackSize; // entries when the file is missing or unreadable
    int hookCallsPerChange;
    // Separate from the count above because a change made on an unreadable file must not reach the
    // sync services. Only the theme hook, which feeds no sync, still runs then.
    int hookCallsWhenUnreadable;
    // Files with one bad record: each makes the whole file unreadable.
    QList<QByteArray> badRecords;
};

// Building the list touches no file. The lambdas run inside the tests, after SetUp has emptied the
// folder, and each call opens a store of its own that reads the disk afresh.
QList<StoreCase> storeCases()
{
    QList<StoreCase> cases;

    // Most of the bad records differ from a valid one in a single field, such as a missing
    // authKind, a port given as text or as 22.5, or an unknown authKind. The id in braces matters
    // because QUuid::fromString accepts that form, so the store's decoder has to be stricter than
    // Qt.
    cases.append({"hosts", QStringLiteral("hosts.json"),
                  [] {
                      // This host leaves its optional fields at their defaults while the next one
                      // sets them, so the golden file covers both forms.
                      SSHHost web;
                      web.id = kIdA;
                      web.name = QStringLiteral("Web");
                      web.host = QStringLiteral("web.example.com");
                      web.username = QStringLiteral("deploy");
                      SSHHost db;
                      db.id = kIdB;
                      db.name = QStringLiteral("Datenbank „Süd“");
                      db.host = QStringLiteral("10.0.0.5");
                      db.port = 2222;
                      db.username = QStringLiteral("root");
                      db.authKind = AuthKind::importedKey;
                      db.importedKeyPath = QStringLiteral("/home/ana/.ssh/id_ed25519");
                      db.shortcut = QStringLiteral("d");
                      // Points at the first host's id, so the written list holds a reference
                      // between two of its own entries.
                      db.proxyJumpHostID = kIdA;
                      db.useTmux = true;
                      // The quotes and the line feed have to be escaped in JSON, so the golden
                      // bytes pin the escaping as well.
                      db.startupCommand = QStringLiteral("cd /srv && echo \"los\"\n");
                      db.terminalType = QStringLiteral("xterm");
                      db.backspaceCtrlH = false;
                      // The temporary store is gone at the end of this statement, and the golden
                      // test reads the file next without waiting. The bytes must therefore be on
                      // the disk by then.
                      HostStore().setHosts({web, db});
                  },
                  [] {
                      HostStore store;
                      Round round{store.hosts().size(), 0};
                      // The hook counts into the local variable by reference, so the change has to
                      // come before the return.
                      store.onHostsChangedSync = [&] { ++round.syncHookCalls; };
                      store.add(SSHHost());
                      return round;
                  },
                  0,
                  1,
                  0,
                  {
                      R"([{"id":"6F1C3B0A-2D4E-4F8A-9B1C-0D2E3F4A5B6C","name":"","host":"h","port":22,"username":"u"}])",
                      R"([{"id":"6F1C3B0A-2D4E-4F8A-9B1C-0D2E3F4A5B6C","name":"","host":"h","port":"22","username":"u","authKind":"password"}])",
                      R"([{"id":"6F1C3B0A-2D4E-4F8A-9B1C-0D2E3F4A5B6C","name":"","host":"h","port":22.5,"username":"u","authKind":"password"}])",
                      R"([{"id":"kein-uuid","name":"","host":"h","port":22,"username":"u","authKind":"password"}])",
                      R"([{"id":"{6F1C3B0A-2D4E-4F8A-9B1C-0D2E3F4A5B6C}","name":"","host":"h","port":22,"username":"u","authKind":"password"}])",
                      R"([{"id":"6F1C3B0A-2D4E-4F8A-9B1C-0D2E3F4A5B6C","name":"","host":"h","port":22,"username":"u","authKind":"kerberos"}])",
                      R"([{"id":"6F1C3B0A-2D4E-4F8A-9B1C-0D2E3F4A5B6C","name":"","host":"h","port":22,"username":"u","authKind":"password","useTmux":"ja"}])",
                      R"([{"id":"6F1C3B0A-2D4E-4F8A-9B1C-0D2E3F4A5B6C","name":"","host":"h","port":22,"username":"u","authKind":"password","proxyJumpHostID":"x"}])",
                  }});

    cases.append({"snippets", QStringLiteral("snippets.json"),
                  [] {
                      Snippet deploy;
                      deploy.id = kIdA;
                      deploy.title = QStringLiteral("Deploy");
                      deploy.command = QStringLiteral("cd {{ dir }} && git pull\n");
                      Snippet uptime;
                      uptime.id = kIdB;
                      uptime.title = QStringLiteral("Uptime");
                      uptime.command = QStringLiteral("uptime\n");
                      // Only this snippet sets a trigger, so the golden file shows a default and a
                      // chosen value side by side.
                      uptime.trigger = SnippetTrigger::onConnect;
                      SnippetStore().setSnippets({deploy, uptime});
                  },
                  [] {
                      SnippetStore store;
                      Round round{store.snippets().size(), 0};
                      store.onChanged = [&] { ++round.syncHookCalls; };
                      QList<Snippet> list = store.snippets();
                      // Needs a list that is not empty. That holds in these tests: a missing or
                      // unreadable file gives six entries, and the file with a repeated id gives
                      // two on the first start and one on the second.
                      list.removeFirst();
                      store.setSnippets(list);
                      return round;
                  },
                  6,
                  1,
                  0,
                  {
                      R"([{"id":"6F1C3B0A-2D4E-4F8A-9B1C-0D2E3F4A5B6C","title":"t","command":"c","trigger":"weekly"}])",
                      R"([{"id":"6F1C3B0A-2D4E-4F8A-9B1C-0D2E3F4A5B6C","command":"c"}])",
                  }});

    cases.append({"bookmarks", QStringLiteral("bookmarks.json"),
                  [] {
                      // An umlaut, a space and single quotes show how such text is written to the
                      // file.
                      BookmarkStore().setBookmarks({{kIdA, QStringLiteral("Logs"), QStringLiteral("/var/log")},
                                                    {kIdB, QStringLiteral("Größe"), QStringLiteral("/srv/a b/'x'")}});
                  },
                  [] {
                      BookmarkStore store;
                      Round round{store.bookmarks().size(), 0};
                      store.onChanged = [&] { ++round.syncHookCalls; };
                      // Replaces the whole list, so one bookmark is left whatever was loaded. The
                      // new id matches none of the earlier entries.
                      store.setBookmarks({PathBookmark{QUuid::createUuid(), QStringLiteral("a"), QStringLiteral("/a")}});
                      return round;
                  },
                  0,
                  1,
                  0,
                  {
                      R"([{"id":"6F1C3B0A-2D4E-4F8A-9B1C-0D2E3F4A5B6C","path":"/var"}])",
                      R"([{"id":"6F1C3B0A-2D4E-4F8A-9B1C-0D2E3F4A5B6C","label":null,"path":"/var"}])",
                  }});

    cases.append({"themes", QStringLiteral("themes.json"),
                  [] {
                      // The second theme has no name, a colour without the hash sign and one with
                      // blanks around it. The golden file fixes what is written for such input.
                      CustomThemeStore().setThemes(
                          {{QStringLiteral("custom-1A2B3C4D"), QStringLiteral("Ozean"), QStringLiteral("#E9EEFF"),
                            QStringLiteral("#12100F"), QStringLiteral("#00D1FF")},
                           {QStringLiteral("mein"), QString(), QStringLiteral("abc"), QStringLiteral("#1e1e2e"),
                            QStringLiteral(" #FFFFFF ")}});
                  },
                  [] {
                      CustomThemeStore store;
                      // The theme hook only re-colours terminals; it runs even on an unreadable file.
                      Round round{store.themes().size(), 0};
                      store.onChanged = [&] { ++round.syncHookCalls; };
                      store.add({QStringLiteral("x"), QStringLiteral("X"), QStringLiteral("#000000"),
                                 QStringLiteral("#000000"), QStringLiteral("#000000")});
                      return round;
                  },
                  0,
                  1,
                  1,
                  {
                      R"([{"id":"a","name":"A","fg":"#000000","bg":"#000000"}])",
                      R"([{"id":"a","name":"A","fg":0,"bg":"#000000","caret":"#000000"}])",
                  }});

    // The empty braces make an empty std::function, which would throw if called;
    // assignableStoreCases() keeps this case out of the golden test. In the last bad record 9.3e15
    // seconds are 9.3e18 milliseconds, just above the 64-bit limit of about 9.22e18.
    cases.append({"command history", QStringLiteral("command-history.json"),
                  {},
                  [] {
                      CommandHistoryStore store;
                      Round round{store.entries().size(), 0};
                      store.record(QStringLiteral("make test"), QStringLiteral("web"));
                      return round;
                  },
                  0,
                  0,
                  0,
                  {
                      R"([{"id":"6F1C3B0A-2D4E-4F8A-9B1C-0D2E3F4A5B6C","command":"ls","hostName":"h"}])",
                      R"([{"id":"6F1C3B0A-2D4E-4F8A-9B1C-0D2E3F4A5B6C","command":"ls","hostName":"h","date":"gestern"}])",
                      // Dates beyond what a QDateTime holds (about 292 million years), after a good entry.
                      R"([{"id":"0B7E8C2D-91A4-4C3F-8E6D-5F2A1B3C4D5E","command":"ls","hostName":"h","date":1},)"
                      R"({"id":"6F1C3B0A-2D4E-4F8A-9B1C-0D2E3F4A5B6C","command":"ls","hostName":"h","date":1e300}])",
                      R"([{"id":"6F1C3B0A-2D4E-4F8A-9B1C-0D2E3F4A5B6C","command":"ls","hostName":"h","date":-1e300}])",
                      R"([{"id":"6F1C3B0A-2D4E-4F8A-9B1C-0D2E3F4A5B6C","command":"ls","hostName":"h","date":9.3e15}])",
                  }});
    return cases;
}

// GoogleTest finds this overload by the argument's type and prints the file name for a failing
// case instead of the raw bytes of the struct.
void PrintTo(const StoreCase &c, std::ostream *os) { *os << c.fileName.toStdString(); }

// StoreTest already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second testing::Test base.
class StoreFilesTest : public StoreTest, public testing::WithParamInterface<StoreCase> {};
// A suite of its own, so that it can be instantiated with fewer cases than the other tests.
class StoreGoldenTest : public StoreFilesTest {};

TEST_P(StoreGoldenTest, WritesExactlyTheGoldenBytesAndKeepsThemOnReload)
{
    const StoreCase &store = GetParam();
    store.writeKnownList();
    EXPECT_EQ(readFile(store.fileName), golden(store.fileName));
    // Qt reports the current user's rights in the bits 0x0F00, next to those of the owner. The
    // mask drops them: 0x6600 becomes 0x6000, read and write for the owner. A right for group or
    // others would stay visible and fail the check.
    EXPECT_EQ(QFileInfo(path(store.fileName)).permissions() & 0xF0FF, QFile::ReadOwner | QFile::WriteOwner);

    // Decoding and encoding again changes nothing: the next change rewrites the same text.
    writeFile(store.fileName, golden(store.fileName));
    store.writeKnownList();
    EXPECT_EQ(readFile(store.fileName), golden(store.fileName));
}

TEST_P(StoreFilesTest, MissingFileGivesTheFallbackAndTheFirstChangeCreatesIt)
{
    const StoreCase &store = GetParam();
    // SetUp has removed the folder, so the store finds no file here and has to create the folder
    // too.
    const Round round = store.openAndChange();
    EXPECT_EQ(round.loaded, store.fallbackSize);
    EXPECT_EQ(round.syncHookCalls, store.hookCallsPerChange);
    EXPECT_TRUE(readFile(store.fileName).has_value());
}

TEST_P(StoreFilesTest, UndecodableFileIsKeptAndNeverOverwritten)
{
    const StoreCase &store = GetParam();
    QList<QByteArray> broken = store.badRecords;
    // These are wrong for every store: broken JSON, an object instead of an array, an empty file,
    // an array of numbers and a string that is not valid UTF-8. The empty file must stay empty and
    // not be treated like a missing one.
    broken << QByteArray("{nicht json") << QByteArray("{}") << QByteArray("") << QByteArray("[1]")
           << QByteArray("[\"\xff\xfe\"]");
    for (const QByteArray &bytes : broken) {
        SCOPED_TRACE(bytes.toStdString());
        writeFile(store.fileName, bytes);
        // Opens a new store for each content, so nothing carries over from the previous one. The
        // change it makes is what could overwrite the file.
        const Round round = store.openAndChange();
        EXPECT_EQ(round.loaded, store.fallbackSize);
        EXPECT_EQ(round.syncHookCalls, store.hookCallsWhenUnreadable);
        EXPECT_EQ(readFile(store.fileName), bytes);
    }
}

// A file that holds a second entry under an id (as an earlier import could leave it) loads with the
// first entry alone; the file as it was is kept beside, once, and the list is written without it.
TEST_P(StoreFilesTest, ARepeatedIdLoadsOnceAndTheFileIsKeptBeside)
{
    const StoreCase &store = GetParam();
    // Compares with the names given in storeCases(). A new store whose entries are matched by id
    // has to be added here, or its case is skipped.
    if (store.name != "hosts" && store.name != "snippets" && store.name != "bookmarks")
        GTEST_SKIP() << "entries of this store are not matched by id";
    const QByteArray known = golden(store.fileName);
    nlohmann::ordered_json list = nlohmann::ordered_json::parse(known.constBegin(), known.constEnd());
    nlohmann::ordered_json twin = list.at(0);
    // Each of the three stores has one of these fields. Changing it while the id stays the same
    // lets the last check tell which of the two entries survived.
    for (const char *field : {"name", "title", "label"})
        if (twin.contains(field))
            twin[field] = "Zwilling";
    list.push_back(twin);
    const QByteArray repeated = QByteArray::fromStdString(list.dump());
    writeFile(store.fileName, repeated);

    // The first start finds the repeated id and cleans the file. The second finds it clean and
    // must not put another copy beside it.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        const Round round = store.openAndChange();
        // Three records with two ids load as two entries. Afterwards the number depends on the
        // change: a host is added, a snippet removed, and the bookmarks are replaced by one.
        if (start == 0) {
            EXPECT_EQ(round.loaded, 2);
        }
        // For hosts.json the pattern is "hosts.doppelt-*".
        const QStringList kept =
            QDir(AppSupportPaths::appSupportDirectory())
                .entryList({QFileInfo(store.fileName).completeBaseName() + QStringLiteral(".doppelt-*")});
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(readFile(kept.constFirst()), repeated);
        EXPECT_FALSE(readFile(store.fileName)->contains("Zwilling"));
    }
}

// A change on a disk that hangs (a network or USB disk that stops answering) holds up nothing: the
// store hands its bytes over and goes on, and what changed is on the disk once it moves again.
TEST_F(StoreTest, AChangeOnAHungDiskHoldsUpNothing)
{
    FrozenDisk disk(AppSupportPaths::appSupportDirectory());
    if (!disk.unavailableReason().isEmpty())
        GTEST_SKIP() << disk.unavailableReason().toStdString();
    // An ASSERT that fails in here leaves only this lambda, not the test around it.
    const auto whileHung = [&](const std::function<void()> &change) {
        ASSERT_TRUE(disk.freeze());
        QElapsedTimer timer;
        timer.start();
        change();
        // Inside the timed part, so that work the change has posted to the event loop counts
        // towards the 100 ms as well.
        QCoreApplication::processEvents();
        EXPECT_LT(timer.elapsed(), 100);
        // Shows that the bytes really are still waiting; on a disk that was not frozen the time
        // limit alone would prove nothing. It comes after the time check because it may itself
        // take 200 ms.
        EXPECT_FALSE(StoreFile::waitForWrites(200));
        disk.thaw();
    };
    {
        // Both stores are opened before the first freeze, so only the changes meet the hung disk.
        // The block ends their lives before the files are read.
        HostStore hosts;
        CommandHistoryStore history;
        whileHung([&] {
            SSHHost web;
            web.name = QStringLiteral("Web");
            hosts.add(web);
        });
        whileHung([&] { history.record(QStringLiteral("make test"), QStringLiteral("web")); });
    }
    // A missing file becomes empty bytes, so it fails the check instead of dereferencing an empty
    // optional.
    EXPECT_TRUE(readFile(QStringLiteral("hosts.json")).value_or(QByteArray()).contains("Web"));
    EXPECT_TRUE(readFile(QStringLiteral("command-history.json")).value_or(QByteArray()).contains("make test"));
}

// GoogleTest accepts only letters, digits and underscores in these names, so "command history"
// becomes "command_history". The names must also differ from each other.
std::string caseName(const testing::TestParamInfo<StoreCase> &info)
{
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
}

QList<StoreCase> assignableStoreCases()
{
    QList<StoreCase> cases = storeCases();
    // An empty function counts as false, so this drops the cases without a known list: of five
    // cases, four stay.
    cases.removeIf([](const StoreCase &c) { return !c.writeKnownList; });
    return cases;
}

// The parameter lists are built while tests are registered, before any SetUp runs.
INSTANTIATE_TEST_SUITE_P(AllStores, StoreFilesTest, testing::ValuesIn(storeCases()), caseName);
INSTANTIATE_TEST_SUITE_P(AllStores, StoreGoldenTest, testing::ValuesIn(assignableStoreCases()), caseName);

} // namespace

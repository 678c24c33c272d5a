/*
 * Checks the saved command history: which lines are recorded, how they are written to
 * command-history.json and how many are kept. The tests put a file in place or record commands
 * through a store, then compare its entries, newest first, with the bytes on disk. Constructing a
 * second store stands for the next program run, because a store loads the file when it is created.
 */
#include "Terminal/CommandHistoryStore.h"

#include "Services/JsonCoding.h"

#include "fixtures/StoreTestSupport.h"

#include <QSignalSpy>

namespace {

class CommandHistoryStoreTest : public StoreTest {
protected:
    static QStringList commands(const CommandHistoryStore &store)
    {
        QStringList list;
        for (const CommandHistoryEntry &entry : store.entries())
            list << entry.command + QLatin1Char('@') + entry.hostName;
        return list;
    }

    // Builds a stored history by hand, newest first: c0 has date 1000 and each later entry is one
    // second older. The text does not pass through the store's own writer, so it can hold more
    // entries than recording would leave.
    static QByteArray historyFile(int count)
    {
        QByteArray bytes = "[";
        for (int i = 0; i < count; ++i) {
            if (i > 0)
                bytes += ',';
            bytes += R"({"id":")" + JsonCoding::uuidText(QUuid::createUuid()).toLatin1() + R"(","command":"c)" +
                     QByteArray::number(i) + R"(","hostName":"h","date":)" + QByteArray::number(1000 - i) + "}";
        }
        return bytes + "]";
    }
};

TEST_F(CommandHistoryStoreTest, RecordsTrimmedLinesNewestFirstWithoutDirectRepeats)
{
    CommandHistoryStore store;
    QSignalSpy changed(&store, &CommandHistoryStore::entriesChanged);
    const struct {
        QString command, host;
    } sent[] = {
        {"l", "web"},           // one character: dropped
        {"  x \t", "web"},      // one character after trimming
        {"e\u0301", "web"},     // one user-perceived character
        {"ls", "web"},          // two characters: kept
        {"\u2003ls ", "web"},   // the same after trimming: a repeat
        {"ls", "Web"},          // another host name (letter case counts)
        {"ls", "web"},          // not directly behind its twin
        {"git st\n", "web"},    // line breaks are kept
        {"git st\n", "web"},    // direct repeat
    };
    for (const auto &line : sent)
        store.record(line.command, line.host);

    // Four of the nine lines are kept, newest first, with one signal for each. Only the entry
    // directly before counts as a repeat, so "ls" for "web" appears twice with "Web" in between.
    // Trimming removes spaces and tabs but leaves the line feed of "git st".
    EXPECT_EQ(commands(store), (QStringList{"git st\n@web", "ls@web", "ls@Web", "ls@web"}));
    EXPECT_EQ(changed.size(), 4);
    const double now = JsonCoding::referenceSeconds(QDateTime::currentDateTimeUtc());
    EXPECT_NEAR(store.entries().front().date, now, 5.0);

    // The next run starts with what was saved.
    EXPECT_EQ(CommandHistoryStore().entries(), store.entries());

    store.clear();
    EXPECT_TRUE(store.entries().isEmpty());
    // Clearing writes an empty list and does not delete the file.
    EXPECT_EQ(readFile(QStringLiteral("command-history.json")), QByteArray("[]"));
    EXPECT_TRUE(CommandHistoryStore().entries().isEmpty());
}

TEST_F(CommandHistoryStoreTest, KeepsStoredBytesAndPrependsTheNewEntry)
{
    const QByteArray stored = golden(QStringLiteral("command-history.json"));
    writeFile(QStringLiteral("command-history.json"), stored);
    CommandHistoryStore store;
    ASSERT_EQ(store.entries().size(), 2);
    EXPECT_EQ(store.entries().at(0).dateTime(),
              QDateTime(QDate(2026, 1, 1), QTime(0, 0, 0, 123), Qt::UTC));

    store.record(QStringLiteral("make"), QStringLiteral("web"));
    const QByteArray newest = QByteArray::fromStdString(store.entries().front().toJson().dump());
    // mid(1) drops the opening bracket of the old file, so everything after it has to reappear
    // byte for byte behind the new entry. Writing the old entries out anew could change their
    // number format or key order.
    EXPECT_EQ(readFile(QStringLiteral("command-history.json")), "[" + newest + "," + stored.mid(1));
}

TEST_F(CommandHistoryStoreTest, DatesAtTheEdgeOfTheRangeLoad)
{
    // About 292 million years either way of 2001; one step further is a decoding error
    // (StoreFilesTest).
    writeFile(QStringLiteral("command-history.json"),
              R"([{"id":"6F1C3B0A-2D4E-4F8A-9B1C-0D2E3F4A5B6C","command":"ls","hostName":"h","date":9.2e15},)"
              R"({"id":"0B7E8C2D-91A4-4C3F-8E6D-5F2A1B3C4D5E","command":"ls","hostName":"h","date":-9.2e15}])");
    CommandHistoryStore store;
    ASSERT_EQ(store.entries().size(), 2);
    const QDateTime reference = JsonCoding::referenceDate();
    // The file holds seconds and QDateTime counts milliseconds, so 9.2e15 becomes 9.2e18, just
    // under the signed 64-bit maximum of about 9.22e18.
    EXPECT_EQ(reference.msecsTo(store.entries().at(0).dateTime()), qint64(9.2e18));
    EXPECT_EQ(reference.msecsTo(store.entries().at(1).dateTime()), -qint64(9.2e18));
}

TEST_F(CommandHistoryStoreTest, HoldsAtMost5000AfterRecording)
{
    writeFile(QStringLiteral("command-history.json"), historyFile(5003));
    CommandHistoryStore store;
    // The limit applies when recording, not when loading, so opening an overlong file drops
    // nothing.
    EXPECT_EQ(store.entries().size(), 5003); // loaded as stored

    store.record(QStringLiteral("neu"), QStringLiteral("h"));
    ASSERT_EQ(store.entries().size(), 5000);
    EXPECT_EQ(store.entries().front().command, QStringLiteral("neu"));
    // The new entry and c0 to c4998 make 5000, so c4999 to c5002 fall away. The next record pushes
    // out c4998 in turn.
    EXPECT_EQ(store.entries().back().command, QStringLiteral("c4998"));

    store.record(QStringLiteral("neuer"), QStringLiteral("h"));
    EXPECT_EQ(store.entries().size(), 5000);
    EXPECT_EQ(store.entries().back().command, QStringLiteral("c4997"));
    EXPECT_EQ(CommandHistoryStore().entries().size(), 5000);
}

} // namespace

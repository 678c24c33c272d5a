#include "Features/Enhancements/HistoryStore.h"
#include "Features/Enhancements/UsageTracker.h"
#include "Services/StoreFile.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace {

// What the file holds once the saves handed over so far are written.
QByteArray readAll(const QString &path)
{
    StoreFile::waitForWrites();
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int modeOf(const QString &path)
{
    StoreFile::waitForWrites();
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray entryJson(int n, const char *workflow = "transcription")
{
    return QStringLiteral(R"({"id":"%1","date":%2,"text":"Text %3","workflowRaw":"%4"})")
        .arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())
        .arg(780000000 + n)
        .arg(n)
        .arg(QLatin1String(workflow))
        .toUtf8();
}

QByteArray arrayOf(int count)
{
    QByteArrayList entries;
    for (int i = 0; i < count; ++i)
        entries.append(entryJson(i));
    return "[" + entries.join(',') + "]";
}

class HistoryUsageTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const char *name) const { return m_dir.filePath(QLatin1String(name)); }

    QTemporaryDir m_dir;
};

TEST_F(HistoryUsageTest, HistoryKeepsTheNewestThirtyTrimmedAndWritesThemPrivately)
{
    const QString file = path("history.json");
    HistoryStore store(file);
    QSignalSpy changes(&store, &HistoryStore::entriesChanged);

    store.record(QStringLiteral(" \n\t \n"), WorkflowType::transcription);
    EXPECT_TRUE(store.entries().isEmpty());
    StoreFile::waitForWrites();
    EXPECT_FALSE(QFile::exists(file)); // nothing written for a blank text
    EXPECT_EQ(changes.count(), 0);

    store.record(QStringLiteral("\n  Hallo Welt \n"), WorkflowType::textImprover);
    ASSERT_EQ(store.entries().size(), 1);
    EXPECT_EQ(store.entries().first().text, "Hallo Welt");
    EXPECT_EQ(modeOf(file), 0600);
    const auto json = nlohmann::ordered_json::parse(readAll(file).toStdString());
    ASSERT_TRUE(json.is_array());
    std::vector<std::string> keys;
    for (const auto &[key, value] : json[0].items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "date", "text", "workflowRaw"}));
    EXPECT_EQ(json[0]["workflowRaw"], "textImprover");
    EXPECT_FALSE(readAll(file).contains('\n')); // compact

    for (int i = 1; i <= 30; ++i)
        store.record(QStringLiteral("Diktat %1").arg(i), WorkflowType::emojiText);
    ASSERT_EQ(store.entries().size(), 30);
    EXPECT_EQ(store.entries().first().text, "Diktat 30");
    EXPECT_EQ(store.entries().last().text, "Diktat 1"); // "Hallo Welt", the oldest, dropped

    HistoryStore reloaded(file);
    EXPECT_EQ(reloaded.entries(), store.entries());

    // One entry keeps a bounded part of a huge text, and never half of a surrogate pair.
    const qsizetype cap = HistoryStore::maxTextLength;
    store.record(QString(cap + 500, QLatin1Char('a')), WorkflowType::transcription);
    EXPECT_EQ(store.entries().first().text.size(), cap);
    store.record(QString(cap - 1, QLatin1Char('b')) + QStringLiteral("\U0001F600 Ende"), WorkflowType::transcription);
    EXPECT_EQ(store.entries().first().text, QString(cap - 1, QLatin1Char('b')));

    store.clear();
    EXPECT_TRUE(store.entries().isEmpty());
    EXPECT_EQ(readAll(file), "[]");
}

TEST_F(HistoryUsageTest, HistoryLoadsTheFileAsStoredAndLeavesABrokenOneAlone)
{
    const QString file = path("history.json");
    // A longer list from an older run loads whole; the next record cuts it to 30.
    writeAll(file, arrayOf(45));
    {
        HistoryStore store(file);
        EXPECT_EQ(store.entries().size(), 45);
        store.record(QStringLiteral("neu"), WorkflowType::dampfAblassen);
        ASSERT_EQ(store.entries().size(), 30);
        EXPECT_EQ(store.entries().first().text, "neu");
        EXPECT_EQ(store.entries().last().text, "Text 28");
    }
    // An unknown workflow name is kept; keys in another order and extra keys are fine.
    writeAll(file, R"([{"workflowRaw":"spaeterTyp","text":"x","extra":1,"date":1.5,"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF"}])");
    EXPECT_EQ(HistoryStore(file).entries().first().workflowRaw, "spaeterTyp");

    const QList<QByteArray> broken = {
        R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","date":1,"text":"x"}])",
        R"([{"id":"keine-uuid","date":1,"text":"x","workflowRaw":"transcription"}])",
        R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","date":"gestern","text":"x","workflowRaw":"transcription"}])",
        "{}",
        "kein json",
    };
    for (const QByteArray &bytes : broken) {
        SCOPED_TRACE(bytes.toStdString());
        writeAll(file, bytes);
        HistoryStore store(file);
        EXPECT_TRUE(store.entries().isEmpty());
        EXPECT_FALSE(store.canSave());
        store.record(QStringLiteral("Hallo"), WorkflowType::transcription);
        EXPECT_EQ(store.entries().size(), 1);
        EXPECT_EQ(readAll(file), bytes); // kept for the user, never overwritten in this run
    }
}

TEST_F(HistoryUsageTest, UsageCountsRollsTheDayOverAndSavesAtomically)
{
    const QString file = path("usage.json");
    QDateTime now(QDate(2026, 1, 5), QTime(23, 59, 30));
    const UsageTracker::Clock clock = [&now] { return now; };
    {
        UsageTracker usage(file, clock);
        // First start: zeros and today's key, written at once.
        EXPECT_EQ(readAll(file), R"({"totalCount":0,"todayCount":0,"totalCharacters":0,"dayKey":"2026-1-5"})");
        EXPECT_EQ(modeOf(file), 0600);
        usage.recordDictation(12);
        usage.recordDictation(-5); // counts, adds no characters
        EXPECT_EQ(usage.todayCount(), 2);
        EXPECT_EQ(usage.totalCharacters(), 12);

        now = now.addSecs(60); // past midnight: the page still shows yesterday until the next dictation
        EXPECT_EQ(usage.todayCount(), 2);
        usage.recordDictation(3);
        EXPECT_EQ(usage.todayCount(), 1);
        EXPECT_EQ(usage.totalCount(), 3);
        EXPECT_EQ(usage.dayKey(), "2026-1-6");
    }
    // A restart on the same day keeps the counts and does not write: the extra key stays.
    writeAll(file, R"({"totalCount":1234,"todayCount":7,"totalCharacters":99,"dayKey":"2026-1-6","x":1})");
    {
        UsageTracker usage(file, clock);
        EXPECT_EQ(usage.totalCount(), 1234);
        EXPECT_EQ(usage.todayCount(), 7);
        EXPECT_TRUE(readAll(file).contains("\"x\""));
    }
    // The clock set back a day resets the today count at the start, like a new day.
    now = now.addDays(-1);
    {
        UsageTracker usage(file, clock);
        EXPECT_EQ(usage.todayCount(), 0);
        EXPECT_EQ(usage.totalCount(), 1234);
        EXPECT_EQ(readAll(file),
                  R"({"totalCount":1234,"todayCount":0,"totalCharacters":99,"dayKey":"2026-1-5"})");
    }
    // A file without "dayKey" loads nothing and is left as it is.
    const QByteArray broken = R"({"totalCount":5,"todayCount":1,"totalCharacters":9})";
    writeAll(file, broken);
    {
        UsageTracker usage(file, clock);
        EXPECT_EQ(usage.totalCount(), 0);
        usage.recordDictation(4);
        EXPECT_EQ(usage.totalCount(), 1);
        EXPECT_EQ(readAll(file), broken);
    }
}

TEST(UsageTextTest, DayKeysAndCostEstimates)
{
    EXPECT_EQ(UsageTracker::dayKeyFor(QDate(2026, 12, 13)), "2026-12-13");
    EXPECT_EQ(UsageTracker::dayKeyFor(QDate(2026, 1, 5)), "2026-1-5");
    const QList<std::pair<qint64, const char *>> costs = {
        {0, "ca. 0,00 $"},   {1, "ca. 0,00 $"},    {4, "ca. 0,01 $"},
        {100, "ca. 0,15 $"}, {1000, "ca. 1,50 $"}, {1000000, "ca. 1.500,00 $"}};
    for (const auto &[count, text] : costs)
        EXPECT_EQ(UsageTracker::costText(count), QString::fromUtf8(text)) << count;
}

} // namespace

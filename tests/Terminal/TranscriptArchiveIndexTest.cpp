// The archive browser's model without a window: block-wise search on one worker that drops a
// replaced search, and the bounded end of a log for the viewer.

#include "Terminal/TranscriptArchiveIndex.h"
#include "Services/AppSupportPaths.h"

#include "fixtures/Spin.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

QString archivePath(const QString &relative) { return AppSupportPaths::file(QStringLiteral("Transcripts/") + relative); }

QString writeLog(const QString &relative, const QByteArray &bytes)
{
    const QString path = archivePath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    EXPECT_EQ(file.write(bytes), bytes.size());
    return path;
}

int threadCount() { return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }

class TranscriptArchiveIndexTest : public testing::Test {
protected:
    void SetUp() override { QDir(archivePath(QString())).removeRecursively(); }
    void TearDown() override { QDir(archivePath(QString())).removeRecursively(); }

    QSet<QString> searchFor(const QString &text)
    {
        index.search(text);
        EXPECT_TRUE(Spin::until([&] { return !index.searching(); }, 20000)) << text.toStdString();
        return index.contentMatches();
    }

    TranscriptArchiveIndex index;
};

// Matches across the boundary between two blocks count; a file is no text when any part of it is no
// UTF-8, also after a match; pipes and devices are skipped without waiting for them.
TEST_F(TranscriptArchiveIndexTest, SearchReadsInBlocksAndKeepsTheTextRules)
{
    const qsizetype block = TranscriptArchiveIndex::searchBlockSize;
    // "Grüße" with its "ü" split by the first block boundary, searched in capitals.
    const QString straddling =
        writeLog(QStringLiteral("a/straddle.log"), QByteArray(block - 3, 'x') + "Gr\xc3\xbc\xc3\x9f" "e" + "yyy");
    const QString late = writeLog(QStringLiteral("a/late.log"), QByteArray(3 * block + 17, 'x') + "GRÜSSE grüße");
    writeLog(QStringLiteral("b/bad-after.log"), QByteArray("grüße ") + QByteArray(2 * block, 'x') + "\xff");
    writeLog(QStringLiteral("b/cut-end.log"), QByteArray("grüße ") + QByteArray(block, 'x') + "\xc3");
    writeLog(QStringLiteral("b/apart.log"), QByteArray(block - 3, 'x') + "gr" + QByteArray(block, ' ') + "üße");
    ASSERT_TRUE(QDir().mkpath(archivePath(QStringLiteral("c"))));
    ASSERT_EQ(::mkfifo(QFile::encodeName(archivePath(QStringLiteral("c/pipe.log"))).constData(), 0600), 0);
    index.reload();
    ASSERT_EQ(index.entries().size(), 6);

    EXPECT_EQ(searchFor(QStringLiteral("GRÜßE")), QSet<QString>({straddling, late}));
    EXPECT_EQ(searchFor(QStringLiteral("GRÜSSE")), QSet<QString>({late}));
    EXPECT_EQ(searchFor(QStringLiteral("nirgends")), QSet<QString>());
    // An empty text ends the search and clears the matches at once.
    searchFor(QStringLiteral("grüße"));
    EXPECT_FALSE(index.contentMatches().isEmpty());
    index.search(QString());
    EXPECT_FALSE(index.searching());
    EXPECT_TRUE(index.contentMatches().isEmpty());
}

// A newer search replaces one under way at its next block, on the same single worker; only the
// newest one's result is ever taken.
TEST_F(TranscriptArchiveIndexTest, NewerSearchReplacesTheOneUnderWay)
{
    // A large sparse log takes the worker a good while to read to its end.
    const QString huge = archivePath(QStringLiteral("gross/huge.log"));
    QDir().mkpath(QFileInfo(huge).absolutePath());
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(256) * 1024 * 1024));
    }
    const QString small = writeLog(QStringLiteral("klein/small.log"), "alpha beta");
    index.reload();
    ASSERT_EQ(index.entries().size(), 2);

    // How long the huge file alone takes, searched to its end.
    QElapsedTimer whole;
    whole.start();
    EXPECT_EQ(searchFor(QStringLiteral("gibt es nicht")), QSet<QString>());
    const qint64 wholeMs = whole.elapsed();

    const int threadsBefore = threadCount();
    QSignalSpy changes(&index, &TranscriptArchiveIndex::searchChanged);
    for (int i = 0; i < 10; ++i) {
        index.search(QStringLiteral("gibt es nicht %1").arg(i));
        Spin::wait(5); // the time between two keys
    }
    // The huge log leaves the list; a search that still read it to its end would hold up the next.
    ASSERT_TRUE(QFile::remove(huge));
    index.reload();
    QElapsedTimer replaced;
    replaced.start();
    EXPECT_EQ(searchFor(QStringLiteral("beta")), QSet<QString>({small}));
    const qint64 replacedMs = replaced.elapsed();
    EXPECT_LT(replacedMs, wholeMs / 2) << "whole file " << wholeMs << " ms";
    EXPECT_LE(threadCount(), threadsBefore);
    Spin::wait(100); // for a replaced search's report
    EXPECT_EQ(index.contentMatches(), QSet<QString>({small}));
    // Eleven starts and the one result; the replaced searches reported nothing.
    EXPECT_EQ(changes.size(), 12);
}

TEST_F(TranscriptArchiveIndexTest, TailIsTheEndOfTheLogFromACharacterBoundary)
{
    // Two-byte characters, so a cut at any offset can fall inside one.
    const QByteArray text = QByteArray("ä").repeated(3 * 1024 * 1024) + "end";
    const QString path = writeLog(QStringLiteral("a/long.log"), text);
    const std::optional<TranscriptArchiveIndex::Tail> tail = TranscriptArchiveIndex::readTail(path);
    ASSERT_TRUE(tail);
    EXPECT_TRUE(tail->cut());
    EXPECT_EQ(tail->totalBytes, text.size());
    EXPECT_EQ(tail->shownBytes, TranscriptArchiveIndex::viewerLimit - 1);
    EXPECT_TRUE(tail->text.endsWith(QStringLiteral("ääend")));
    EXPECT_EQ(tail->text.toUtf8(), text.right(tail->shownBytes));

    struct Case {
        QByteArray bytes;
        qint64 limit;
        std::optional<QString> text;
    };
    for (const Case &c : {Case{"ganz", 10, QStringLiteral("ganz")}, Case{"", 10, QString()},
                          Case{"a\xff" "bc", 2, QStringLiteral("bc")}, Case{"a\xff" "bc", 10, std::nullopt},
                          Case{"x\xe2\x82\xac" "y", 3, QStringLiteral("y")}}) {
        const QString file = writeLog(QStringLiteral("b/case.log"), c.bytes);
        const std::optional<TranscriptArchiveIndex::Tail> got = TranscriptArchiveIndex::readTail(file, c.limit);
        ASSERT_EQ(got.has_value(), c.text.has_value()) << c.bytes.toStdString();
        if (got) {
            EXPECT_EQ(got->text, *c.text) << c.bytes.toStdString();
        }
    }
    ASSERT_EQ(::mkfifo(QFile::encodeName(archivePath(QStringLiteral("b/pipe.log"))).constData(), 0600), 0);
    EXPECT_FALSE(TranscriptArchiveIndex::readTail(archivePath(QStringLiteral("b/pipe.log"))));
    EXPECT_FALSE(TranscriptArchiveIndex::readTail(archivePath(QStringLiteral("b/fehlt.log"))));
}

} // namespace

// The journal of unfinished downloads: what a start removes of what an earlier run listed, and
// what it never touches though it is listed (a user's own file, a link, anything of another name).
#include "SSH/RunningTransfers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

TEST(RunningTransfersTest, AStartRemovesOnlyTheTemporaryFilesAnEarlierRunLeft)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const auto make = [&](const QString &name) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        return QFile::encodeName(file.fileName());
    };
    // Left by a run that was killed: its own temporary file, in a folder with a line feed too.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("line\nfeed")));
    const QByteArray left = make(QStringLiteral(".quorvane-aB3xY9"));
    const QByteArray leftInOddFolder = make(QStringLiteral("line\nfeed/.quorvane-Zz0000"));
    // Listed, yet not to be touched: the user's file, a longer name, a link of the temporary form.
    const QByteArray users = make(QStringLiteral("report.pdf"));
    const QByteArray longer = make(QStringLiteral(".quorvane-aB3xY9-kept"));
    const QByteArray link = QFile::encodeName(folder.filePath(QStringLiteral(".quorvane-L1nk00")));
    ASSERT_EQ(::symlink(users.constData(), link.constData()), 0);

    const QString journal = folder.filePath(QStringLiteral("journal"));
    QFile file(journal);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    for (const QByteArray &path : {left, leftInOddFolder, users, longer, link, QByteArray("relative/.quorvane-aaaaaa")})
        file.write(path.toPercentEncoding("/") + '\n');
    file.close();

    RunningTransfers::useJournal(journal);
    EXPECT_FALSE(QFile::exists(QFile::decodeName(left)));
    EXPECT_FALSE(QFile::exists(QFile::decodeName(leftInOddFolder)));
    EXPECT_TRUE(QFile::exists(QFile::decodeName(users)));
    EXPECT_TRUE(QFile::exists(QFile::decodeName(longer)));
    EXPECT_TRUE(QFileInfo(QFile::decodeName(link)).isSymLink());

    // This run's own: listed while it is written, gone when the run ends.
    const RunningTransfers::Temporary temporary =
        RunningTransfers::createTemporary(folder.filePath(QStringLiteral("target")));
    ::close(temporary.fd);
    EXPECT_EQ(QFileInfo(QFile::decodeName(temporary.path)).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), temporary.path.toPercentEncoding("/") + '\n');
    file.close();
    EXPECT_TRUE(RunningTransfers::isListed(temporary.path));
    int cancelled = 0;
    {
        const RunningTransfers::Scope transfer([&cancelled] { ++cancelled; });
        EXPECT_EQ(RunningTransfers::count(), 1);
        RunningTransfers::cancelAll();
    }
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(RunningTransfers::count(), 0);
    EXPECT_FALSE(RunningTransfers::isListed(temporary.path));
    EXPECT_FALSE(QFile::exists(QFile::decodeName(temporary.path)));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray());
}

} // namespace

#include "Services/AppSupportPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

QFileDevice::Permissions modeOf(const QString &path)
{
    return QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
}

class PrivateDownloadFolderTest : public testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear()
    {
        QDir(AppSupportPaths::cachesDirectory()).removeRecursively();
        QFile::remove(AppSupportPaths::formerCachesDirectory());
        QDir(AppSupportPaths::formerCachesDirectory()).removeRecursively();
    }
    static void write(const QString &path, const QByteArray &bytes)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
};

// Each copy gets a fresh folder of its own, and every folder on the way is the user's alone, even
// one made readable by hand before.
TEST_F(PrivateDownloadFolderTest, EachCopyGetsAFreshFolderOnlyTheUserCanOpen)
{
    ASSERT_TRUE(QDir().mkpath(AppSupportPaths::cachesDirectory()));
    ASSERT_TRUE(QFile::setPermissions(AppSupportPaths::cachesDirectory(),
                                      ownerOnly | QFileDevice::ReadOther | QFileDevice::ExeOther));
    const QString first = AppSupportPaths::newPrivateDownloadFolder();
    const QString second = AppSupportPaths::newPrivateDownloadFolder();
    ASSERT_FALSE(first.isEmpty());
    EXPECT_NE(first, second);
    EXPECT_EQ(QFileInfo(first).path(), AppSupportPaths::cachesDirectory() + QStringLiteral("/Downloads"));
    for (const QString &path : {AppSupportPaths::cachesDirectory(), QFileInfo(first).path(), first, second}) {
        EXPECT_TRUE(QFileInfo(path).isDir()) << path.toStdString();
        EXPECT_EQ(modeOf(path), ownerOnly) << path.toStdString();
    }
}

// The former cache folder moves along once, when there is no cache folder yet; a link in its place
// is never followed.
TEST_F(PrivateDownloadFolderTest, TheFormerCacheFolderMovesAlongOnce)
{
    write(AppSupportPaths::formerCachesDirectory() + QStringLiteral("/kept"), "old");
    ASSERT_FALSE(AppSupportPaths::newPrivateDownloadFolder().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(AppSupportPaths::formerCachesDirectory()));
    QFile kept(AppSupportPaths::cachesDirectory() + QStringLiteral("/kept"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("old"));

    // With a cache folder there, a former one stays where it is.
    write(AppSupportPaths::formerCachesDirectory() + QStringLiteral("/later"), "later");
    ASSERT_FALSE(AppSupportPaths::newPrivateDownloadFolder().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(AppSupportPaths::formerCachesDirectory() + QStringLiteral("/later")));
    EXPECT_FALSE(QFileInfo::exists(AppSupportPaths::cachesDirectory() + QStringLiteral("/later")));

    // A link in the former folder's place is left alone, and the cache folder is made anew.
    clear();
    const QString elsewhere = QDir::homePath() + QStringLiteral("/elsewhere");
    write(elsewhere + QStringLiteral("/theirs"), "theirs");
    ASSERT_TRUE(QFile::link(elsewhere, AppSupportPaths::formerCachesDirectory()));
    const QString folder = AppSupportPaths::newPrivateDownloadFolder();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_FALSE(QFileInfo(AppSupportPaths::cachesDirectory()).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(AppSupportPaths::cachesDirectory() + QStringLiteral("/theirs")));
    EXPECT_TRUE(QFileInfo::exists(elsewhere + QStringLiteral("/theirs")));
    QDir(elsewhere).removeRecursively();
}

} // namespace

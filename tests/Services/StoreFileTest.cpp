#include "Services/AppSupportPaths.h"
#include "Services/StoreFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

TEST(StoreFileTest, WritesAtomicallyWithPrivateModes)
{
    StoreFile file(AppSupportPaths::file(QStringLiteral("probe.json")));
    EXPECT_FALSE(file.read().has_value());
    ASSERT_TRUE(file.write("[1]"));
    EXPECT_EQ(file.read(), QByteArray("[1]"));
    EXPECT_EQ(QFileInfo(file.path()).permissions() & 0xF0FF, QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(QFileInfo(AppSupportPaths::appSupportDirectory()).permissions() & 0xF0FF,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(AppSupportPaths::appSupportDirectory().endsWith(QStringLiteral("/Quorvane")));
}

TEST(StoreFileTest, UndecodableFileIsNeverOverwritten)
{
    const QString path = AppSupportPaths::file(QStringLiteral("broken.json"));
    ASSERT_TRUE(AppSupportPaths::ensureAppSupportDirectoryExists());
    QFile raw(path);
    ASSERT_TRUE(raw.open(QIODevice::WriteOnly));
    raw.write("{not json");
    raw.close();

    StoreFile file(path);
    ASSERT_TRUE(file.read().has_value());
    file.markUndecodable();
    EXPECT_FALSE(file.write("[]"));
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    EXPECT_EQ(raw.readAll(), QByteArray("{not json"));
}

} // namespace

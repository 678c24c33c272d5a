#include "Services/StoreFile.h"
#include "Services/AppSupportPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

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

void writeRaw(const QString &path, const QByteArray &bytes)
{
    ASSERT_TRUE(AppSupportPaths::ensureAppSupportDirectoryExists());
    QFile raw(path);
    ASSERT_TRUE(raw.open(QIODevice::WriteOnly | QIODevice::Truncate));
    raw.write(bytes);
}

// A save cut short leaves QSaveFile's copy "<name>.XXXXXX" beside the file, with the whole content;
// the next start removes exactly those and nothing that only looks similar.
TEST(StoreFileTest, StartRemovesTheTemporaryCopiesOfCutShortSaves)
{
    QDir(AppSupportPaths::appSupportDirectory()).removeRecursively();
    const QString path = AppSupportPaths::file(QStringLiteral("probe.json"));
    writeRaw(path, "[1]");
    const QStringList leftovers = {"probe.json.AbCdEf", "probe.json.x1Y2z3"};
    const QStringList kept = {"probe.json.AbCdE", "probe.json.AbCdEfG", "probe.json.Ab-dEf", "other.json.AbCdEf",
                              "probe.defekt-2025-01-31_14-05-09.json", "xprobe.json.AbCdEf"};
    for (const QString &name : leftovers + kept)
        writeRaw(AppSupportPaths::file(name), "[\"geheim\"]");
    ASSERT_TRUE(QDir().mkdir(AppSupportPaths::file(QStringLiteral("probe.json.folder"))));

    StoreFile file(path);
    EXPECT_EQ(file.read(), QByteArray("[1]"));
    for (const QString &name : leftovers)
        EXPECT_FALSE(QFileInfo::exists(AppSupportPaths::file(name))) << name.toStdString();
    for (const QString &name : kept)
        EXPECT_TRUE(QFileInfo::exists(AppSupportPaths::file(name))) << name.toStdString();
    EXPECT_TRUE(QFileInfo(AppSupportPaths::file(QStringLiteral("probe.json.folder"))).isDir());

    // Also when the file itself is missing.
    writeRaw(AppSupportPaths::file(QStringLiteral("fehlt.json.QwErTy")), "[]");
    EXPECT_FALSE(StoreFile(AppSupportPaths::file(QStringLiteral("fehlt.json"))).read().has_value());
    EXPECT_FALSE(QFileInfo::exists(AppSupportPaths::file(QStringLiteral("fehlt.json.QwErTy"))));
}

// An unreadable file goes aside under a dated name, once per file, and the store can write again.
TEST(StoreFileTest, UnreadableFileIsSetAsideUnderADatedNameThenWritten)
{
    QDir(AppSupportPaths::appSupportDirectory()).removeRecursively();
    const QString path = AppSupportPaths::file(QStringLiteral("broken.json"));
    writeRaw(path, "{not json");
    StoreFile readable(AppSupportPaths::file(QStringLiteral("fine.json")));
    EXPECT_FALSE(readable.setAside().has_value());

    QStringList asides;
    for (int round = 0; round < 2; ++round) {
        writeRaw(path, "{not json " + QByteArray::number(round));
        StoreFile file(path);
        ASSERT_TRUE(file.read().has_value());
        file.markUndecodable();
        const std::optional<QString> aside = file.setAside();
        ASSERT_TRUE(aside);
        EXPECT_EQ(QFileInfo(*aside).absolutePath(), QFileInfo(path).absolutePath());
        EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^broken\.defekt-\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d(-2)?\.json$)"))
                        .match(QFileInfo(*aside).fileName())
                        .hasMatch())
            << aside->toStdString();
        QFile moved(*aside);
        ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
        EXPECT_EQ(moved.readAll(), "{not json " + QByteArray::number(round));
        EXPECT_TRUE(file.isWritable());
        EXPECT_TRUE(file.write("[]"));
        EXPECT_EQ(file.read(), QByteArray("[]"));
        EXPECT_FALSE(file.setAside().has_value());
        asides << *aside;
    }
    // Two in the same second: the second does not replace the first.
    EXPECT_NE(asides[0], asides[1]);
    EXPECT_EQ(StoreFile::asideName(QStringLiteral("command-history.json"),
                                   QDateTime(QDate(2025, 1, 31), QTime(14, 5, 9))),
              QStringLiteral("command-history.defekt-2025-01-31_14-05-09.json"));
}

} // namespace

#include "Services/StoreFile.h"
#include "Services/AppSupportPaths.h"
#include "Services/SaveFailures.h"

#include "fixtures/FrozenDisk.h"
#include "fixtures/SmallDisk.h"
#include "fixtures/Spin.h"
#include "fixtures/WithoutFileRights.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QThread>

#include <thread>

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

// A save cut short leaves its temporary copy beside the file, with the whole content; the next
// start removes exactly those and nothing of the user's: a hand-made "probe.json.backup" (or any
// other name after the file's) survives, and so does a copy's name that is a link.
TEST(StoreFileTest, StartRemovesOnlyItsOwnLeftoverCopies)
{
    QDir(AppSupportPaths::appSupportDirectory()).removeRecursively();
    const QString path = AppSupportPaths::file(QStringLiteral("probe.json"));
    writeRaw(path, "[1]");
    const QStringList leftovers = {".probe.json.quorvane-AbCdEf", ".probe.json.quorvane-x1Y2z3"};
    const QStringList kept = {"probe.json.backup",
                              "probe.json.AbCdEf",
                              ".probe.json.quorvane-AbCdE",
                              ".probe.json.quorvane-AbCdEfG",
                              ".probe.json.quorvane-Ab-dEf",
                              ".other.json.quorvane-AbCdEf",
                              "probe.defekt-2025-01-31_14-05-09.json",
                              ".xprobe.json.quorvane-AbCdEf"};
    for (const QString &name : leftovers + kept)
        writeRaw(AppSupportPaths::file(name), "[\"geheim\"]");
    ASSERT_TRUE(QDir().mkdir(AppSupportPaths::file(QStringLiteral(".probe.json.quorvane-Folder"))));
    const QString target = AppSupportPaths::file(QStringLiteral("ziel.json"));
    writeRaw(target, "[]");
    ASSERT_TRUE(QFile::link(target, AppSupportPaths::file(QStringLiteral(".probe.json.quorvane-LiNk12"))));

    // The copies a save makes carry that name, and none stays once it is done.
    StoreFile written(AppSupportPaths::file(QStringLiteral("andere.json")));
    ASSERT_TRUE(written.write("[2]"));
    EXPECT_EQ(QDir(AppSupportPaths::appSupportDirectory())
                  .entryList({QStringLiteral("*andere.json*")}, QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("andere.json")});

    StoreFile file(path);
    EXPECT_EQ(file.read(), QByteArray("[1]"));
    for (const QString &name : leftovers)
        EXPECT_FALSE(QFileInfo::exists(AppSupportPaths::file(name))) << name.toStdString();
    for (const QString &name : kept)
        EXPECT_TRUE(QFileInfo::exists(AppSupportPaths::file(name))) << name.toStdString();
    EXPECT_TRUE(QFileInfo(AppSupportPaths::file(QStringLiteral(".probe.json.quorvane-Folder"))).isDir());
    EXPECT_TRUE(QFileInfo(AppSupportPaths::file(QStringLiteral(".probe.json.quorvane-LiNk12"))).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(target));

    // Also when the file itself is missing.
    writeRaw(AppSupportPaths::file(QStringLiteral(".fehlt.json.quorvane-QwErTy")), "[]");
    EXPECT_FALSE(StoreFile(AppSupportPaths::file(QStringLiteral("fehlt.json"))).read().has_value());
    EXPECT_FALSE(QFileInfo::exists(AppSupportPaths::file(QStringLiteral(".fehlt.json.quorvane-QwErTy"))));
}

// A file that cannot even be looked at (its folder cannot be searched, or a folder on its way is a
// file) is not a missing file: it is unreadable, says why, and is never written over, as a file
// that cannot be opened.
TEST(StoreFileTest, AFileBehindAFolderThatCannotBeReadIsNeverTakenForMissing)
{
    QDir(AppSupportPaths::appSupportDirectory()).removeRecursively();
    ASSERT_TRUE(AppSupportPaths::ensureAppSupportDirectoryExists());
    const QString closed = AppSupportPaths::file(QStringLiteral("zu"));
    ASSERT_TRUE(QDir().mkdir(closed));
    writeRaw(closed + QStringLiteral("/hosts.json"), "[1]");
    writeRaw(AppSupportPaths::file(QStringLiteral("datei")), "x");
    struct Case {
        const char *name;
        QString path;
    };
    for (const Case &c : {Case{"folder without rights", closed + QStringLiteral("/hosts.json")},
                          Case{"a file on the way", AppSupportPaths::file(QStringLiteral("datei/hosts.json"))}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QFile::setPermissions(closed, {}));
        {
            WithoutFileRights rights;
            if (!rights.unavailableReason().isEmpty())
                GTEST_SKIP() << rights.unavailableReason().toStdString();
            StoreFile file(c.path);
            EXPECT_FALSE(file.read().has_value());
            EXPECT_FALSE(file.isWritable());
            EXPECT_FALSE(file.readError().isEmpty());
            EXPECT_FALSE(file.write("[]"));
        }
        ASSERT_TRUE(QFile::setPermissions(closed, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        EXPECT_EQ(StoreFile(closed + QStringLiteral("/hosts.json")).read(), QByteArray("[1]"));
    }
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

// A save on a disk that cannot take it, at every size a store writes (most stay below the 16 KiB
// that a buffered write keeps until its commit): it fails, the file keeps what it held, nothing is
// left beside it, and the failure is listed with its reason. Once the disk takes it again, the
// retry writes the bytes that failed.
class StoreFileOnBadDiskTest : public testing::TestWithParam<SmallDisk::Fault> {};

TEST_P(StoreFileOnBadDiskTest, FailsWithoutTouchingTheFileAndWritesLater)
{
    QDir(AppSupportPaths::appSupportDirectory()).removeRecursively();
    SmallDisk disk(AppSupportPaths::appSupportDirectory());
    if (!disk.unavailableReason().isEmpty())
        GTEST_SKIP() << disk.unavailableReason().toStdString();
    const QString path = AppSupportPaths::file(QStringLiteral("probe.json"));
    SaveFailures *failures = SaveFailures::instance();
    ASSERT_TRUE(failures);

    for (const qsizetype size :
         {qsizetype(40), qsizetype(4000), qsizetype(16000), qsizetype(17000), qsizetype(40000)}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(disk.mend());
        StoreFile file(path);
        const QByteArray before = "[\"vorher\"]";
        ASSERT_TRUE(file.write(before));
        ASSERT_TRUE(disk.breakWith(GetParam()));

        const QByteArray after = "[\"" + QByteArray(size - 4, 'n') + "\"]";
        EXPECT_FALSE(file.write(after));
        // Checked before a read, which would remove such a copy.
        EXPECT_EQ(QDir(AppSupportPaths::appSupportDirectory())
                      .entryList({QStringLiteral("*probe.json.*")}, QDir::Files | QDir::Hidden),
                  QStringList());
        EXPECT_EQ(StoreFile(path).read(), before);
        EXPECT_TRUE(file.hasPendingWrite());
        const QList<SaveFailures::Failure> listed = failures->current();
        ASSERT_EQ(listed.size(), 1);
        EXPECT_EQ(listed.constFirst().path, path);
        EXPECT_EQ(listed.constFirst().reason(), GetParam().reason);
        // The second failure of the same file is no new entry.
        EXPECT_FALSE(file.write(after));
        EXPECT_EQ(failures->current().size(), 1);

        // Newer bytes handed over meanwhile fail too, and are what the retry writes.
        const QByteArray newest = "[\"neu\"]";
        file.writeLater(newest);
        EXPECT_TRUE(StoreFile::waitForWrites(5000));
        EXPECT_TRUE(file.hasPendingWrite());
        EXPECT_EQ(failures->current().size(), 1);

        ASSERT_TRUE(disk.mend());
        failures->retryNow();
        EXPECT_TRUE(StoreFile::waitForWrites(5000));
        EXPECT_FALSE(file.hasPendingWrite());
        EXPECT_EQ(StoreFile(path).read(), newest);
        EXPECT_TRUE(failures->current().isEmpty());
        EXPECT_EQ(QFileInfo(path).permissions() & 0xF0FF, QFile::ReadOwner | QFile::WriteOwner);
    }
}

// A file that goes while its bytes still wait takes its entry with it: nobody would write them.
TEST_P(StoreFileOnBadDiskTest, AFileThatGoesLeavesNoEntry)
{
    QDir(AppSupportPaths::appSupportDirectory()).removeRecursively();
    SmallDisk disk(AppSupportPaths::appSupportDirectory());
    if (!disk.unavailableReason().isEmpty())
        GTEST_SKIP() << disk.unavailableReason().toStdString();
    ASSERT_TRUE(disk.breakWith(GetParam()));
    QSignalSpy changed(SaveFailures::instance(), &SaveFailures::changed);
    {
        StoreFile file(AppSupportPaths::file(QStringLiteral("weg.json")));
        EXPECT_FALSE(file.write("[]"));
        EXPECT_EQ(SaveFailures::instance()->current().size(), 1);
    }
    EXPECT_TRUE(SaveFailures::instance()->current().isEmpty());
    // Told on the main thread, as the window needs it.
    EXPECT_TRUE(Spin::until([&] { return changed.size() >= 1; }));
}

// A disk that hangs (frozen here, as a network or USB disk that stops answering) holds up no one who
// hands it bytes: only the newest wait, and they are on the disk before anyone reads the file or the
// StoreFile goes, however long that takes.
TEST(StoreFileTest, AHungDiskHoldsUpNoSaveAndGetsTheNewestBytesOnceItMoves)
{
    QDir(AppSupportPaths::appSupportDirectory()).removeRecursively();
    FrozenDisk disk(AppSupportPaths::appSupportDirectory());
    if (!disk.unavailableReason().isEmpty())
        GTEST_SKIP() << disk.unavailableReason().toStdString();
    const QString path = AppSupportPaths::file(QStringLiteral("probe.json"));
    std::optional<StoreFile> file(std::in_place, path);
    ASSERT_TRUE(file->write("[0]"));
    ASSERT_TRUE(disk.freeze());
    const auto thawAtEnd = qScopeGuard([&] { disk.thaw(); });

    QElapsedTimer handing;
    handing.start();
    for (int round = 1; round <= 50; ++round)
        file->writeLater("[" + QByteArray::number(round) + "]");
    EXPECT_LT(handing.elapsed(), 100);
    EXPECT_FALSE(StoreFile::waitForWrites(300));
    EXPECT_TRUE(file->hasPendingWrite());

    // A reader of the file waits for what was handed over, and so does the StoreFile's end.
    std::thread thawer([&] {
        QThread::msleep(300);
        disk.thaw();
    });
    EXPECT_EQ(StoreFile(path).read(), QByteArray("[50]"));
    thawer.join();
    ASSERT_TRUE(disk.freeze());
    file->writeLater("[51]");
    thawer = std::thread([&] {
        QThread::msleep(300);
        disk.thaw();
    });
    file.reset();
    thawer.join();
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("[51]"));
    EXPECT_TRUE(StoreFile::waitForWrites(0));
}

INSTANTIATE_TEST_SUITE_P(Disks, StoreFileOnBadDiskTest, testing::ValuesIn(SmallDisk::faults()), SmallDisk::faultName);

} // namespace

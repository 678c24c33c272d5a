/*
 * Uploads, downloads, lists and archives files through an SSHConnection and compares the results
 * with what the server itself reports. The tests prepare and inspect remote files with the
 * server's own run(), outside the connection being tested, so a mistake in the transfer code
 * cannot hide itself. Spin::await drives each coroutine to its end and lets an SSHError come out
 * as a C++ exception, which the failure tests catch and examine. Local results go into the
 * fixture's temporary folder, where leftover partial files are looked for. The last test needs a
 * server with its own settings, so it builds server, key store and connection by hand.
 */
#include "SSH/SSHTestSupport.h"

#include "fixtures/RandomBytes.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <functional>

#include <unistd.h>

namespace {

class SSHFileStreamTest : public SSHServerTest {
protected:
    // Reads the file through standard input, so sha256sum has no file name to escape in its
    // output, and the first 64 characters are the bare hex digest. The path is put between single
    // quotes and must not contain one. If the file cannot be read the result is empty and matches
    // no digest.
    QByteArray remoteSha(const QString &path)
    {
        return m_server.run(QStringLiteral("sha256sum < '%1'").arg(path)).out.left(64);
    }
};

// Lowercase hex, the same form sha256sum prints, so the two compare as text.
QByteArray sha(const QByteArray &bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(); }

TEST_F(SSHFileStreamTest, UploadAndDownloadRoundTripByteForByte)
{
    SSHConnection &connection = connect();
    const QString dir = m_server.makeRemoteDir();
    constexpr qsizetype slice = SSHConnection::uploadSliceSize;
    // Sizes at the slice boundary: nothing, one byte, exactly one slice, one byte into a second
    // slice, then larger files with an uneven end.
    const QList<qsizetype> sizes = {0, 1, slice, slice + 1, 200000, 3 * 1024 * 1024 + 7};
    QStringList expectedSums;
    for (const qsizetype size : sizes) {
        SCOPED_TRACE(size);
        const QByteArray bytes = randomBytes(size);
        // No step here creates "nested"; the upload has to make the missing parent folder.
        const QString path = dir + QStringLiteral("/nested/f%1").arg(size);

        QList<qint64> sent;
        Spin::await(connection.upload(bytes, path, [&](qint64 n) { sent.append(n); }));
        QList<qint64> expected;
        // Progress is a running total, reported after each slice. The loop stops short of size, so
        // a file of exactly one slice is expected to report once, while slice + 1 bytes report
        // slice and then slice + 1.
        for (qint64 end = slice; end < size; end += slice)
            expected.append(end);
        // An empty upload reports no progress at all.
        if (size > 0)
            expected.append(size);
        EXPECT_EQ(sent, expected);
        // The one-piece form writes the same bytes.
        Spin::await(connection.upload(bytes, path + QStringLiteral(".whole")));
        // Twice, because each size leaves two files, in the order in which the command below reads
        // them: f, then f.whole.
        expectedSums << QString::fromLatin1(sha(bytes)) << QString::fromLatin1(sha(bytes));

        QList<qint64> received;
        const QByteArray back = Spin::await(connection.download(path, [&](qint64 n) { received.append(n); }));
        EXPECT_EQ(back, bytes);
        // How a download is cut into pieces is not fixed, so the totals need only never fall and
        // must end at the full size.
        EXPECT_TRUE(std::is_sorted(received.begin(), received.end()));
        EXPECT_EQ(received.isEmpty() ? 0 : received.last(), size);
    }
    // What the server stored, checked by the server itself.
    QString command = QStringLiteral("cd '%1/nested' && for f in").arg(dir);
    // arg() replaces both %1 at once, so size 1 adds " f1 f1.whole".
    for (const qsizetype size : sizes)
        command += QStringLiteral(" f%1 f%1.whole").arg(size);
    // Reading by redirection and cutting to 64 characters leaves one bare digest per line, which
    // splits straight into the expected list.
    command += QStringLiteral("; do sha256sum < \"$f\" | cut -c1-64; done");
    EXPECT_EQ(QString::fromLatin1(m_server.run(command).out).split(QLatin1Char('\n'), Qt::SkipEmptyParts), expectedSums);
}

TEST_F(SSHFileStreamTest, OddNamesStayOneWord)
{
    SSHConnection &connection = connect();
    const QString dir = m_server.makeRemoteDir() + QStringLiteral("/site");
    // Names that a shell would expand or split, that a line-based listing would break in two, or
    // that a command would take for an option.
    const QStringList names = {QStringLiteral("it's"),       QStringLiteral("a b"),          QStringLiteral("$HOME"),
                               QStringLiteral("`id`"),       QStringLiteral("new\nline"),    QStringLiteral("-leading"),
                               QStringLiteral("--checkpoint=1"), QStringLiteral("Ünïcødé ✓")};
    for (const QString &name : names) {
        const QByteArray content = name.toUtf8() + " content";
        Spin::await(connection.upload(content, dir + QLatin1Char('/') + name));
        EXPECT_EQ(Spin::await(connection.download(dir + QLatin1Char('/') + name)), content) << name.toStdString();
    }
    // Nothing else appeared: no name was expanded or split.
    const QList<RemoteFile> listed = Spin::await(connection.listDirectory(dir));
    EXPECT_EQ(listed.size(), names.size()); // "new\nline" is one name, not two lines
    // The second field tells folders from files; this entry is a file.
    EXPECT_TRUE(listed.contains(RemoteFile{QStringLiteral("new\nline"), false}));

    // Into a new folder whose name ends in a line feed: that folder is made, and no other.
    const QString lineFeedDir = m_server.makeRemoteDir();
    Spin::await(connection.upload("inside", lineFeedDir + QStringLiteral("/folder\n/f")));
    EXPECT_EQ(Spin::await(connection.download(lineFeedDir + QStringLiteral("/folder\n/f"))), "inside");
    // find prints one x per entry instead of its name, so the line feed in the name cannot change
    // the count. If a plain "folder" exists, the && chain stops and the exit code is not 0.
    const SshServer::Result made =
        m_server.run(QStringLiteral("cd '%1' && test ! -e folder && find . -mindepth 1 -printf x | wc -c").arg(lineFeedDir));
    EXPECT_EQ(made.exitCode, 0) << "a stray folder without the line feed";
    EXPECT_EQ(made.out.trimmed(), "2"); // "folder\n" and its file

    // A folder whose own name would be an option to tar.
    const QString odd = dir + QStringLiteral("/--checkpoint-action=exec=touch x");
    Spin::await(connection.upload("inner", odd + QStringLiteral("/inner")));
    // Both folders are asked for with a trailing slash, and the archive must still hold them under
    // their own last name.
    for (const QString &folder : {dir, odd}) {
        const QByteArray archive = Spin::await(connection.downloadFolderTarGz(folder + QLatin1Char('/')));
        // The streaming form writes the same archive into a file.
        const QString archiveFile = m_local.filePath(QStringLiteral("folder.tar.gz"));
        // The second round writes to the same path, so its comparison also fails if an existing
        // archive is not replaced.
        Spin::await(connection.downloadFolderTarGzToFile(folder + QLatin1Char('/'), archiveFile));
        QProcess tar;
        tar.setWorkingDirectory(m_local.path());
        tar.start(QStringLiteral("tar"), {QStringLiteral("-tzf"), QStringLiteral("-")});
        tar.write(archive);
        // tar reads the archive from standard input and would wait for more without this end.
        tar.closeWriteChannel();
        ASSERT_TRUE(tar.waitForFinished(10000));
        const QStringList entries = QString::fromUtf8(tar.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QProcess fromFile;
        fromFile.start(QStringLiteral("tar"), {QStringLiteral("-tzf"), archiveFile});
        ASSERT_TRUE(fromFile.waitForFinished(10000));
        EXPECT_EQ(QString::fromUtf8(fromFile.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts), entries);
        // Taken from the path without the slash; with it, the last section would be empty.
        const QString top = folder.section(QLatin1Char('/'), -1);
        ASSERT_FALSE(entries.isEmpty());
        for (const QString &entry : entries)
            EXPECT_TRUE(entry.startsWith(top + QLatin1Char('/'))) << entry.toStdString();
        if (folder == dir) {
            EXPECT_TRUE(entries.contains(QStringLiteral("site/it's"))) << entries.join(QLatin1Char('|')).toStdString();
        }
    }
    // Taken as a tar option, the folder's name would have run "touch x"; no such file may have
    // appeared in dir.
    EXPECT_NE(m_server.run(QStringLiteral("test -e '%1/x'").arg(dir)).exitCode, 0);
}

TEST_F(SSHFileStreamTest, FailuresCarryTheServersText)
{
    SSHConnection &connection = connect();
    const QString dir = m_server.makeRemoteDir();
    try {
        Spin::await(connection.download(dir + QStringLiteral("/missing")));
        FAIL() << "a missing file downloaded";
    } catch (const SSHError &error) {
        // The failure is that of the remote command, so its exit status and its error text have to
        // reach the caller.
        EXPECT_EQ(error.kind(), SSHError::Kind::commandFailed);
        EXPECT_EQ(error.exitStatus(), 1);
        EXPECT_TRUE(error.message().contains(QStringLiteral("No such file"))) << error.message().toStdString();
    }
    try {
        Spin::await(connection.downloadFolderTarGz(dir + QStringLiteral("/missing")));
        FAIL() << "a missing folder was archived";
    } catch (const SSHError &error) {
        EXPECT_EQ(error.kind(), SSHError::Kind::commandFailed);
        EXPECT_NE(error.exitStatus(), 0);
    }
    // Mode 500 lets the owner enter and read the folder but not create files in it. Root is not
    // held back by this, so the test depends on an ordinary login user.
    ASSERT_EQ(m_server.run(QStringLiteral("mkdir '%1/locked' && chmod 500 '%1/locked'").arg(dir)).exitCode, 0);
    try {
        Spin::await(connection.upload("x", dir + QStringLiteral("/locked/f"), [](qint64) {}));
        FAIL() << "an upload into a read-only folder worked";
    } catch (const SSHError &error) {
        EXPECT_EQ(error.kind(), SSHError::Kind::uploadFailed);
        // A folder the user may not write is found before any byte is sent, and said in German.
        EXPECT_TRUE(error.description().startsWith(QStringLiteral("Upload fehlgeschlagen (exit 1). ")))
            << error.description().toStdString();
        EXPECT_TRUE(error.description().contains(QStringLiteral("In den Ordner darfst du nicht schreiben.")))
            << error.description().toStdString();
    }
}

TEST_F(SSHFileStreamTest, FilesStreamWithoutBeingHeldWhole)
{
    SSHConnection &connection = connect();
    const QString dir = m_server.makeRemoteDir();
    const QByteArray bytes = randomBytes(5 * 1024 * 1024 + 3);
    const QString source = m_local.filePath(QStringLiteral("source.bin"));
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // Closing flushes QFile's buffer; the upload opens the file by its path and has to find all
    // the bytes there.
    file.close();

    qint64 lastSent = 0;
    Spin::await(connection.uploadFile(source, dir + QStringLiteral("/big"), [&](qint64 n) { lastSent = n; }));
    EXPECT_EQ(lastSent, bytes.size());
    EXPECT_EQ(remoteSha(dir + QStringLiteral("/big")), sha(bytes));

    const QString target = m_local.filePath(QStringLiteral("back.bin"));
    Spin::await(connection.downloadToFile(dir + QStringLiteral("/big"), target));
    QFile back(target);
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(sha(back.readAll()), sha(bytes));
    back.close();

    // A failed download neither replaces the existing file nor leaves a partial one behind.
    EXPECT_THROW(Spin::await(connection.downloadToFile(dir + QStringLiteral("/missing"), target)), SSHError);
    // Both failing downloads aim at the good file from above, so its size afterwards shows whether
    // either of them touched it.
    EXPECT_THROW(Spin::await(connection.downloadFolderTarGzToFile(dir + QStringLiteral("/missing"), target)), SSHError);
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.size(), bytes.size());
    // source.bin, back.bin and the key store. Hidden files count too, so a temporary file with a
    // leading dot would be noticed.
    EXPECT_EQ(QDir(m_local.path()).entryList(QDir::Files | QDir::Hidden).size(), 3); // known_hosts.json too
}

// A download into a disk that fills up fails with the local reason, leaves no partial file behind,
// and the connection goes on working; a download that fits is whole. Both ways the file is
// written: on the connection's thread, and on a thread of its own while someone types.
TEST_F(SSHFileStreamTest, ADiskFullDownloadFailsWithItsReasonAndLeavesNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the small disk is mounted by root";
    const QString small = m_local.filePath(QStringLiteral("small"));
    ASSERT_TRUE(QDir().mkpath(small));
    ASSERT_EQ(
        QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                    QStringLiteral("size=1m"), QStringLiteral("tmpfs"), small}),
        0);
    // Runs on each way out, a failed ASSERT included, and before the fixture removes its temporary
    // folder. The lazy form detaches the disk even if a file on it is still open.
    const auto unmount = qScopeGuard([&] {
        QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), small});
    });
    SSHConnection &connection = connect();
    QByteArray digest;
    const QString fits = makeRandomRemoteFile(700 * 1024, &digest);
    QByteArray ignored;
    const QString tooLarge = makeRandomRemoteFile(8 * 1024 * 1024, &ignored);
    // Held in this scope so that the shell stays open through both rounds.
    const std::shared_ptr<PTYSession> shell = Spin::await(connection.openShell(QStringLiteral("xterm"), 80, 24));

    for (const bool typing : {false, true}) {
        SCOPED_TRACE(typing ? "while someone types" : "nobody types");
        // A keystroke right before the download is what makes this round count as typing.
        if (typing)
            shell->write(" ");
        try {
            Spin::await(connection.downloadToFile(tooLarge, small + QStringLiteral("/big")));
            ADD_FAILURE() << "8 MiB fitted into 1 MiB";
        } catch (const SSHError &error) {
            EXPECT_EQ(error.kind(), SSHError::Kind::localFileFailed);
            // The system's own text for a full disk has to appear in the description.
            EXPECT_TRUE(error.description().contains(QString::fromLocal8Bit(::strerror(ENOSPC))))
                << error.description().toStdString();
        }
        EXPECT_TRUE(QDir(small).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());

        // The broken-off download must not disturb the next command on the same connection.
        EXPECT_EQ(run(connection, QStringLiteral("echo still")).standardOutput, "still\n");
        const QString target = small + QStringLiteral("/fits");
        // The call returns the number of bytes written, here 716,800, which fits into the 1 MiB
        // disk.
        EXPECT_EQ(Spin::await(connection.downloadToFile(fits, target)), 700 * 1024);
        EXPECT_EQ(sha256Of(target), digest);
        // The next round expects an empty disk, and two files of 700 KiB would not fit together.
        QFile::remove(target);
    }
}

// Each request keeps no more output than it can use, and says so when the server sends more.
TEST_F(SSHFileStreamTest, OutputBeyondWhatARequestCanUseFails)
{
    SSHConnection &connection = connect();
    const QString dir = m_server.makeRemoteDir();
    // 17,000 names of 250 bytes: a listing of more than 4 MiB.
    ASSERT_EQ(m_server.run(QStringLiteral("mkdir '") + dir +
                           QStringLiteral("/big' && cd \"$_\" && seq -f '%0250.0f' 17000 | xargs touch --"))
                  .exitCode,
              0);
    // One byte more than the download limit used below.
    ASSERT_EQ(m_server.run(QStringLiteral("head -c 100001 /dev/zero > '%1/file'").arg(dir)).exitCode, 0);
    // Each request asks for more than its limit: "seq 1 2000" prints 8,893 bytes against 4,096,
    // and the file has 100,001 bytes against 100,000.
    const struct {
        const char *name;
        // The lambdas are coroutines that reach their captures through the lambda object. The
        // array keeps that object alive until the task has been awaited.
        std::function<QCoro::Task<>()> request;
        qint64 limit;
    } requests[] = {
        {"command", [&]() -> QCoro::Task<> { co_await connection.exec(QStringLiteral("seq 1 2000"), std::nullopt, 4096); }, 4096},
        {"download", [&]() -> QCoro::Task<> { co_await connection.download(dir + QStringLiteral("/file"), {}, 100000); }, 100000},
        {"listing", [&]() -> QCoro::Task<> { co_await connection.listDirectory(dir + QStringLiteral("/big")); },
         SSHConnection::listingOutputLimit},
    };
    for (const auto &request : requests) {
        SCOPED_TRACE(request.name);
        try {
            Spin::await(request.request());
            ADD_FAILURE() << "no limit";
        } catch (const SSHError &error) {
            // The error has to name the limit that was passed, not just be of the right kind.
            EXPECT_EQ(error, SSHError::outputTooLarge(request.limit));
        }
    }
    // At the limit itself, and on the same connection afterwards, all is well.
    EXPECT_EQ(Spin::await(connection.exec(QStringLiteral("head -c 4096 /dev/zero"), std::nullopt, 4096)).standardOutput.size(), 4096);
    // The limit is inclusive: the file that failed at 100,000 passes at 100,001.
    EXPECT_EQ(Spin::await(connection.download(dir + QStringLiteral("/file"), {}, 100001)).size(), 100001);
    // "big" and "file". The many names inside "big" do not count towards the listing of its
    // parent.
    EXPECT_EQ(Spin::await(connection.listDirectory(dir)).size(), 2);
}

TEST_F(SSHFileStreamTest, HomeAndShortListing)
{
    SSHConnection &connection = connect();
    EXPECT_EQ(Spin::await(connection.remoteHome()), SshServer::userHome());
    const QString dir = m_server.makeRemoteDir();
    ASSERT_EQ(m_server.run(QStringLiteral("cd '%1' && mkdir zdir && touch B a .h").arg(dir)).exitCode, 0);
    // Folders come first, then files without regard to case: "a" stands before "B", although B has
    // the lower character code. Hidden files are listed as well.
    const QList<RemoteFile> expected = {{"zdir", true}, {".h", false}, {"a", false}, {"B", false}};
    EXPECT_EQ(Spin::await(connection.listDirectory(dir)), expected);
    EXPECT_THROW(Spin::await(connection.listDirectory(dir + QStringLiteral("/missing"))), SSHError);
}

} // namespace

namespace {

// OpenSSH renews the keys after about a gigabyte; here after every few hundred kilobytes, while
// data flows both ways.
TEST(SSHRekeyTest, TransfersSurviveKeyRenewals)
{
    // This test has no fixture to skip it when no server can be started, so it asks for itself.
    if (!SshServer::unavailableReason().isEmpty())
        GTEST_SKIP() << SshServer::unavailableReason().toStdString();
    // 3 MiB is twelve times this limit, so the keys are renewed many times in each direction.
    SshServer server({.extraConfig = {QStringLiteral("RekeyLimit 256K")}});
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    QTemporaryDir local;
    // Declared before the connection, so the store outlives it.
    auto knownHosts = std::make_shared<KnownHostsStore>(local.filePath(QStringLiteral("k.json")));
    SSHConnection connection({server.host(), server.port(), SshServer::user(), SSHAuthMethod::password(SshServer::password())},
                             knownHosts);
    Spin::await(connection.connect());
    const QString dir = server.makeRemoteDir();
    QByteArray bytes(3 * 1024 * 1024, Qt::Uninitialized);
    // The i / 251 term shifts the pattern by one every 251 bytes, so it does not repeat every 256:
    // byte 0 is 0 but byte 256 is 1 (1792 + 1, modulo 256). A block put in the wrong place is
    // therefore likely to show.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + i / 251);
    Spin::await(connection.upload(bytes, dir + QStringLiteral("/r"), [](qint64) {}), 60000);
    EXPECT_EQ(Spin::await(connection.download(dir + QStringLiteral("/r")), 60000), bytes);
    Spin::await(connection.close());
}

} // namespace

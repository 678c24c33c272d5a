#include "Files/FileSession.h"
#include "SSH/KnownHostsStore.h"
#include "SSH/RemoteCommand.h"
#include "SSH/SSHConnection.h"
#include "Services/FileSizeText.h"

#include "fixtures/RandomBytes.h"
#include "fixtures/SshProfile.h"
#include "fixtures/SshServer.h"
#include "fixtures/Spin.h"
#include "fixtures/StartPeer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <memory>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The test user's login shell: bash, dash as a plain POSIX shell, fish and tcsh, which read other
// languages, and bash whose .bashrc ends by starting fish (Debian's .bashrc, which returns early
// when not interactive). The chatty ones greet on every command from the start-up file they read
// for commands (SshServer::makeLoginChatty).
enum class LoginShell { bash, dash, fish, tcsh, bashThenFish, chattyBash, chattyFish, chattyZsh, chattyTcsh };

// A started file session on a real sshd, logged in as the test user of one login shell, in a fresh
// folder of that user's home.
class FileSessionTest : public testing::TestWithParam<LoginShell> {
protected:
    void SetUp() override
    {
        SshServer::Options options;
        // The account's temporary folder is the shared /tmp, which others may write, as on most
        // servers: the second-user tests watch it.
        options.extraConfig = {QStringLiteral("SetEnv TMPDIR=/tmp")};
        switch (GetParam()) {
        case LoginShell::dash:
            options.loginShell = QStringLiteral("/bin/dash");
            break;
        case LoginShell::fish:
            options.loginShell = QStringLiteral("/usr/bin/fish");
            break;
        case LoginShell::tcsh:
            options.loginShell = QStringLiteral("/usr/bin/tcsh");
            break;
        case LoginShell::bashThenFish:
        case LoginShell::chattyBash:
            options.throwAwayHome = true;
            break;
        case LoginShell::chattyFish:
            options.loginShell = QStringLiteral("/usr/bin/fish");
            options.throwAwayHome = true;
            break;
        case LoginShell::chattyZsh:
            options.loginShell = QStringLiteral("/usr/bin/zsh");
            options.throwAwayHome = true;
            break;
        case LoginShell::chattyTcsh:
            options.loginShell = QStringLiteral("/usr/bin/tcsh");
            options.throwAwayHome = true;
            break;
        case LoginShell::bash:
            break;
        }
        ASSERT_TRUE(options.loginShell.isEmpty() || QFile::exists(options.loginShell))
            << options.loginShell.toStdString() << " is not installed (scripts/bootstrap)";
        m_server = std::make_unique<SshServer>(options);
        QV_START_PEER_OR_SKIP(*m_server);
        if (GetParam() == LoginShell::bashThenFish) {
            ASSERT_EQ(m_server
                          ->run(QStringLiteral("cp /etc/skel/.bashrc /etc/skel/.profile ~ && "
                                               "echo 'exec fish' >> ~/.bashrc"))
                          .exitCode,
                      0);
        }
        if (GetParam() >= LoginShell::chattyBash) {
            ASSERT_TRUE(m_server->makeLoginChatty());
        }
        ASSERT_TRUE(m_local.isValid());
        m_knownHosts = std::make_shared<KnownHostsStore>(m_local.filePath(QStringLiteral("known_hosts.json")));
        m_connection = std::make_shared<SSHConnection>(
            SSHCredentials{m_server->host(), m_server->port(), m_server->loginUser(),
                           SSHAuthMethod::password(SshServer::password())},
            m_knownHosts);
        Spin::await(m_connection->connect());
        m_dir = m_server->makeRemoteDir();
        ASSERT_FALSE(m_dir.isEmpty());
    }

    void TearDown() override
    {
        if (m_connection)
            Spin::await(m_connection->close(), 10000);
    }

    std::unique_ptr<FileSession> session(const std::optional<QString> &start)
    {
        auto made = std::make_unique<FileSession>(m_connection, sshProfile(*m_server, QStringLiteral("files")));
        Spin::await(made->startBorrowed(start));
        return made;
    }

    // Runs a shell command of the test's own on the server, on a channel of its own; the command
    // must succeed.
    QByteArray server(const QString &command)
    {
        const SSHCommandResult result = Spin::await(m_connection->exec(command));
        EXPECT_EQ(result.exitStatus, 0) << command.toStdString() << ": " << result.standardError.toStdString();
        return result.standardOutput;
    }
    bool serverTest(const QString &test)
    {
        return Spin::await(m_connection->exec(QStringLiteral("test ") + test)).exitStatus == 0;
    }
    static QString q(const QString &text) { return RemoteCommand::shellQuote(text); }

    // The names below a remote folder, exactly as bytes.
    QList<QByteArray> remoteNames(const QString &dir)
    {
        QList<QByteArray> names = server(QStringLiteral("cd %1 && find . -mindepth 1 -printf '%P\\0'").arg(q(dir)))
                                      .split('\0');
        names.removeAll(QByteArray());
        std::sort(names.begin(), names.end());
        return names;
    }

    static RemoteEntry entry(const FileSession &session, const QByteArray &rawName)
    {
        for (const RemoteEntry &e : session.entries()) {
            if (e.rawName == rawName)
                return e;
        }
        ADD_FAILURE() << "no entry " << rawName.toStdString() << " in " << session.path().toStdString();
        return {};
    }

    static QStringList names(const FileSession &session)
    {
        QStringList shown;
        for (const RemoteEntry &e : session.entries())
            shown << e.name;
        return shown;
    }

    QString localFile(const QString &relative, const QByteArray &content)
    {
        const QString path = m_local.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(content);
        return path;
    }

    static QByteArray readLocal(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    std::unique_ptr<SshServer> m_server;
    QTemporaryDir m_local;
    std::shared_ptr<KnownHostsStore> m_knownHosts;
    std::shared_ptr<SSHConnection> m_connection;
    QString m_dir;
};

QString shellName(const testing::TestParamInfo<LoginShell> &info)
{
    switch (info.param) {
    case LoginShell::dash:
        return QStringLiteral("dash");
    case LoginShell::fish:
        return QStringLiteral("fish");
    case LoginShell::tcsh:
        return QStringLiteral("tcsh");
    case LoginShell::bashThenFish:
        return QStringLiteral("bashThenFish");
    case LoginShell::chattyBash:
        return QStringLiteral("chattyBash");
    case LoginShell::chattyFish:
        return QStringLiteral("chattyFish");
    case LoginShell::chattyZsh:
        return QStringLiteral("chattyZsh");
    case LoginShell::chattyTcsh:
        return QStringLiteral("chattyTcsh");
    case LoginShell::bash:
        break;
    }
    return QStringLiteral("bash");
}

// Every operation with names that a shell or a command would read as something else, checked on
// the server's disk after each step.
TEST_P(FileSessionTest, OddNamesRoundTripOnTheServersDisk)
{
    const auto files = session(m_dir);
    const QStringList odd = {
        QStringLiteral("it's"),   QStringLiteral("a b"),          QStringLiteral("$HOME"),     QStringLiteral("`x`"),
        QStringLiteral("a\\b"),   QStringLiteral("line\nfeed"),   QStringLiteral("-rf"),       QStringLiteral("--checkpoint=1"),
        QStringLiteral("a\u0308"), QStringLiteral("\u00e4"),      QStringLiteral("\U0001F600"),
    };
    int round = 0;
    for (const QString &name : odd) {
        SCOPED_TRACE(name.toStdString());
        const QString folder = QStringLiteral("d ") + name; // a folder, renamed to `name` below
        const QString folderPath = m_dir + QLatin1Char('/') + folder;
        const QString renamedPath = m_dir + QLatin1Char('/') + name;

        Spin::await(files->makeDirectory(folder));
        ASSERT_TRUE(serverTest(QStringLiteral("-d ") + q(folderPath))) << files->status().toStdString();
        const RemoteEntry made = entry(*files, folder.toUtf8());
        EXPECT_TRUE(made.isDirectory);
        EXPECT_EQ(made.name, folder);

        Spin::await(files->rename(made, name));
        EXPECT_TRUE(serverTest(QStringLiteral("-d ") + q(renamedPath))) << files->status().toStdString();
        EXPECT_FALSE(serverTest(QStringLiteral("-e ") + q(folderPath)));

        Spin::await(files->chmod(entry(*files, name.toUtf8()), QStringLiteral("750")));
        EXPECT_EQ(server(QStringLiteral("stat -c %a -- ") + q(renamedPath)).trimmed(), "750");

        // A local file of the same name goes into the folder and comes back unchanged.
        Spin::await(files->open(entry(*files, name.toUtf8())));
        EXPECT_EQ(files->remotePath().bytes(), renamedPath.toUtf8());
        const QByteArray content = name.toUtf8() + "\ncontent\n";
        const QString local = localFile(QStringLiteral("up%1/").arg(round) + name, content);
        Spin::await(files->upload({local}));
        EXPECT_EQ(server(QStringLiteral("cat -- ") + q(renamedPath + QLatin1Char('/') + name)), content)
            << files->status().toStdString();
        const QString back = m_local.filePath(QStringLiteral("back%1").arg(round));
        Spin::await(files->download(entry(*files, name.toUtf8()), back));
        EXPECT_EQ(readLocal(back), content) << files->status().toStdString();

        // The folder as an archive holds the folder under its own name, with the file in it.
        Spin::await(files->goUp());
        const QString archive = m_local.filePath(QStringLiteral("folder%1.tar.gz").arg(round));
        Spin::await(files->downloadFolder(entry(*files, name.toUtf8()), archive));
        const QString unpacked = m_local.filePath(QStringLiteral("unpacked%1").arg(round));
        QDir().mkpath(unpacked);
        EXPECT_EQ(QProcess::execute(QStringLiteral("tar"), {QStringLiteral("-xzf"), archive, QStringLiteral("-C"), unpacked}), 0);
        EXPECT_EQ(readLocal(unpacked + QLatin1Char('/') + name + QLatin1Char('/') + name), content);
        EXPECT_EQ(QDir(unpacked).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{name});

        Spin::await(files->remove(entry(*files, name.toUtf8())));
        EXPECT_FALSE(serverTest(QStringLiteral("-e ") + q(renamedPath)));
        EXPECT_TRUE(files->status().endsWith(QStringLiteral(" Einträge — ") + m_dir)) << files->status().toStdString();
        ++round;
    }
    // Nothing else was made, expanded or split on the way.
    EXPECT_EQ(remoteNames(m_dir), QList<QByteArray>());
}

TEST_P(FileSessionTest, ANameThatIsNotUtf8CanBeRenamedFetchedAndDeleted)
{
    server(QStringLiteral("cd %1 && printf payload > \"$(printf 'bad\\377\\376.txt')\" && "
                          "mkdir \"$(printf 'dir\\377')\" && touch \"$(printf 'dir\\377')/inner\"")
               .arg(q(m_dir)));
    const auto files = session(m_dir);
    const RemoteEntry bad = entry(*files, "bad\xff\xfe.txt");
    EXPECT_EQ(bad.name, QStringLiteral("bad\uFFFD\uFFFD.txt"));

    const QString local = m_local.filePath(QStringLiteral("fetched"));
    Spin::await(files->download(bad, local));
    EXPECT_EQ(readLocal(local), "payload") << files->status().toStdString();
    const std::optional<RemoteTextFile> text = Spin::await(files->readTextFile(bad));
    ASSERT_TRUE(text) << files->status().toStdString();
    EXPECT_EQ(text->text(), QStringLiteral("payload"));

    Spin::await(files->rename(bad, QStringLiteral("fixed.txt")));
    EXPECT_EQ(remoteNames(m_dir), (QList<QByteArray>{"dir\xff", "dir\xff/inner", "fixed.txt"}));

    // Into the folder and back out: its bytes are the path.
    Spin::await(files->open(entry(*files, "dir\xff")));
    EXPECT_EQ(files->remotePath().bytes(), m_dir.toUtf8() + "/dir\xff");
    EXPECT_EQ(names(*files), QStringList{QStringLiteral("inner")});
    Spin::await(files->goUp());
    const QString archive = m_local.filePath(QStringLiteral("dir.tar.gz"));
    Spin::await(files->downloadFolder(entry(*files, "dir\xff"), archive));
    QProcess tar;
    tar.start(QStringLiteral("tar"), {QStringLiteral("--quoting-style=literal"), QStringLiteral("-tzf"), archive});
    ASSERT_TRUE(tar.waitForFinished(10000));
    EXPECT_EQ(tar.readAllStandardOutput(), QByteArray("dir\xff/\ndir\xff/inner\n"));

    Spin::await(files->remove(entry(*files, "dir\xff")));
    EXPECT_EQ(remoteNames(m_dir), QList<QByteArray>{"fixed.txt"});
}

TEST_P(FileSessionTest, ListsLinksFifosAndOddSpacing)
{
    server(QStringLiteral("cd %1 && ln -s nowhere dangling && mkdir real && ln -s real linkdir && mkfifo fifo && "
                          "touch 'x -> y' ' lead' 'trail ' 'dou  ble' README readme && printf 12345 > five")
               .arg(q(m_dir)));
    const auto files = session(m_dir);
    EXPECT_EQ(files->status(), QStringLiteral("11 Einträge — ") + m_dir);
    EXPECT_EQ(names(*files),
              (QStringList{QStringLiteral("linkdir"), QStringLiteral("real"), QStringLiteral(" lead"),
                           QStringLiteral("dangling"), QStringLiteral("dou  ble"), QStringLiteral("fifo"),
                           QStringLiteral("five"), QStringLiteral("README"), QStringLiteral("readme"),
                           QStringLiteral("trail "), QStringLiteral("x -> y")}));
    // Links are listed as links with their targets; one that leads somewhere shows what it leads to.
    const RemoteEntry dangling = entry(*files, "dangling");
    EXPECT_TRUE(dangling.isSymlink);
    EXPECT_FALSE(dangling.isDirectory);
    EXPECT_EQ(dangling.linkTarget, "nowhere");
    const RemoteEntry linkdir = entry(*files, "linkdir");
    EXPECT_TRUE(linkdir.isDirectory);
    EXPECT_TRUE(linkdir.isSymlink);
    EXPECT_FALSE(linkdir.isForeignLink);
    EXPECT_EQ(linkdir.linkTarget, "real");
    EXPECT_EQ(entry(*files, "five").size, 5);
    EXPECT_EQ(entry(*files, "five").permissions.size(), 9);
    EXPECT_EQ(entry(*files, "x -> y").isSymlink, false);

    // A FIFO is shown but never read: reading it would wait for a writer forever.
    const RemoteEntry fifo = entry(*files, "fifo");
    EXPECT_EQ(fifo.type, 'p');
    const qsizetype records = files->transfers().size();
    Spin::await(files->download(fifo, m_local.filePath(QStringLiteral("fifo"))), 5000);
    EXPECT_EQ(files->status(), QStringLiteral("Download fehlgeschlagen: „fifo“ ist keine reguläre Datei (Ordner, "
                                              "FIFO oder Gerät) und wird nicht gelesen."));
    EXPECT_EQ(files->transfers().size(), records);
    EXPECT_FALSE(Spin::await(files->readTextFile(fifo), 5000));
    EXPECT_TRUE(files->status().startsWith(QStringLiteral("Konnte Datei nicht laden: „fifo“")));
    EXPECT_FALSE(QFile::exists(m_local.filePath(QStringLiteral("fifo"))));
    // Should the listing be out of date, the server does not read it either.
    EXPECT_THROW(Spin::await(m_connection->download(fifo.path()), 5000), SSHError);

    Spin::await(files->open(linkdir));
    EXPECT_EQ(files->path(), m_dir + QStringLiteral("/linkdir"));
}

TEST_P(FileSessionTest, TransfersStreamByteForByte)
{
    const auto files = session(m_dir);
    // Around the size of the pieces an upload is sent in.
    constexpr qsizetype slice = SSHConnection::uploadSliceSize;
    for (const qsizetype size : {qsizetype(0), qsizetype(1), slice, slice + 1, qsizetype(3 * 1024 * 1024 + 7)}) {
        SCOPED_TRACE(size);
        const QByteArray bytes = randomBytes(size);
        const QString name = QStringLiteral("f%1").arg(size);
        Spin::await(files->upload({localFile(name, bytes)}));
        ASSERT_GE(files->transfers().size(), 1);
        const FileSession::Transfer up = files->transfers().first();
        EXPECT_TRUE(up.isUpload);
        EXPECT_EQ(up.name, name);
        EXPECT_EQ(up.state, FileSession::Transfer::State::done);
        EXPECT_EQ(up.transferred, size);
        EXPECT_EQ(up.total, size);
        EXPECT_EQ(server(QStringLiteral("sha256sum < %1").arg(q(m_dir + QLatin1Char('/') + name))).left(64),
                  QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        EXPECT_EQ(entry(*files, name.toUtf8()).size, size);

        // Onto a local file that is there: replaced only by the whole content.
        const QString back = localFile(name + QStringLiteral(".back"), "altes");
        QSignalSpy changes(files.get(), &FileSession::transfersChanged);
        Spin::await(files->download(entry(*files, name.toUtf8()), back));
        EXPECT_EQ(readLocal(back), bytes);
        const FileSession::Transfer down = files->transfers().first();
        EXPECT_FALSE(down.isUpload);
        EXPECT_EQ(down.state, FileSession::Transfer::State::done);
        EXPECT_EQ(down.transferred, size);
        EXPECT_EQ(down.total, size);
        EXPECT_EQ(files->status(), QStringLiteral("geladen: %1 (%2)").arg(name, fileSizeText(size)));
        // The record, the throttled reports (one per 128 KiB at most), the end.
        EXPECT_LE(changes.count(), 1 + size / (128 * 1024) + 1 + 2);
    }
    EXPECT_EQ(files->transfers().size(), 10);
}

// A download that fails leaves the local file that was there as it was, and nothing beside it.
TEST_P(FileSessionTest, AFailedDownloadKeepsTheLocalFile)
{
    server(QStringLiteral("cd %1 && printf new > vanishing && printf z > stays && mkdir folder && touch folder/x")
               .arg(q(m_dir)));
    const auto files = session(m_dir);
    const RemoteEntry vanishing = entry(*files, "vanishing");
    const RemoteEntry folder = entry(*files, "folder");
    server(QStringLiteral("cd %1 && rm vanishing && chmod 000 folder").arg(q(m_dir)));

    const QString kept = localFile(QStringLiteral("keep/kept"), "old content");
    Spin::await(files->download(vanishing, kept));
    EXPECT_TRUE(files->status().startsWith(QStringLiteral("Download fehlgeschlagen: Befehl fehlgeschlagen (exit 1): cat: ")))
        << files->status().toStdString();
    EXPECT_EQ(files->transfers().first().state, FileSession::Transfer::State::failed);
    EXPECT_EQ(files->transfers().first().total, 3);
    Spin::await(files->downloadFolder(folder, kept));
    EXPECT_TRUE(files->status().startsWith(QStringLiteral("Ordner-Download fehlgeschlagen: Befehl fehlgeschlagen (exit 2): tar: ")))
        << files->status().toStdString();
    EXPECT_EQ(files->transfers().first().name, QStringLiteral("folder.tar.gz"));
    EXPECT_EQ(files->transfers().first().state, FileSession::Transfer::State::failed);
    EXPECT_EQ(readLocal(kept), "old content");
    EXPECT_EQ(QDir(m_local.filePath(QStringLiteral("keep"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("kept")});

    // Into a local folder that does not exist: the platform's words behind the prefix.
    const QString nowhere = m_local.filePath(QStringLiteral("missing/x"));
    Spin::await(files->download(entry(*files, "stays"), nowhere));
    EXPECT_EQ(files->status(), QStringLiteral("Download fehlgeschlagen: Die lokale Datei „%1“ kann nicht angelegt werden: "
                                              "No such file or directory")
                                   .arg(nowhere));
    server(QStringLiteral("chmod 755 %1").arg(q(m_dir + QStringLiteral("/folder"))));
}

TEST_P(FileSessionTest, NavigationKeepsItsHistory)
{
    server(QStringLiteral("cd %1 && mkdir -p web/deep 'with space' && touch file").arg(q(m_dir)));
    const QString web = m_dir + QStringLiteral("/web");
    const auto files = session(m_dir);
    EXPECT_TRUE(files->connected());
    EXPECT_TRUE(files->backStack().isEmpty());

    Spin::await(files->open(entry(*files, "web")));
    EXPECT_EQ(files->path(), web);
    EXPECT_EQ(files->status(), QStringLiteral("1 Einträge — ") + web);
    Spin::await(files->goBack());
    EXPECT_EQ(files->path(), m_dir);
    EXPECT_EQ(files->forwardStack(), QList<RemotePath>{RemotePath(web)});
    Spin::await(files->goBack()); // nothing before the start
    EXPECT_EQ(files->path(), m_dir);
    Spin::await(files->goForward());
    EXPECT_EQ(files->path(), web);
    EXPECT_EQ(files->backStack(), QList<RemotePath>{RemotePath(m_dir)});
    EXPECT_TRUE(files->forwardStack().isEmpty());

    // Back, then somewhere new: the way forward is gone. The current folder again: a reload only.
    Spin::await(files->goBack());
    Spin::await(files->go(RemotePath(m_dir + QStringLiteral("/with space"))));
    EXPECT_TRUE(files->forwardStack().isEmpty());
    const QList<RemotePath> history = files->backStack();
    Spin::await(files->go(files->remotePath()));
    EXPECT_EQ(files->backStack(), history);
    EXPECT_EQ(files->status(), QStringLiteral("0 Einträge — ") + m_dir + QStringLiteral("/with space"));

    // Up, also from a path with a trailing slash; never above the root.
    Spin::await(files->go(RemotePath(web + QStringLiteral("/deep/"))));
    Spin::await(files->goUp());
    EXPECT_EQ(files->path(), web);
    Spin::await(files->goUp());
    EXPECT_EQ(files->path(), m_dir);
    Spin::await(files->go(RemotePath(QStringLiteral("/"))));
    const qsizetype depth = files->backStack().size();
    Spin::await(files->goUp());
    EXPECT_EQ(files->path(), QStringLiteral("/"));
    EXPECT_EQ(files->backStack().size(), depth);

    // A typed path: spaces and tabs go, a final line feed stays part of it.
    Spin::await(files->navigate(QStringLiteral(" \t") + m_dir + QStringLiteral("/with space\t ")));
    EXPECT_EQ(files->path(), m_dir + QStringLiteral("/with space"));
    files->setStatus(QStringLiteral("marker"));
    Spin::await(files->navigate(QStringLiteral("   ")));
    Spin::await(files->navigate(files->path()));
    EXPECT_EQ(files->status(), QStringLiteral("marker")); // neither moved nor listed
    Spin::await(files->navigate(web + QStringLiteral("\n")));
    EXPECT_EQ(files->path(), web + QStringLiteral("\n"));
    EXPECT_TRUE(files->status().startsWith(QStringLiteral("Listing fehlgeschlagen: Befehl fehlgeschlagen (exit 2): ls: ")))
        << files->status().toStdString();
    EXPECT_TRUE(files->entries().isEmpty()); // the last listing that worked, of "with space"
    EXPECT_FALSE(files->busy());

    // A file is not opened here.
    Spin::await(files->go(RemotePath(m_dir)));
    Spin::await(files->open(entry(*files, "file")));
    EXPECT_EQ(files->path(), m_dir);
}

TEST_P(FileSessionTest, StartsInTheGivenFolderOrAtHome)
{
    auto fresh = std::make_unique<FileSession>(m_connection, sshProfile(*m_server));
    EXPECT_EQ(fresh->status(), QStringLiteral("verbinde…"));
    EXPECT_FALSE(fresh->connected());
    EXPECT_TRUE(fresh->path().isEmpty());
    Spin::await(fresh->refresh());
    EXPECT_EQ(fresh->status(), QStringLiteral("verbinde…"));

    const QString home = m_server->home();
    for (const std::optional<QString> &start : {std::optional<QString>(), std::optional<QString>(QString())}) {
        const auto files = session(start);
        EXPECT_TRUE(files->connected());
        EXPECT_EQ(files->path(), home);
        EXPECT_TRUE(files->status().endsWith(QStringLiteral(" Einträge — ") + home)) << files->status().toStdString();
    }
    const auto files = session(m_dir);
    EXPECT_EQ(files->path(), m_dir);
    EXPECT_TRUE(files->backStack().isEmpty());
    Spin::await(files->goHome());
    EXPECT_EQ(files->path(), home);
    EXPECT_EQ(files->backStack().size(), 1);
}

TEST_P(FileSessionTest, EachFailureHasItsGermanText)
{
    server(QStringLiteral("cd %1 && mkdir ro locked && printf x > ro/f && printf y > ro/ro-file && touch a b secret && "
                          "chmod 444 ro/ro-file && chmod 000 secret && chmod 555 ro")
               .arg(q(m_dir)));
    const auto files = session(m_dir);
    const auto expectStatus = [&](const QString &prefix, const QString &detail) {
        EXPECT_TRUE(files->status().startsWith(prefix)) << files->status().toStdString();
        EXPECT_TRUE(files->status().contains(detail)) << files->status().toStdString();
    };
    const QString failed1 = QStringLiteral("Befehl fehlgeschlagen (exit 1): ");

    Spin::await(files->rename(entry(*files, "a"), QStringLiteral("b")));
    EXPECT_EQ(files->status(),
              QStringLiteral(
                  "Umbenennen fehlgeschlagen: Es gibt dort schon einen Eintrag „b“; Umbenennen ersetzt ihn nicht."));
    Spin::await(files->chmod(entry(*files, "a"), QStringLiteral("bad mode")));
    expectStatus(QStringLiteral("chmod fehlgeschlagen: ") + failed1, QStringLiteral("chmod: invalid mode"));
    EXPECT_FALSE(Spin::await(files->readTextFile(entry(*files, "secret"))));
    expectStatus(QStringLiteral("Konnte Datei nicht laden: ") + failed1, QStringLiteral("Permission denied"));

    Spin::await(files->open(entry(*files, "ro")));
    Spin::await(files->remove(entry(*files, "f")));
    expectStatus(QStringLiteral("Löschen fehlgeschlagen: ") + failed1, QStringLiteral("Permission denied"));
    EXPECT_EQ(names(*files), (QStringList{QStringLiteral("f"), QStringLiteral("ro-file")})); // as it was
    Spin::await(files->makeDirectory(QStringLiteral("new")));
    expectStatus(QStringLiteral("Ordner anlegen fehlgeschlagen: ") + failed1, QStringLiteral("Permission denied"));
    // A save names no upload, and no temporary file: only why.
    Spin::await(files->writeFile(entry(*files, "ro-file"), "changed"));
    EXPECT_EQ(files->status(), QStringLiteral("Speichern fehlgeschlagen: Die Datei ist schreibgeschützt."));

    // An upload's failure stays in view after the listing at the end, and with its record.
    QStringList statuses;
    QObject scope;
    QObject::connect(files.get(), &FileSession::statusChanged, &scope, [&] { statuses << files->status(); });
    Spin::await(files->upload({localFile(QStringLiteral("up/g"), "12345"), m_local.filePath(QStringLiteral("up"))}));
    const QString refused = QStringLiteral("Upload fehlgeschlagen: In den Ordner darfst du nicht schreiben.");
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("lade g hoch (5 Byte)…"), refused,
                                     QStringLiteral("2 Einträge — ") + m_dir + QStringLiteral("/ro"), refused}));
    EXPECT_EQ(files->transfers().size(), 1); // the folder was skipped without a word
    EXPECT_EQ(files->transfers().first().state, FileSession::Transfer::State::failed);
    EXPECT_EQ(files->transfers().first().reason, QStringLiteral("In den Ordner darfst du nicht schreiben."));

    // Without its connection the session cannot start.
    auto closed = std::make_shared<SSHConnection>(
        SSHCredentials{m_server->host(), m_server->port(), m_server->loginUser(), SSHAuthMethod::password(QStringLiteral("x"))});
    FileSession unstarted(closed, sshProfile(*m_server));
    Spin::await(unstarted.startBorrowed(m_dir));
    EXPECT_EQ(unstarted.status(), QStringLiteral("Dateien nicht verfügbar: Nicht verbunden."));
    EXPECT_FALSE(unstarted.connected());
    EXPECT_TRUE(unstarted.path().isEmpty());

    server(QStringLiteral("chmod -R u+rwx %1").arg(q(m_dir)));
}

// A link that leads nowhere, and a disk mounted read-only, are named as such: reading or writing a
// link in a circle, an upload onto a link whose target is missing (asked before that target is
// made), and a write onto a read-only file system.
TEST_P(FileSessionTest, LinksAndReadOnlyDisksSayWhy)
{
    server(
        QStringLiteral("cd %1 && ln -s loop-b loop-a && ln -s loop-a loop-b && ln -s nowhere dangling").arg(q(m_dir)));
    const auto files = session(m_dir);
    const QString circle = QStringLiteral("Die Verknüpfung führt im Kreis: Über ihre Ziele kommt man wieder zu ihr "
                                          "zurück, zu keiner Datei.");
    EXPECT_FALSE(Spin::await(files->readTextFile(entry(*files, "loop-a"))));
    EXPECT_EQ(files->status(), QStringLiteral("Konnte Datei nicht laden: ") + circle);
    Spin::await(files->download(entry(*files, "loop-a"), m_local.filePath(QStringLiteral("loop"))));
    EXPECT_EQ(files->status(), QStringLiteral("Download fehlgeschlagen: ") + circle);
    EXPECT_TRUE(
        QDir(m_local.path()).entryList({QStringLiteral(".quorvane*")}, QDir::AllEntries | QDir::Hidden).isEmpty());
    EXPECT_FALSE(Spin::await(files->writeFile(entry(*files, "loop-a"), "x")));
    EXPECT_EQ(files->status(), QStringLiteral("Speichern fehlgeschlagen: ") + circle);

    QList<std::pair<FileSession::WriteQuestion, QString>> asked;
    FileSession::WriteAnswer answer = FileSession::WriteAnswer::cancel;
    files->askWrite = [&](FileSession::WriteQuestion question, const QString &, const QString &reason) {
        asked.append({question, reason});
        return answer;
    };
    const QString upload = localFile(QStringLiteral("dangling"), "made through the link");
    const QString danglingReason = QStringLiteral("Die Verknüpfung zeigt auf „%1/nowhere“, das es nicht gibt; "
                                                  "hochladen legt die Datei dort an.")
                                       .arg(m_dir);
    for (const QStringList &confirmed : {QStringList(), QStringList{QStringLiteral("dangling")}}) {
        asked.clear();
        Spin::await(files->upload({upload}, confirmed));
        ASSERT_EQ(asked.size(), 1);
        EXPECT_EQ(asked.first(), std::pair(FileSession::WriteQuestion::danglingLink, danglingReason));
        EXPECT_FALSE(serverTest(QStringLiteral("-e ") + q(m_dir + QStringLiteral("/nowhere"))));
    }
    answer = FileSession::WriteAnswer::replace;
    Spin::await(files->upload({upload}));
    EXPECT_EQ(server(QStringLiteral("cat %1").arg(q(m_dir + QStringLiteral("/nowhere")))), "made through the link");
    EXPECT_TRUE(serverTest(QStringLiteral("-L ") + q(m_dir + QStringLiteral("/dangling"))));

    if (::geteuid() != 0)
        GTEST_SKIP() << "the read-only disk is mounted by root";
    const QString readOnly = m_dir + QStringLiteral("/read-only");
    server(QStringLiteral("mkdir %1").arg(q(readOnly)));
    ASSERT_EQ(QProcess::execute(QStringLiteral("sh"),
                                {QStringLiteral("-c"), QStringLiteral("mount -t tmpfs -o size=64k,mode=777 tmpfs %1 && "
                                                                      "printf old > %1/kept && chmod 666 %1/kept && "
                                                                      "mount -o remount,ro %1")
                                                           .arg(q(readOnly))}),
              0);
    const auto unmount = qScopeGuard([&] {
        QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), readOnly});
    });
    Spin::await(files->go(RemotePath(readOnly)));
    const QString mountedReadOnly =
        QStringLiteral("Das Dateisystem ist auf dem Server nur lesbar eingehängt: Dort lässt sich nichts schreiben.");
    EXPECT_FALSE(Spin::await(files->writeFile(entry(*files, "kept"), "new")));
    EXPECT_EQ(files->status(), QStringLiteral("Speichern fehlgeschlagen: ") + mountedReadOnly);
    Spin::await(files->upload({localFile(QStringLiteral("fresh"), "new")}));
    EXPECT_EQ(files->transfers().first().reason, mountedReadOnly);
    EXPECT_EQ(server(QStringLiteral("cat %1/kept").arg(q(readOnly))), "old");
}

// Moving into a folder stays possible; replacing anything does not.
TEST_P(FileSessionTest, RenameNeverReplaces)
{
    server(QStringLiteral("cd %1 && printf A > a && printf B > b && printf C > c && mkdir d && printf DA > d/a").arg(q(m_dir)));
    const auto files = session(m_dir);
    Spin::await(files->rename(entry(*files, "a"), QStringLiteral("b")));
    EXPECT_TRUE(files->status().startsWith(QStringLiteral("Umbenennen fehlgeschlagen: ")));
    Spin::await(files->rename(entry(*files, "a"), QStringLiteral("d")));
    EXPECT_TRUE(files->status().startsWith(QStringLiteral("Umbenennen fehlgeschlagen: ")));
    EXPECT_EQ(server(QStringLiteral("cd %1 && cat a b d/a").arg(q(m_dir))), "ABDA");

    Spin::await(files->rename(entry(*files, "c"), QStringLiteral("d")));
    Spin::await(files->rename(entry(*files, "b"), QStringLiteral("d/renamed")));
    EXPECT_EQ(remoteNames(m_dir), (QList<QByteArray>{"a", "d", "d/a", "d/c", "d/renamed"}));
    EXPECT_EQ(files->status(), QStringLiteral("2 Einträge — ") + m_dir);
}

// An upload never replaces a file the listing did not show: the server refuses it with a status of
// its own and the session asks; a name the user confirmed from the listing goes without a question.
TEST_P(FileSessionTest, AFileMadeAfterTheListingIsReplacedOnlyWhenAsked)
{
    const auto files = session(m_dir);
    server(QStringLiteral("printf agent > %1").arg(q(m_dir + QStringLiteral("/late"))));
    const QString local = localFile(QStringLiteral("late"), "mine");
    QList<FileSession::WriteQuestion> asked;
    FileSession::WriteAnswer answer = FileSession::WriteAnswer::cancel;
    files->askWrite = [&](FileSession::WriteQuestion question, const QString &name, const QString &) {
        EXPECT_EQ(name, QStringLiteral("late"));
        asked << question;
        return answer;
    };
    struct Case {
        FileSession::WriteAnswer answer;
        QStringList confirmed;
        int questions;
        QByteArray content;
        int records; // added to the transfers
        QString status;
    };
    // "Abbrechen" is the user's choice, no failure: no record, no failure's words.
    const QList<Case> cases = {
        {FileSession::WriteAnswer::cancel, {}, 1, "agent", 0, QStringLiteral("nicht hochgeladen: late")},
        {FileSession::WriteAnswer::replace, {}, 1, "mine", 1, QStringLiteral("1 Einträge — ") + m_dir},
        {FileSession::WriteAnswer::cancel,
         {QStringLiteral("late")},
         0,
         "mine",
         1,
         QStringLiteral("1 Einträge — ") + m_dir},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content.toStdString());
        server(QStringLiteral("printf agent > %1").arg(q(m_dir + QStringLiteral("/late"))));
        asked.clear();
        answer = c.answer;
        const qsizetype records = files->transfers().size();
        QStringList statuses;
        const QMetaObject::Connection watching =
            QObject::connect(files.get(), &FileSession::statusChanged, [&] { statuses << files->status(); });
        Spin::await(files->upload({local}, c.confirmed));
        QObject::disconnect(watching);
        EXPECT_EQ(asked.size(), c.questions);
        if (!asked.isEmpty()) {
            EXPECT_EQ(asked.first(), FileSession::WriteQuestion::exists);
        }
        EXPECT_EQ(server(QStringLiteral("cat %1").arg(q(m_dir + QStringLiteral("/late")))), c.content);
        EXPECT_EQ(files->transfers().size(), records + c.records);
        EXPECT_TRUE(statuses.contains(c.status)) << statuses.join(QLatin1Char('|')).toStdString();
        EXPECT_FALSE(statuses.join(QLatin1Char('|')).contains(QStringLiteral("fehlgeschlagen")))
            << statuses.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(remoteNames(m_dir), QList<QByteArray>{"late"});
    }
    // Without anyone to ask, the refusal stands with its reason.
    files->askWrite = nullptr;
    Spin::await(files->upload({local}));
    EXPECT_EQ(files->transfers().first().reason, QStringLiteral("Die Datei gibt es auf dem Server schon."));
    EXPECT_EQ(files->status(), QStringLiteral("Upload fehlgeschlagen: Die Datei gibt es auf dem Server schon."));
}

// A write of loaded text finds every change made on the server since the load (an appended line,
// a file replaced by another of the same size, a file removed) and asks before overwriting it.
TEST_P(FileSessionTest, AWriteFindsWhatChangedOnTheServerSinceTheLoad)
{
    server(QStringLiteral("cd %1 && printf 'line one\\n' > notes").arg(q(m_dir)));
    const auto files = session(m_dir);
    const QString path = m_dir + QStringLiteral("/notes");
    int questions = 0;
    FileSession::WriteAnswer answer = FileSession::WriteAnswer::cancel;
    files->askWrite = [&](FileSession::WriteQuestion question, const QString &, const QString &reason) {
        EXPECT_EQ(question, FileSession::WriteQuestion::changedOnServer);
        EXPECT_TRUE(reason.startsWith(QStringLiteral("Die Datei wurde auf dem Server "))) << reason.toStdString();
        ++questions;
        return answer;
    };
    const auto load = [&] {
        const std::optional<RemoteTextFile> loaded = Spin::await(files->readTextFile(entry(*files, "notes")));
        EXPECT_TRUE(loaded);
        return loaded.value_or(RemoteTextFile());
    };
    // Unchanged: written without a question.
    RemoteTextFile loaded = load();
    EXPECT_EQ(loaded.text(), QStringLiteral("line one\n"));
    EXPECT_TRUE(Spin::await(files->writeTextFile(entry(*files, "notes"), loaded, QStringLiteral("edited\n"))));
    EXPECT_EQ(questions, 0);

    const QStringList changes = {
        QStringLiteral("printf 'added by the agent\\n' >> %1"),
        QStringLiteral("printf 'agent!\\n' > %1.new && mv %1.new %1"),
        QStringLiteral("rm %1"),
    };
    for (const QString &change : changes) {
        SCOPED_TRACE(change.toStdString());
        server(QStringLiteral("printf 'edited\\n' > %1").arg(q(path)));
        loaded = load();
        server(change.arg(q(path)));
        const QByteArray before = Spin::await(m_connection->exec(QStringLiteral("cat ") + q(path))).standardOutput;
        questions = 0;
        answer = FileSession::WriteAnswer::cancel;
        EXPECT_FALSE(Spin::await(files->writeTextFile(entry(*files, "notes"), loaded, QStringLiteral("mine\n"))));
        EXPECT_EQ(questions, 1);
        // A choice, not a failure.
        EXPECT_EQ(files->status(), QStringLiteral("nicht gespeichert: notes"));
        EXPECT_EQ(Spin::await(m_connection->exec(QStringLiteral("cat ") + q(path))).standardOutput, before);
        answer = FileSession::WriteAnswer::replace;
        EXPECT_TRUE(Spin::await(files->writeTextFile(entry(*files, "notes"), loaded, QStringLiteral("mine\n"))));
        EXPECT_EQ(questions, 2);
        EXPECT_EQ(server(QStringLiteral("cat ") + q(path)), "mine\n");
        EXPECT_EQ(files->status(), QStringLiteral("gespeichert: notes"));
    }
    EXPECT_EQ(remoteNames(m_dir), QList<QByteArray>{"notes"});
}

// Where a new file cannot stand in for the old one, the write says why and, when asked, writes into
// the file itself; a new file carries ACLs and extended attributes over; breaking a hard link or
// taking another user's file over is asked first. Other users' files are made by root here.
TEST_P(FileSessionTest, WritesWhereReplacingCannotWorkOrWouldTakeOver)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "other users' files are made by root";
    const auto asRoot = [](const QString &script) {
        EXPECT_EQ(QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), script}), 0) << script.toStdString();
    };
    const QString user = m_server->loginUser();
    server(QStringLiteral("cd %1 && mkdir locked sticky && printf old > locked/mine && chmod 555 locked && "
                          "printf old > acl && setfacl -m u:nobody:rw acl && setfattr -n user.note -v kept acl && "
                          "printf old > linked && ln linked other-name")
               .arg(q(m_dir)));
    asRoot(QStringLiteral("cd %1 && chown root sticky && chmod 1777 sticky && printf old > sticky/theirs && "
                          "chown nobody sticky/theirs && chmod 666 sticky/theirs && printf old > shared && "
                          "chown nobody:\"$(stat -c %g .)\" shared && chmod 664 shared")
               .arg(q(m_dir)));
    const auto files = session(m_dir);
    QList<std::pair<FileSession::WriteQuestion, QString>> asked;
    FileSession::WriteAnswer answer = FileSession::WriteAnswer::cancel;
    files->askWrite = [&](FileSession::WriteQuestion question, const QString &, const QString &reason) {
        asked.append({question, reason});
        return answer;
    };
    struct Case {
        const char *folder;
        const char *name;
        FileSession::WriteQuestion question;
        const char *reasonPart;
        FileSession::WriteAnswer answer;
        const char *owner;     // of the file afterwards
        const char *linkCount; // afterwards
    };
    using Q = FileSession::WriteQuestion;
    using A = FileSession::WriteAnswer;
    const QList<Case> cases = {
        {"sticky", "theirs", Q::notReplaceable, "Sticky-Bit", A::inPlace, "nobody", "1"},
        {"locked", "mine", Q::notReplaceable, "In den Ordner der Datei darfst du nicht schreiben", A::inPlace, nullptr, "1"},
        {"", "linked", Q::takesOver, "harte Links", A::inPlace, nullptr, "2"},
        {"", "shared", Q::takesOver, "Die Datei gehört nobody", A::inPlace, "nobody", "1"},
        {"", "linked", Q::takesOver, "harte Links", A::replace, nullptr, "1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = m_dir + (QLatin1String(c.folder).isEmpty() ? QString() : QLatin1Char('/') + QLatin1String(c.folder));
        const QString path = folder + QLatin1Char('/') + QLatin1String(c.name);
        Spin::await(files->go(RemotePath(folder)));
        // Cancelled: the reason in German, the file as it was, nothing left beside it.
        asked.clear();
        answer = A::cancel;
        const QByteArray before = server(QStringLiteral("cat ") + q(path));
        EXPECT_FALSE(Spin::await(files->writeFile(entry(*files, c.name), "new")));
        ASSERT_EQ(asked.size(), 1);
        EXPECT_EQ(asked.first().first, c.question);
        EXPECT_TRUE(asked.first().second.contains(QString::fromUtf8(c.reasonPart))) << asked.first().second.toStdString();
        EXPECT_FALSE(files->status().contains(QStringLiteral(".quorvane"))) << files->status().toStdString();
        EXPECT_EQ(server(QStringLiteral("cat ") + q(path)), before);
        // Answered: written, in place or as a new file.
        asked.clear();
        answer = c.answer;
        EXPECT_TRUE(Spin::await(files->writeFile(entry(*files, c.name), "new"))) << files->status().toStdString();
        EXPECT_EQ(asked.size(), 1);
        EXPECT_EQ(server(QStringLiteral("cat ") + q(path)), "new");
        EXPECT_EQ(server(QStringLiteral("stat -c %U ") + q(path)).trimmed(), c.owner ? QByteArray(c.owner) : user.toUtf8());
        EXPECT_EQ(server(QStringLiteral("stat -c %h ") + q(path)).trimmed(), QByteArray(c.linkCount));
        EXPECT_TRUE(server(QStringLiteral("ls -A ") + q(folder)).indexOf(".quorvane") < 0);
    }
    // A file of its own replaced whole keeps its ACL and its extended attributes.
    Spin::await(files->go(RemotePath(m_dir)));
    asked.clear();
    EXPECT_TRUE(Spin::await(files->writeFile(entry(*files, "acl"), "new"))) << files->status().toStdString();
    EXPECT_TRUE(asked.isEmpty());
    const QString acl = m_dir + QStringLiteral("/acl");
    EXPECT_EQ(server(QStringLiteral("cat ") + q(acl)), "new");
    EXPECT_TRUE(server(QStringLiteral("getfacl -c ") + q(acl)).contains("user:nobody:rw-"));
    EXPECT_EQ(server(QStringLiteral("getfattr --only-values -n user.note ") + q(acl)), "kept");
    asRoot(QStringLiteral("chmod -R u+rwx %1 && chown -R %2 %1").arg(q(m_dir), user));
}

// A second user who may read the folder watches it with inotify and opens every file of ours the
// moment it appears, keeping it open: an upload, an editor's save and a write in place over files
// only their owner may read show him nothing of the new bytes, in a plain folder and in one whose
// default ACL lets him into every new file.
TEST_P(FileSessionTest, ASecondUserReadsNothingWhileAFileIsWritten)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the second user's watcher is started by root";
    const QString other = m_server->otherUser();
    const passwd *account = ::getpwnam(other.toLocal8Bit().constData());
    ASSERT_TRUE(account) << other.toStdString();
    const uid_t uid = account->pw_uid;
    const gid_t gid = account->pw_gid;
    // Where the second user may run the watcher, whatever the build folder's modes.
    QTemporaryDir tools;
    const QString watcherCopy = tools.filePath(QStringLiteral("peek_watcher"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QV_PEEK_WATCHER), watcherCopy));
    QFile::setPermissions(tools.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                            QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    server(QStringLiteral("chmod 755 %1").arg(q(m_dir)));

    for (const bool defaultAcl : {false, true}) {
        SCOPED_TRACE(defaultAcl ? "default ACL" : "plain folder");
        const QString folder = m_dir + (defaultAcl ? QStringLiteral("/acl") : QStringLiteral("/plain"));
        server(QStringLiteral("mkdir %1 && chmod 755 %1").arg(q(folder)));
        if (defaultAcl)
            server(QStringLiteral("setfacl -m u:%2:rx %1 && setfacl -d -m u:%2:rwx %1").arg(q(folder), other));
        // The neighbour reaches the folder wherever the account's home lies (a throw-away home sits in
        // the fixture's private folder); only folders closed to others are opened, never /tmp.
        for (QDir up(folder); !up.isRoot(); up.cdUp()) {
            const QFileDevice::Permissions modes = QFile::permissions(up.path());
            if (!(modes & QFileDevice::ExeOther))
                QFile::setPermissions(up.path(), modes | QFileDevice::ExeOther);
        }
        server(QStringLiteral("cd %1 && printf alt > secret && printf alt > linked && ln linked linked-too && "
                              "chmod 600 secret linked")
                   .arg(q(folder)));

        QProcess watcher;
        watcher.setChildProcessModifier([uid, gid] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(3);
        });
        watcher.start(watcherCopy, {folder, QStringLiteral("/tmp"), QStringLiteral("--"), QStringLiteral("secret"),
                                    QStringLiteral("linked")});
        ASSERT_TRUE(watcher.waitForStarted(5000));
        ASSERT_TRUE(Spin::until([&] { return watcher.canReadLine() || watcher.state() == QProcess::NotRunning; }));
        ASSERT_EQ(watcher.readLine(), "ready\n") << watcher.readAllStandardOutput().toStdString();

        const auto files = session(folder);
        Spin::await(
            files->upload({localFile(QStringLiteral("secret"), "geheim hochgeladen")}, {QStringLiteral("secret")}));
        const std::optional<RemoteTextFile> loaded = Spin::await(files->readTextFile(entry(*files, "secret")));
        ASSERT_TRUE(loaded) << files->status().toStdString();
        EXPECT_TRUE(
            Spin::await(files->writeTextFile(entry(*files, "secret"), *loaded, QStringLiteral("geheim gespeichert"))))
            << files->status().toStdString();
        // "Direkt überschreiben": the bytes wait in the server's temporary folder first.
        files->askWrite = [](FileSession::WriteQuestion question, const QString &, const QString &) {
            return question == FileSession::WriteQuestion::takesOver ? FileSession::WriteAnswer::inPlace
                                                                     : FileSession::WriteAnswer::cancel;
        };
        EXPECT_TRUE(Spin::await(files->writeFile(entry(*files, "linked"), "geheim direkt")))
            << files->status().toStdString();
        EXPECT_EQ(server(QStringLiteral("cd %1 && cat secret linked-too").arg(q(folder))),
                  "geheim gespeichertgeheim direkt");
        EXPECT_EQ(server(QStringLiteral("cd %1 && stat -c %a secret linked").arg(q(folder))), "600\n600\n");

        watcher.closeWriteChannel();
        ASSERT_TRUE(Spin::until([&] { return watcher.state() == QProcess::NotRunning; }, 10000));
        const QList<QByteArray> report = watcher.readAllStandardOutput().split('\n');
        // He was there while the bytes were written, beside the file and in the temporary folder.
        const auto saw = [&](const QString &start) {
            return std::any_of(report.cbegin(), report.cend(),
                               [&](const QByteArray &line) { return line.startsWith(("seen " + start).toUtf8()); });
        };
        EXPECT_TRUE(saw(folder + QStringLiteral("/.quorvane-")));
        EXPECT_TRUE(saw(QStringLiteral("/tmp/.quorvane-")));
        for (const QByteArray &line : report) {
            if (!line.startsWith("read "))
                continue;
            const QByteArray bytes = QByteArray::fromHex(line.mid(line.lastIndexOf(' ') + 1));
            EXPECT_FALSE(bytes.contains("geheim")) << line.toStdString();
        }
    }
}

// A disk that fills up mid-way: the upload fails with the server's reason, which stays with the
// record and in the status line, and the old file stays as it was.
TEST_P(FileSessionTest, ADiskFullUploadKeepsItsReason)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the small disk is mounted by root";
    const QString small = m_dir + QStringLiteral("/small");
    server(QStringLiteral("mkdir %1").arg(q(small)));
    ASSERT_EQ(QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"),
                                                       QStringLiteral("mount -t tmpfs -o size=256k,mode=777 tmpfs %1").arg(q(small))}),
              0);
    const auto unmount = qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), small}); });
    server(QStringLiteral("printf old > %1/big").arg(q(small)));
    const auto files = session(small);
    Spin::await(files->upload({localFile(QStringLiteral("big"), randomBytes(1 << 20))}, {QStringLiteral("big")}));
    const FileSession::Transfer failed = files->transfers().first();
    EXPECT_EQ(failed.state, FileSession::Transfer::State::failed);
    EXPECT_TRUE(failed.reason.contains(QStringLiteral("No space left on device"))) << failed.reason.toStdString();
    EXPECT_FALSE(failed.reason.contains(QStringLiteral(".quorvane"))) << failed.reason.toStdString();
    EXPECT_EQ(files->status(), QStringLiteral("Upload fehlgeschlagen: ") + failed.reason);
    EXPECT_EQ(server(QStringLiteral("cat %1/big").arg(q(small))), "old");
    EXPECT_EQ(remoteNames(small), QList<QByteArray>{"big"});

    // "Direkt überschreiben" that fails half-way has already changed the file: it says so.
    ASSERT_EQ(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("555"), small}), 0);
    files->askWrite = [](FileSession::WriteQuestion, const QString &, const QString &) {
        return FileSession::WriteAnswer::inPlace;
    };
    EXPECT_FALSE(Spin::await(files->writeFile(entry(*files, "big"), randomBytes(1 << 20))));
    EXPECT_TRUE(files->status().startsWith(QStringLiteral("Speichern fehlgeschlagen: Direkt überschreiben ist "
                                                          "mittendrin gescheitert (No space left on device): Die "
                                                          "Datei auf dem Server ist jetzt weder die alte noch die "
                                                          "neue")))
        << files->status().toStdString();
}

// What does not depend on the login shell runs with bash only.
class FileSessionBashTest : public FileSessionTest {};

// Of two listings that overlap only the newest is shown, and an entry keeps the folder it came
// from when the view has moved on.
TEST_P(FileSessionBashTest, OverlappingListingsNeverMixFolders)
{
    server(QStringLiteral("cd %1 && mkdir big small && touch small/one && cd big && seq 1 100000 | xargs touch --")
               .arg(q(m_dir)));
    const auto files = session(m_dir);
    const QString small = m_dir + QStringLiteral("/small");
    // A hundred thousand entries list for much longer; that answer comes last and must not win.
    QCoro::Task<> first = files->go(RemotePath(m_dir + QStringLiteral("/big")));
    QCoro::Task<> second = files->go(RemotePath(small));
    Spin::await(std::move(second));
    Spin::await(std::move(first));
    EXPECT_EQ(files->path(), small);
    EXPECT_EQ(names(*files), QStringList{QStringLiteral("one")});
    EXPECT_EQ(files->entries().first().folder, RemotePath(small));
    EXPECT_EQ(files->status(), QStringLiteral("1 Einträge — ") + small);
    EXPECT_FALSE(files->busy());

    server(QStringLiteral("cd %1 && mkdir other && touch other/one").arg(q(m_dir)));
    const RemoteEntry one = entry(*files, "one");
    Spin::await(files->go(RemotePath(m_dir + QStringLiteral("/other"))));
    Spin::await(files->remove(one));
    EXPECT_FALSE(serverTest(QStringLiteral("-e ") + q(small + QStringLiteral("/one"))));
    EXPECT_TRUE(serverTest(QStringLiteral("-e ") + q(m_dir + QStringLiteral("/other/one"))));
}

// A transfer whose channel stops moving (the server's cat stopped) fails after the stall time with
// a reason, and its temporary file goes: on the server for an upload, locally for a download.
TEST_P(FileSessionBashTest, AStalledTransferFailsAndLeavesNoTemporaryFile)
{
    m_connection->setTransferStallTimeout(std::chrono::milliseconds(1500));
    const QString big = m_local.filePath(QStringLiteral("down/big"));
    QDir().mkpath(QFileInfo(big).absolutePath());
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(512) << 20));
    }
    server(QStringLiteral("cd %1 && printf old > big && truncate -s 512M remote").arg(q(m_dir)));
    const auto files = session(m_dir);
    // Stops the cat of this test's transfer (found by its command line: its own, or its shell's)
    // once it has moved 8 MiB; prints its pid.
    const auto stopCat = [&](const QString &pattern, const QString &progress) {
        const QString script =
            QStringLiteral("end=$(($(date +%s) + 60)); while [ \"$(date +%s)\" -lt \"$end\" ]; do "
                           "for p in $(pgrep -u \"$(id -u)\" -f %1); do "
                           "if [ \"$(cat /proc/$p/comm)\" = cat ]; then c=$p; "
                           "else c=$(pgrep -P \"$p\" -x cat) || continue; fi; "
                           "if %2; then kill -STOP \"$c\" && echo \"$c\" && exit 0; fi; done; sleep 0.02; done; exit 1")
                .arg(q(pattern), progress);
        return QString::fromLatin1(Spin::await(m_connection->exec(script), 90000).standardOutput.trimmed());
    };
    const QString stalled = QStringLiteral("Die Übertragung kam 2 s lang nicht voran und wurde abgebrochen.");
    {
        bool ended = false;
        QCoro::connect(files->upload({big}, {QStringLiteral("big")}), files.get(), [&] { ended = true; });
        const QString cat = stopCat(
            QFileInfo(m_dir).fileName() + QStringLiteral("/big.*quorvane-[a-z0-9]{10}"),
            QStringLiteral("[ -n \"$(find %1 -maxdepth 2 -path '*/.quorvane-*/f' -size +8M)\" ]").arg(q(m_dir)));
        ASSERT_FALSE(cat.isEmpty()) << "the upload's cat was not found writing";
        ASSERT_TRUE(Spin::until([&] { return ended; }, 20000));
        EXPECT_EQ(files->transfers().first().state, FileSession::Transfer::State::failed);
        EXPECT_EQ(files->transfers().first().reason, stalled);
        EXPECT_EQ(remoteNames(m_dir), (QList<QByteArray>{"big", "remote"}));
        server(QStringLiteral("kill -CONT ") + cat);
        EXPECT_EQ(server(QStringLiteral("cat %1/big").arg(q(m_dir))), "old");
    }
    {
        const QString target = m_local.filePath(QStringLiteral("down/remote"));
        bool ended = false;
        QCoro::connect(files->download(entry(*files, "remote"), target), files.get(), [&] { ended = true; });
        const QString cat = stopCat(QStringLiteral("cat -- .*") + QFileInfo(m_dir).fileName() + QStringLiteral("/remot[e]"),
                                    QStringLiteral("true"));
        ASSERT_FALSE(cat.isEmpty()) << "the download's cat was not found reading";
        ASSERT_TRUE(Spin::until([&] { return ended; }, 20000));
        EXPECT_EQ(files->transfers().first().reason, stalled);
        EXPECT_EQ(files->status(), QStringLiteral("Download fehlgeschlagen: ") + stalled);
        EXPECT_EQ(QDir(m_local.filePath(QStringLiteral("down"))).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("big")});
        server(QStringLiteral("kill -KILL ") + cat);
    }
}

TEST_P(FileSessionTest, DisconnectLetsGoOfTheConnectionOnly)
{
    server(QStringLiteral("touch %1").arg(q(m_dir + QStringLiteral("/file"))));
    const auto files = session(m_dir);
    const QList<RemoteEntry> shown = files->entries();
    const QString status = files->status();
    files->disconnect();
    EXPECT_FALSE(files->connected());
    EXPECT_EQ(files->connection(), nullptr);
    EXPECT_EQ(files->entries(), shown);
    EXPECT_EQ(files->status(), status);

    server(QStringLiteral("touch %1").arg(q(m_dir + QStringLiteral("/later"))));
    Spin::await(files->refresh());
    EXPECT_EQ(files->entries(), shown);
    Spin::await(files->remove(shown.first()));
    EXPECT_TRUE(serverTest(QStringLiteral("-e ") + q(m_dir + QStringLiteral("/file"))));
    Spin::await(files->go(RemotePath(QStringLiteral("/"))));
    EXPECT_EQ(files->path(), QStringLiteral("/"));
    EXPECT_EQ(files->backStack(), QList<RemotePath>{RemotePath(m_dir)});
    EXPECT_EQ(files->entries(), shown);
    // The terminal's connection is still open.
    EXPECT_EQ(Spin::await(m_connection->exec(QStringLiteral("true"))).exitStatus, 0);
}

// An editor's text loads and saves without a listing; a file that is no UTF-8 text shows with
// U+FFFD and is never written back.
TEST_P(FileSessionTest, EditorTextLoadsAndSavesWithoutAListing)
{
    server(QStringLiteral("cd %1 && printf 'ok \\377 end' > binary && printf 'ok\\r\\n' > text").arg(q(m_dir)));
    const auto files = session(m_dir);
    const std::optional<RemoteTextFile> binary = Spin::await(files->readTextFile(entry(*files, "binary")));
    ASSERT_TRUE(binary);
    EXPECT_EQ(binary->text(), QStringLiteral("ok \uFFFD end"));
    EXPECT_FALSE(Spin::await(files->writeTextFile(entry(*files, "binary"), *binary, QStringLiteral("neu"))));
    EXPECT_EQ(files->status(), QStringLiteral("Speichern fehlgeschlagen: Die Datei ist kein UTF-8-Text; "
                                              "zurückgeschrieben würde sie verfälscht."));
    EXPECT_EQ(server(QStringLiteral("cat %1").arg(q(m_dir + QStringLiteral("/binary")))), "ok \377 end");

    const RemoteEntry text = entry(*files, "text");
    const std::optional<RemoteTextFile> loaded = Spin::await(files->readTextFile(text));
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(Spin::await(files->writeTextFile(text, *loaded, QStringLiteral("neu: äöü\n"))));
    EXPECT_EQ(files->status(), QStringLiteral("gespeichert: text"));
    EXPECT_EQ(server(QStringLiteral("cat %1").arg(q(m_dir + QStringLiteral("/text")))), QStringLiteral("neu: äöü\r\n").toUtf8());
    EXPECT_EQ(entry(*files, "text").size, 4); // not listed again
}

// Every write replaces the file whole: the mode stays, a link stays a link and writes through to
// its file, a read-only file stays as it is, and nothing is left beside it. Names up to the limit
// of 255 bytes go both ways; a name that is not UTF-8 keeps the bytes of the part left unchanged.
TEST_P(FileSessionTest, WritesReplaceWholeKeepingModeLinksAndOddNames)
{
    server(QStringLiteral("cd %1 && printf old > script && chmod 750 script && mkdir real && printf one > real/t && "
                          "ln -s real/t link && printf keep > locked && chmod 444 locked && "
                          "printf x > \"$(printf 'bad\\377\\376.txt')\"")
               .arg(q(m_dir)));
    const auto files = session(m_dir);
    Spin::await(files->upload({localFile(QStringLiteral("script"), "new content")}, {QStringLiteral("script")}));
    EXPECT_EQ(server(QStringLiteral("cd %1 && stat -c %a script && cat script").arg(q(m_dir))), "750\nnew content");
    EXPECT_TRUE(Spin::await(files->writeFile(entry(*files, "link"), "zwei")));
    EXPECT_TRUE(serverTest(QStringLiteral("-L %1").arg(q(m_dir + QStringLiteral("/link")))));
    EXPECT_EQ(server(QStringLiteral("cat %1").arg(q(m_dir + QStringLiteral("/real/t")))), "zwei");
    EXPECT_FALSE(Spin::await(files->writeFile(entry(*files, "locked"), "changed")));
    EXPECT_EQ(server(QStringLiteral("cat %1").arg(q(m_dir + QStringLiteral("/locked")))), "keep");

    const QString longest = QString(255, QLatin1Char('n'));
    Spin::await(files->upload({localFile(longest, "at the limit")}));
    const QString back = m_local.filePath(QStringLiteral("back/") + longest);
    QDir().mkpath(QFileInfo(back).absolutePath());
    Spin::await(files->download(entry(*files, longest.toUtf8()), back));
    EXPECT_EQ(readLocal(back), "at the limit") << files->status().toStdString();

    // The two bytes that are not UTF-8 show as U+FFFD each; only the extension is typed anew.
    Spin::await(files->rename(entry(*files, "bad\xff\xfe.txt"), QStringLiteral("bad\uFFFD\uFFFD.md")));
    Spin::await(files->rename(entry(*files, "bad\xff\xfe.md"), QStringLiteral("neu\uFFFD")));
    EXPECT_TRUE(files->status().startsWith(QStringLiteral("Umbenennen fehlgeschlagen: "))) << files->status().toStdString();
    EXPECT_EQ(remoteNames(m_dir), (QList<QByteArray>{"bad\xff\xfe.md", "link", "locked", longest.toUtf8(), "real",
                                                     "real/t", "script"}));
}

// An upload cut off mid-stream leaves the old file byte for byte and no temporary file: whether
// the server's cat or its shell is killed, or the connection goes away.
TEST_P(FileSessionTest, ACutOffUploadLeavesTheOldFile)
{
    enum class Cut { killCat, killShell, dropConnection };
    const QByteArray old = randomBytes(4096);
    const QString big = m_local.filePath(QStringLiteral("target"));
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(512) << 20)); // sparse: quick to make and to read
    }
    // Waits on the server until this upload's cat has written 8 MiB of the temporary file, then
    // stops that cat, so that the stream stalls mid-way however slow the machine is, and prints
    // the pids of the upload's shell and its cat. The shell is found by its command line, which
    // holds this test's target and the temporary name (other tests of the same user upload too).
    const QString uploadShell = QFileInfo(m_dir).fileName() + QStringLiteral("/target.*quorvane-[a-z0-9]{10}");
    const QString stall =
        QStringLiteral("end=$(($(date +%s) + 60)); while [ \"$(date +%s)\" -lt \"$end\" ]; do "
                       "for p in $(pgrep -u \"$(id -u)\" -f %1); do c=$(pgrep -P \"$p\" -x cat) || continue; "
                       "if [ -n \"$(find %2 -maxdepth 2 -path '*/.quorvane-*/f' -size +8M)\" ]; then "
                       "kill -STOP \"$c\" && echo \"$p $c\" && exit 0; fi; done; sleep 0.02; done; exit 1")
            .arg(q(uploadShell), q(m_dir));
    for (const Cut cut : {Cut::killCat, Cut::killShell, Cut::dropConnection}) {
        SCOPED_TRACE(int(cut));
        Spin::await(m_connection->upload(old, m_dir + QStringLiteral("/target")));
        auto connection = m_connection;
        if (cut == Cut::dropConnection) {
            connection = std::make_shared<SSHConnection>(
                SSHCredentials{m_server->host(), m_server->port(), m_server->loginUser(),
                               SSHAuthMethod::password(SshServer::password())},
                m_knownHosts);
            Spin::await(connection->connect());
        }
        FileSession files(connection, sshProfile(*m_server, QStringLiteral("cut")));
        Spin::await(files.startBorrowed(m_dir));
        bool ended = false;
        QCoro::connect(files.upload({big}, {QStringLiteral("target")}), &files, [&] { ended = true; });
        const QList<QByteArray> pids = Spin::await(m_connection->exec(stall), 90000).standardOutput.trimmed().split(' ');
        ASSERT_EQ(pids.size(), 2) << "the upload's cat was not found writing";
        const QString shell = QString::fromLatin1(pids[0]);
        const QString cat = QString::fromLatin1(pids[1]);
        ASSERT_FALSE(ended) << "the upload ended before it could be cut";
        if (cut == Cut::killCat)
            server(QStringLiteral("kill -KILL ") + cat);
        else if (cut == Cut::killShell)
            server(QStringLiteral("kill -KILL ") + shell);
        else
            Spin::await(connection->close(), 10000);
        // A cat that lives on goes on reading: to the end of the stream, or of the closed channel.
        Spin::await(m_connection->exec(QStringLiteral("kill -CONT ") + cat));
        ASSERT_TRUE(Spin::until([&] { return ended; }, 60000));
        EXPECT_EQ(files.transfers().first().state, FileSession::Transfer::State::failed);
        // A cut connection says so, in the record and in the status line after the listing.
        if (cut == Cut::dropConnection) {
            EXPECT_EQ(files.transfers().first().reason, QStringLiteral("Verbindung unterbrochen"));
            EXPECT_EQ(files.status(), QStringLiteral("Upload fehlgeschlagen: Verbindung unterbrochen"));
        }
        // The server finishes its side on its own time after the connection is gone.
        EXPECT_TRUE(Spin::until([&] { return remoteNames(m_dir) == QList<QByteArray>{"target"}; }, 30000))
            << remoteNames(m_dir).join(' ').toStdString();
        EXPECT_EQ(server(QStringLiteral("cat %1").arg(q(m_dir + QStringLiteral("/target")))), old);
    }
}

// A login that greets on every command, on standard output and standard error, from the start-up
// file its shell reads for commands: every operation sees exactly the server's files and the
// commands' own words, and writes exactly the user's bytes, where the user chose.
class FileSessionChattyTest : public FileSessionTest {};

TEST_P(FileSessionChattyTest, EveryOperationSeesOnlyWhatTheCommandsPrint)
{
    // The greeting is really there for a command that does not frame its output.
    QProcess plain;
    plain.start(QStringLiteral("ssh"), m_server->sshArgs() << QStringLiteral("--") << QStringLiteral("true"));
    ASSERT_TRUE(plain.waitForFinished(30000));
    ASSERT_TRUE(plain.readAllStandardOutput().contains(SshServer::greeting()));

    const SSHCommandResult said =
        Spin::await(m_connection->exec(QStringLiteral("printf genau; echo kaputt >&2; exit 3")));
    EXPECT_EQ(said.exitStatus, 3);
    EXPECT_EQ(said.standardOutput, "genau");
    EXPECT_EQ(said.standardError, "kaputt\n");

    // The home folder, and a session that starts there.
    EXPECT_EQ(Spin::await(m_connection->remoteHome()), m_server->home());
    EXPECT_EQ(session(std::nullopt)->path(), m_server->home());

    server(QStringLiteral("printf 'twelve bytes' > %1").arg(q(m_dir + QStringLiteral("/notes.txt"))));
    const auto files = session(m_dir);
    EXPECT_EQ(names(*files), QStringList{QStringLiteral("notes.txt")});
    const QString local = m_local.filePath(QStringLiteral("notes.txt"));
    Spin::await(files->download(entry(*files, "notes.txt"), local));
    EXPECT_EQ(readLocal(local), "twelve bytes");
    EXPECT_EQ(files->status(), QStringLiteral("geladen: notes.txt (12 Byte)"));

    // The editor's load and save: the text and the stamp are the file's, the save writes the text.
    const std::optional<RemoteTextFile> loaded = Spin::await(files->readTextFile(entry(*files, "notes.txt")));
    ASSERT_TRUE(loaded) << files->status().toStdString();
    EXPECT_EQ(loaded->text(), QStringLiteral("twelve bytes"));
    EXPECT_TRUE(Spin::await(files->writeTextFile(entry(*files, "notes.txt"), *loaded, QStringLiteral("neu\n"))))
        << files->status().toStdString();
    EXPECT_EQ(server(QStringLiteral("cat %1").arg(q(m_dir + QStringLiteral("/notes.txt")))), "neu\n");

    // An upload lands in the folder shown, byte for byte, and nowhere else.
    Spin::await(files->upload({localFile(QStringLiteral("hoch.txt"), "hoch\n")}));
    EXPECT_EQ(files->status(), QStringLiteral("2 Einträge — ") + m_dir);
    EXPECT_EQ(remoteNames(m_dir), (QList<QByteArray>{"hoch.txt", "notes.txt"}));
    EXPECT_EQ(server(QStringLiteral("cat %1").arg(q(m_dir + QStringLiteral("/hoch.txt")))), "hoch\n");
    EXPECT_FALSE(
        serverTest(QStringLiteral("-e ") + q(m_server->home() + QStringLiteral("/Willkommen auf dem Server"))));

    // A failure says the server's reason, not the greeting.
    server(QStringLiteral("rm %1").arg(q(m_dir + QStringLiteral("/hoch.txt"))));
    Spin::await(files->download(entry(*files, "hoch.txt"), m_local.filePath(QStringLiteral("weg"))));
    EXPECT_TRUE(files->status().startsWith(QStringLiteral("Download fehlgeschlagen: ")))
        << files->status().toStdString();
    EXPECT_FALSE(files->status().contains(QStringLiteral("Gruss"))) << files->status().toStdString();
}

// A second user who may write the folder (group-writable, setgid, a default ACL that grants it)
// exchanges the program's private folder the moment it appears for one of its own, holding a link
// to the writer's private file; in a second round he exchanges the target, while the bytes are on
// their way, for a link to that file. An upload, an editor's save and a write in place show him
// nothing and change none of the writer's files: each either writes the file or says that
// something was exchanged.
TEST_P(FileSessionBashTest, ASecondUserWhoMayWriteTheFolderGetsNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the second user's watcher is started by root";
    const QString other = m_server->otherUser();
    const passwd *account = ::getpwnam(other.toLocal8Bit().constData());
    ASSERT_TRUE(account) << other.toStdString();
    const uid_t uid = account->pw_uid;
    const gid_t gid = account->pw_gid;
    QTemporaryDir tools;
    const QString watcherCopy = tools.filePath(QStringLiteral("exchange_watcher"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QV_EXCHANGE_WATCHER), watcherCopy));
    QFile::setPermissions(tools.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                            QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    const auto asRoot = [](const QString &script) {
        EXPECT_EQ(QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), script}), 0) << script.toStdString();
    };
    for (QDir up(m_dir); !up.isRoot(); up.cdUp()) {
        const QFileDevice::Permissions modes = QFile::permissions(up.path());
        if (!(modes & QFileDevice::ExeOther))
            QFile::setPermissions(up.path(), modes | QFileDevice::ExeOther);
    }
    const QString victim = m_dir + QStringLiteral("/victim");
    server(QStringLiteral("chmod 755 %1 && printf privat > %2 && chmod 600 %2").arg(q(m_dir), q(victim)));
    const QString victimState = QStringLiteral("stat -c '%a %g %s' %1 && cat %1").arg(q(victim));
    const QByteArray victimBefore = server(victimState);

    const QStringList kinds = {QStringLiteral("group-writable"), QStringLiteral("setgid"), QStringLiteral("acl")};
    for (const QString &kind : kinds) {
        const QString folder = m_dir + QLatin1Char('/') + kind;
        server(QStringLiteral("mkdir %1 && cd %1 && printf alt > secret && printf alt > linked && ln linked linked-too "
                              "&& chmod 600 secret linked")
                   .arg(q(folder)));
        if (kind == QLatin1String("acl"))
            server(QStringLiteral("chmod 755 %1 && setfacl -m u:%2:rwx %1 && setfacl -d -m u:%2:rwx %1")
                       .arg(q(folder), other));
        else
            asRoot(QStringLiteral("chgrp %1 %2 && chmod %3 %2")
                       .arg(QString::number(gid), q(folder),
                            kind == QLatin1String("setgid") ? QStringLiteral("2775") : QStringLiteral("775")));
        for (const bool target : {false, true}) {
            SCOPED_TRACE((kind + (target ? QStringLiteral(", target exchanged") : QString())).toStdString());
            QProcess watcher;
            watcher.setChildProcessModifier([uid, gid] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                    ::_exit(3);
            });
            QStringList arguments = {folder, victim};
            if (target)
                arguments << QStringLiteral("secret");
            watcher.start(watcherCopy, arguments);
            ASSERT_TRUE(watcher.waitForStarted(5000));
            ASSERT_TRUE(Spin::until([&] { return watcher.canReadLine() || watcher.state() == QProcess::NotRunning; }));
            ASSERT_EQ(watcher.readLine(), "ready\n") << watcher.readAllStandardOutput().toStdString();

            const auto files = session(folder);
            // Each write either went through or said why not; an exchange is never success.
            QStringList outcomes;
            Spin::await(
                files->upload({localFile(QStringLiteral("secret"), "geheim hochgeladen")}, {QStringLiteral("secret")}));
            outcomes << files->transfers().first().reason;
            if (!target) {
                const std::optional<RemoteTextFile> loaded = Spin::await(files->readTextFile(entry(*files, "secret")));
                ASSERT_TRUE(loaded) << files->status().toStdString();
                Spin::await(
                    files->writeTextFile(entry(*files, "secret"), *loaded, QStringLiteral("geheim gespeichert")));
                outcomes << files->status();
                files->askWrite = [](FileSession::WriteQuestion question, const QString &, const QString &) {
                    return question == FileSession::WriteQuestion::takesOver ? FileSession::WriteAnswer::inPlace
                                                                             : FileSession::WriteAnswer::cancel;
                };
                Spin::await(files->writeFile(entry(*files, "linked"), "geheim direkt"));
                outcomes << files->status();
            }
            for (const QString &outcome : std::as_const(outcomes)) {
                EXPECT_TRUE(outcome.isEmpty() || outcome.startsWith(QStringLiteral("gespeichert")) ||
                            outcome.contains(QStringLiteral("ausgetauscht")))
                    << outcome.toStdString();
            }
            if (target) {
                EXPECT_TRUE(outcomes.first().contains(QStringLiteral("ausgetauscht")))
                    << outcomes.first().toStdString();
            }

            watcher.closeWriteChannel();
            ASSERT_TRUE(Spin::until([&] { return watcher.state() == QProcess::NotRunning; }, 10000));
            const QByteArray report = watcher.readAllStandardOutput();
            EXPECT_TRUE(report.contains(target ? "exchanged secret" : "exchanged .quorvane-")) << report.toStdString();
            EXPECT_FALSE(report.contains("missed")) << report.toStdString();
            for (const QByteArray &line : report.split('\n')) {
                if (line.startsWith("read ")) {
                    EXPECT_FALSE(QByteArray::fromHex(line.mid(line.lastIndexOf(' ') + 1)).contains("geheim"))
                        << line.toStdString();
                }
            }
            EXPECT_EQ(server(victimState), victimBefore);
            // The files keep their owner-only mode, whatever they hold now.
            if (!target) {
                EXPECT_EQ(server(QStringLiteral("cd %1 && stat -c %a secret linked").arg(q(folder))), "600\n600\n");
            }
            files->askWrite = nullptr;
        }
    }
}

// Links are listed as links with their targets. Another user's link in a folder both may write is
// never followed, whatever the operation; the user's own link to a file elsewhere is written
// through only once the file was named to the user; "Rechte ändern…" changes a link's target only
// from the sheet that named it.
TEST_P(FileSessionBashTest, AnotherUsersLinkIsNeverFollowed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the other user's link is made by root";
    const QString other = m_server->otherUser();
    const passwd *account = ::getpwnam(other.toLocal8Bit().constData());
    ASSERT_TRUE(account) << other.toStdString();
    const QString shared = m_dir + QStringLiteral("/shared");
    const QString victim = m_dir + QStringLiteral("/victim.txt");
    server(QStringLiteral("mkdir %1 && printf privat > %2 && chmod 600 %2 && ln -s ../victim.txt %1/own && "
                          "printf x > %1/plain")
               .arg(q(shared), q(victim)));
    ASSERT_EQ(QProcess::execute(
                  QStringLiteral("sh"),
                  {QStringLiteral("-c"), QStringLiteral("chgrp %1 %2 && chmod 2775 %2 && ln -s %3 %2/report.txt "
                                                        "&& chown -h %4 %2/report.txt")
                                             .arg(QString::number(account->pw_gid), q(shared), q(victim), other)}),
              0);
    const auto files = session(shared);
    const RemoteEntry report = entry(*files, "report.txt");
    EXPECT_TRUE(report.isSymlink);
    EXPECT_TRUE(report.isForeignLink);
    EXPECT_FALSE(report.isDirectory);
    EXPECT_EQ(report.linkTarget, victim.toUtf8());
    const RemoteEntry own = entry(*files, "own");
    EXPECT_TRUE(own.isSymlink);
    EXPECT_FALSE(own.isForeignLink);
    EXPECT_EQ(own.linkTarget, "../victim.txt");
    EXPECT_EQ(own.size, 6);

    const QString refused = QStringLiteral("„report.txt“ ist eine Verknüpfung von %1 in einem Ordner, in den auch "
                                           "andere schreiben dürfen: Ihr wird nicht gefolgt.")
                                .arg(other);
    Spin::await(files->download(report, m_local.filePath(QStringLiteral("report.txt"))));
    EXPECT_EQ(files->status(), QStringLiteral("Download fehlgeschlagen: ") + refused);
    EXPECT_FALSE(QFile::exists(m_local.filePath(QStringLiteral("report.txt"))));
    EXPECT_FALSE(Spin::await(files->readTextFile(report)));
    EXPECT_EQ(files->status(), QStringLiteral("Konnte Datei nicht laden: ") + refused);
    EXPECT_FALSE(Spin::await(files->writeFile(report, "übernommen")));
    EXPECT_EQ(files->status(), QStringLiteral("Speichern fehlgeschlagen: ") + refused);
    Spin::await(files->upload({localFile(QStringLiteral("report.txt"), "übernommen")}, {QStringLiteral("report.txt")}));
    EXPECT_EQ(files->transfers().first().reason, refused);
    Spin::await(files->chmod(report, QStringLiteral("644")));
    EXPECT_EQ(files->status(), QStringLiteral("chmod fehlgeschlagen: ") + refused);
    EXPECT_EQ(server(QStringLiteral("stat -c %a %1 && cat %1").arg(q(victim))), "600\nprivat");

    // The user's own link: an upload that was not asked with the target's name asks so.
    QList<std::pair<FileSession::WriteQuestion, QString>> asked;
    FileSession::WriteAnswer answer = FileSession::WriteAnswer::cancel;
    files->askWrite = [&](FileSession::WriteQuestion question, const QString &, const QString &reason) {
        asked.append({question, reason});
        return answer;
    };
    const QString upload = localFile(QStringLiteral("own"), "neu");
    Spin::await(files->upload({upload}));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.first(), std::pair(FileSession::WriteQuestion::linkedElsewhere,
                                       QStringLiteral("„own“ ist eine Verknüpfung auf „%1“.").arg(victim)));
    EXPECT_EQ(files->status(), QStringLiteral("nicht hochgeladen: own"));
    EXPECT_EQ(server(QStringLiteral("cat %1").arg(q(victim))), "privat");
    // Confirmed from the listing, whose question named the target: no second question.
    asked.clear();
    Spin::await(files->upload({upload}, {QStringLiteral("own")}));
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(server(QStringLiteral("cat %1").arg(q(victim))), "neu");
    EXPECT_TRUE(serverTest(QStringLiteral("-L ") + q(shared + QStringLiteral("/own"))));

    // Rights: through the link the sheet named; not through one that was a file when listed.
    Spin::await(files->chmod(entry(*files, "own"), QStringLiteral("640")));
    EXPECT_EQ(server(QStringLiteral("stat -c %a %1").arg(q(victim))), "640\n");
    const RemoteEntry plain = entry(*files, "plain");
    server(QStringLiteral("cd %1 && rm plain && ln -s ../victim.txt plain").arg(q(shared)));
    Spin::await(files->chmod(plain, QStringLiteral("666")));
    EXPECT_TRUE(files->status().startsWith(QStringLiteral("chmod fehlgeschlagen: „plain“ ist eine Verknüpfung auf")))
        << files->status().toStdString();
    EXPECT_EQ(server(QStringLiteral("stat -c %a %1").arg(q(victim))), "640\n");
}

// A download takes the place of a local file with that file's mode (a script keeps its execute
// bit); a new file gets the mode the umask gives.
TEST_P(FileSessionBashTest, ADownloadKeepsTheModeOfTheFileItReplaces)
{
    server(QStringLiteral("printf 'echo neu\\n' > %1").arg(q(m_dir + QStringLiteral("/run.sh"))));
    const auto files = session(m_dir);
    const QString script = localFile(QStringLiteral("run.sh"), "echo alt\n");
    ASSERT_EQ(::chmod(QFile::encodeName(script).constData(), 0750), 0);
    const mode_t umask = ::umask(022);
    const auto restore = qScopeGuard([umask] { ::umask(umask); });
    Spin::await(files->download(entry(*files, "run.sh"), script));
    EXPECT_EQ(readLocal(script), "echo neu\n");
    const auto modeOf = [](const QString &path) {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
    };
    EXPECT_EQ(modeOf(script), 0750u);
    const QString fresh = m_local.filePath(QStringLiteral("fresh.sh"));
    Spin::await(files->download(entry(*files, "run.sh"), fresh));
    EXPECT_EQ(modeOf(fresh), 0644u);
}

// A local file whose name is not UTF-8 cannot be opened by its text: the upload says so.
TEST_P(FileSessionBashTest, ALocalNameThatIsNotUtf8IsReported)
{
    const QByteArray raw = QFile::encodeName(m_local.path()) + "/odd\xff.txt";
    const int fd = ::open(raw.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // Qt removes folders by names it decodes: this one goes by its bytes.
    const auto removeRaw = qScopeGuard([&] { ::unlink(raw.constData()); });
    const auto files = session(m_dir);
    Spin::await(files->upload({QFile::decodeName(raw), localFile(QStringLiteral("fine.txt"), "fine")}));
    EXPECT_EQ(files->status(), QStringLiteral("Upload fehlgeschlagen: „odd\uFFFD.txt“ wurde nicht hochgeladen – der "
                                              "Name der lokalen Datei ist kein gültiges UTF-8."));
    EXPECT_EQ(remoteNames(m_dir), QList<QByteArray>{"fine.txt"});
}

INSTANTIATE_TEST_SUITE_P(LoginShells, FileSessionTest,
                         testing::Values(LoginShell::bash, LoginShell::dash, LoginShell::fish, LoginShell::tcsh,
                                         LoginShell::bashThenFish),
                         [](const testing::TestParamInfo<LoginShell> &info) { return shellName(info).toStdString(); });
INSTANTIATE_TEST_SUITE_P(LoginShells, FileSessionBashTest, testing::Values(LoginShell::bash),
                         [](const testing::TestParamInfo<LoginShell> &info) { return shellName(info).toStdString(); });
INSTANTIATE_TEST_SUITE_P(LoginShells, FileSessionChattyTest,
                         testing::Values(LoginShell::chattyBash, LoginShell::chattyFish, LoginShell::chattyZsh,
                                         LoginShell::chattyTcsh),
                         [](const testing::TestParamInfo<LoginShell> &info) { return shellName(info).toStdString(); });

} // namespace

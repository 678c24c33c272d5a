/*
 * Exercises the update path against a local HTTPS server and a temporary home: reading a feed,
 * verifying and staging an artifact, and handing it to the installer, which swaps the trees or
 * rolls back. The fixture stores a fresh public key in the settings and builds services whose
 * callbacks record instead of acting, so the test process neither quits nor launches an installer
 * through them. A check has to finish before an install is asked for. Later tests call the
 * installer directly and follow its result, through the file or the environment, into the next
 * service's status text.
 */
#include "App/UpdateInstaller.h"
#include "App/UpdateService.h"

#include "Services/AppSupportPaths.h"
#include "Services/SaveFailures.h"

#include "fixtures/HttpsServer.h"
#include "fixtures/SmallDisk.h"
#include "fixtures/Spin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <memory>

#include <csignal>

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates missing parent folders and replaces old content. The ASSERT needs a function returning
// void and leaves just this helper when it fails; the calling test runs on with the failure
// recorded.
void writeFile(const QString &path, const QByteArray &bytes, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    // The mode is set once the file is closed and its buffer flushed. tar stores it, so the
    // program unpacked from a tarball can be run as well.
    if (executable)
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// An Ed25519 key pair made for the test.
struct SigningKey {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};

    SigningKey()
    {
        EVP_PKEY_CTX *context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        // Has to start as null, so that EVP_PKEY_keygen allocates the key itself. The context is
        // freed at once, while the key goes on to the unique_ptr.
        EVP_PKEY *made = nullptr;
        EVP_PKEY_keygen_init(context);
        EVP_PKEY_keygen(context, &made);
        EVP_PKEY_CTX_free(context);
        key.reset(made);
    }
    QString publicKey() const
    {
        // A raw Ed25519 public key is 32 bytes, which base64 turns into 44 characters. The size
        // goes in as the room available and comes back as the length written.
        unsigned char raw[32];
        size_t size = sizeof raw;
        EVP_PKEY_get_raw_public_key(key.get(), raw, &size);
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(raw), int(size)).toBase64());
    }
    QByteArray sign(const QByteArray &data) const
    {
        unsigned char signature[64];
        size_t size = sizeof signature;
        EVP_MD_CTX *context = EVP_MD_CTX_new();
        // The digest stays null because Ed25519 does its own hashing. OpenSSL signs with this key
        // type through the one-shot EVP_DigestSign, not through separate update and final calls.
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key.get());
        EVP_DigestSign(context, signature, &size, reinterpret_cast<const unsigned char *>(data.constData()),
                       size_t(data.size()));
        EVP_MD_CTX_free(context);
        return QByteArray(reinterpret_cast<const char *>(signature), int(size));
    }
};

// A tarball of an installed tree whose program prints `version`.
QByteArray tarball(const QString &dir, const QString &version)
{
    const QString tree = dir + QStringLiteral("/pack-") + version;
    writeFile(tree + QStringLiteral("/bin/quorvane"),
              QStringLiteral("#!/bin/sh\necho %1\n").arg(version).toUtf8(), true);
    writeFile(tree + QStringLiteral("/share/applications/app.quorvane.Quorvane.desktop"), "[Desktop Entry]\n");
    QProcess tar;
    // With -C and "." the entries are relative to the tree, such as ./bin/quorvane, with no
    // enclosing folder, so the unpacked root can take the place of the prefix directly. The
    // archive goes to standard output and is collected in memory.
    tar.start(QStringLiteral("tar"), {QStringLiteral("-c"), QStringLiteral("-f"), QStringLiteral("-"),
                                      QStringLiteral("-C"), tree, QStringLiteral(".")});
    tar.waitForFinished(30000);
    return tar.readAllStandardOutput();
}

// Gives each test its own server, key pair and home with an old version installed. gtest builds a
// new fixture object per test, so the counters that the service callbacks fill start at zero.
class UpdateServiceTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_server.start(m_dir.path()));
        // The service checks artifacts against this key, so what m_key signs passes and what
        // another pair signs does not.
        QSettings().setValue(QLatin1String(UpdateService::publicKeyKey), m_key.publicKey());
        m_home = m_dir.filePath(QStringLiteral("home"));
        m_prefix = m_home + QStringLiteral("/.local/opt/quorvane");
        writeFile(m_prefix + QStringLiteral("/bin/quorvane"), "#!/bin/sh\necho alt\n", true);
    }
    // Default-constructed QSettings share one store across tests; a key, feed list or flag left
    // there would leak into the next one.
    void TearDown() override { QSettings().clear(); }

    // Builds a fresh updater that takes itself for version 1.0 with the given build. Its callbacks
    // hold the fixture's address, so the updater must be gone before the fixture is; the tests
    // keep it in a local variable.
    std::unique_ptr<UpdateService> service(qint64 build, qint64 maxUpdateBytes = 512LL * 1024 * 1024)
    {
        UpdateService::Environment environment;
        environment.maxUpdateBytes = maxUpdateBytes;
        environment.currentBuild = build;
        environment.currentVersion = QStringLiteral("1.0");
        environment.executable = m_prefix + QStringLiteral("/bin/quorvane");
        environment.home = m_home;
        environment.startInstaller = [this](const QStringList &arguments) {
            m_installerArguments = arguments;
            return true;
        };
        environment.mayQuit = [this] {
            // Guards the order: the question comes first, so that a refusal leaves no installer
            // waiting for this process to end.
            EXPECT_TRUE(m_installerArguments.isEmpty()) << "asked before the installer starts";
            ++m_asked;
            return m_mayQuit;
        };
        environment.quit = [this] { ++m_quits; };
        return std::make_unique<UpdateService>(environment);
    }
    void feeds(const QStringList &urls) { QSettings().setValue(QLatin1String(UpdateService::feedURLsKey), urls); }
    // A feed entry for version 2.0. With service(5), build 7 counts as newer and build 5 as equal.
    // The address is filled in last, so percent signs in it are not taken for placeholders.
    QByteArray record(qint64 build, const QString &artifact = QStringLiteral("/quorvane-2.0.tar")) const
    {
        return QStringLiteral(R"({"version":"2.0","build":%1,"dmgURL":"%2","notes":"Neu","minOS":"99"})")
            .arg(build)
            .arg(m_server.url(artifact))
            .toUtf8();
    }
    static void run(QCoro::Task<> task) { Spin::await(std::move(task)); }

    // Declared before the server and hence destroyed after it, so the folder the server was
    // started with outlives it.
    QTemporaryDir m_dir;
    HttpsServer m_server;
    SigningKey m_key;
    QString m_home;
    QString m_prefix;
    QStringList m_installerArguments;
    bool m_mayQuit = true;
    int m_asked = 0;
    int m_quits = 0;
};

// The feed: a 404 gives way to the next address; an unreadable feed is recorded; an equal build is
// no update; a plain-HTTP address is never asked.
TEST_F(UpdateServiceTest, CheckTable)
{
    m_server.put(QStringLiteral("/feed.json"), record(7));
    m_server.put(QStringLiteral("/broken.json"), "{\"version\":\"2.0\"");
    m_server.put(QStringLiteral("/same.json"), record(5));

    // Nothing was put at /missing.json, so it answers 404. The second address delivers, and the
    // first miss leaves no lastError behind.
    feeds({m_server.url(QStringLiteral("/missing.json")), m_server.url(QStringLiteral("/feed.json"))});
    auto updater = service(5);
    run(updater->check(false));
    ASSERT_TRUE(updater->available());
    EXPECT_EQ(updater->available()->build, 7);
    EXPECT_EQ(updater->available()->minOS, QStringLiteral("99"));
    EXPECT_FALSE(updater->lastError());
    EXPECT_EQ(updater->statusText(), QStringLiteral("Update 2.0 verfügbar."));

    feeds({m_server.url(QStringLiteral("/broken.json")), QStringLiteral("http://127.0.0.1:1/feed.json")});
    updater = service(5);
    run(updater->check(false));
    EXPECT_FALSE(updater->available());
    EXPECT_TRUE(updater->lastError());
    EXPECT_EQ(updater->statusText(), QStringLiteral("Keine Update-Info erreichbar."));

    // Build 5 against build 5: the text names the running version 1.0, not the 2.0 from the feed.
    feeds({m_server.url(QStringLiteral("/same.json"))});
    updater = service(5);
    run(updater->check(false));
    EXPECT_FALSE(updater->available());
    EXPECT_EQ(updater->statusText(), QStringLiteral("Quorvane ist aktuell (1.0)."));
    // A silent check that finds nothing leaves the line alone.
    updater = service(5);
    run(updater->check(true));
    EXPECT_FALSE(updater->statusText());
}

// Only the signed artifact is staged: unsigned and tampered ones fail with the text, nothing is
// staged and the installer is not started; the good one is unpacked beside the installed tree into
// a private folder and handed to the installer by separate arguments.
TEST_F(UpdateServiceTest, InstallsOnlyWhatIsSigned)
{
    const QByteArray artifact = tarball(m_dir.path(), QStringLiteral("neu"));
    m_server.put(QStringLiteral("/feed.json"), record(7));
    m_server.put(QStringLiteral("/quorvane-2.0.tar"), artifact);
    feeds({m_server.url(QStringLiteral("/feed.json"))});
    // Staging folders lie beside the prefix and begin with a dot. Without QDir::Hidden the list
    // would stay empty, and the checks for leftovers would pass whatever was there.
    const auto staging = [&] {
        return QDir(m_home + QStringLiteral("/.local/opt"))
            .entryList({QStringLiteral(".quorvane-update-*")}, QDir::Dirs | QDir::Hidden);
    };

    // Three ways to fail on the same artifact: no signature at all, one made over content that is
    // one byte longer, and one over the right bytes by a different key.
    for (const auto &[signature, name] : {std::pair{QByteArray(), "unsigned"},
                                          std::pair{m_key.sign(artifact + "x"), "tampered"},
                                          std::pair{SigningKey().sign(artifact), "other key"}}) {
        if (signature.isEmpty())
            m_server.remove(QStringLiteral("/quorvane-2.0.tar.sig"));
        else
            m_server.put(QStringLiteral("/quorvane-2.0.tar.sig"), signature);
        auto updater = service(5);
        run(updater->check(true));
        ASSERT_TRUE(updater->available()) << name;
        updater->installAvailableUpdate();
        // The install goes on after the call returns, so the test spins the event loop until
        // isInstalling drops before it looks at the outcome.
        ASSERT_TRUE(Spin::until([&] { return !updater->isInstalling(); })) << name;
        EXPECT_EQ(updater->statusText(),
                  QStringLiteral("Update fehlgeschlagen: Die Signatur des Updates ist ungültig."))
            << name;
        EXPECT_TRUE(m_installerArguments.isEmpty()) << name;
        EXPECT_TRUE(staging().isEmpty()) << name;
    }

    m_server.put(QStringLiteral("/quorvane-2.0.tar.sig"), m_key.sign(artifact).toBase64());
    // An archive above the cap is not loaded at all, signed or not.
    {
        // The cap sits one byte below the artifact's size while a valid signature is in place, so
        // size alone decides.
        auto small = service(5, artifact.size() - 1);
        run(small->check(true));
        small->installAvailableUpdate();
        ASSERT_TRUE(Spin::until([&] { return !small->isInstalling(); }));
        // The limit is shown in whole megabytes by integer division: a tarball of 10240 bytes
        // gives 10239 / 1048576, so the text says 0 MB.
        EXPECT_EQ(small->statusText(), QStringLiteral("Update fehlgeschlagen: Das Update ist größer als die erlaubten "
                                                      "%1 MB und wurde nicht geladen.")
                                           .arg((artifact.size() - 1) / (1024 * 1024)));
        EXPECT_TRUE(m_installerArguments.isEmpty());
        EXPECT_TRUE(staging().isEmpty());
    }
    // The user keeps the run: the installer is not started, nothing stays staged, and the update is
    // offered again.
    m_mayQuit = false;
    auto kept = service(5);
    run(kept->check(true));
    kept->installAvailableUpdate();
    ASSERT_TRUE(Spin::until([&] { return !kept->isInstalling(); }));
    // Exactly one question so far: the three bad signatures and the oversized archive failed
    // before reaching it.
    EXPECT_EQ(m_asked, 1);
    EXPECT_EQ(kept->statusText(), QStringLiteral("Update 2.0 verfügbar."));
    EXPECT_FALSE(kept->lastError());
    EXPECT_TRUE(m_installerArguments.isEmpty());
    EXPECT_TRUE(staging().isEmpty());
    EXPECT_EQ(m_quits, 0);

    m_mayQuit = true;
    auto updater = service(5);
    run(updater->check(true));
    updater->installAvailableUpdate();
    ASSERT_TRUE(Spin::until([&] { return m_quits == 1; }));
    EXPECT_EQ(m_asked, 2);
    EXPECT_EQ(updater->statusText(), QStringLiteral("Neustart …"));
    // Fatal, because the indexing below needs all four: the flag, the process to wait for, the
    // staged tree and the prefix to replace.
    ASSERT_EQ(m_installerArguments.size(), 4);
    EXPECT_EQ(m_installerArguments[0], QStringLiteral("--install-update"));
    EXPECT_EQ(m_installerArguments[1].toLongLong(), QCoreApplication::applicationPid());
    EXPECT_EQ(m_installerArguments[3], m_prefix);
    const QString staged = m_installerArguments[2];
    ASSERT_EQ(staging().size(), 1);
    // The staged path is a tree inside the staging folder, so the permissions are read from its
    // parent. A single one of the three masked bits makes the result non-zero.
    const QFileInfo folder(QFileInfo(staged).absolutePath());
    EXPECT_EQ(folder.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), 0);
    EXPECT_EQ(readFile(staged + QStringLiteral("/bin/quorvane")), QByteArray("#!/bin/sh\necho neu\n"));
    // The installed tree is untouched until the installer runs.
    EXPECT_EQ(readFile(m_prefix + QStringLiteral("/bin/quorvane")), QByteArray("#!/bin/sh\necho alt\n"));
}

// A tree under /usr belongs to the package manager: the update is only reported.
TEST_F(UpdateServiceTest, PackageManagedTreeIsNeverReplaced)
{
    m_server.put(QStringLiteral("/feed.json"), record(7));
    feeds({m_server.url(QStringLiteral("/feed.json"))});
    // Built by hand because service() fixes the executable to m_prefix. No mayQuit or quit is set,
    // as the install must stop before it needs them.
    UpdateService::Environment environment;
    environment.currentBuild = 5;
    environment.executable = QStringLiteral("/usr/bin/env");
    environment.home = m_home;
    environment.startInstaller = [this](const QStringList &arguments) {
        m_installerArguments = arguments;
        return true;
    };
    UpdateService updater(environment);
    run(updater.check(true));
    updater.installAvailableUpdate();
    // Checked with no waiting: the call has to decline at once. No artifact is on the server
    // either, so an attempted download would end in a different status text.
    EXPECT_FALSE(updater.isInstalling());
    EXPECT_EQ(updater.statusText(), QStringLiteral("Update 2.0 verfügbar. Installiere es über die Paketverwaltung."));
    EXPECT_TRUE(m_installerArguments.isEmpty());
}

// The real installer against a temporary prefix: it waits for a short-lived stand-in of the old
// process, swaps the trees and starts the new program; a staged tree whose program does not run is
// rolled back, the old version started again, and the next start shows why.
TEST_F(UpdateServiceTest, InstallerSwapsOrRollsBack)
{
    // The good round comes first and leaves neu in the prefix, hence the rewrite at the start of
    // each round. The broken round ends with alt restored, which the check after the loop depends
    // on.
    for (const bool broken : {false, true}) {
        writeFile(m_prefix + QStringLiteral("/bin/quorvane"), "#!/bin/sh\necho alt\n", true);
        const QByteArray artifact = tarball(m_dir.path(), broken ? QStringLiteral("kaputt") : QStringLiteral("neu"));
        QString staged = UpdateInstaller::stage(artifact, m_prefix);
        // Spoiled after staging, so unpacking goes as usual and the fault shows up when the new
        // program is tried: it exits with 3.
        if (broken)
            writeFile(staged + QStringLiteral("/bin/quorvane"), "#!/bin/sh\nexit 3\n", true);
        // The old process: not our child, so that its end is not held up as a zombie of ours.
        qint64 standIn = 0;
        ASSERT_TRUE(QProcess::startDetached(QStringLiteral("sleep"), {QStringLiteral("0.5")}, {}, &standIn));
        QStringList started;
        const int status = UpdateInstaller::run({QStringLiteral("quorvane"), QStringLiteral("--install-update"),
                                                 QString::number(standIn), staged, m_prefix},
                                                [&](const QString &program) {
                                                    started.append(program);
                                                    return true;
                                                });
        // Signal 0 delivers nothing and just tests whether the process exists; a non-zero return
        // shows that run() came back after the old process had ended.
        EXPECT_NE(::kill(pid_t(standIn), 0), 0);
        EXPECT_EQ(started, QStringList{m_prefix + QStringLiteral("/bin/quorvane")});
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(staged).absolutePath()));
        // Taking the result also removes it, so the broken round writes it back below for the
        // service to find.
        const std::optional<UpdateInstaller::Result> result = UpdateInstaller::takeResult();
        ASSERT_TRUE(result);
        if (broken) {
            EXPECT_EQ(status, 1);
            EXPECT_FALSE(result->ok);
            EXPECT_EQ(readFile(m_prefix + QStringLiteral("/bin/quorvane")), QByteArray("#!/bin/sh\necho alt\n"));
            // The next start tells.
            UpdateInstaller::writeResult(*result);
            auto updater = service(5);
            updater->takeInstallerResult();
            EXPECT_EQ(updater->statusText(), QStringLiteral("Update fehlgeschlagen: Die neue Version startet nicht."));
            EXPECT_FALSE(QFileInfo::exists(UpdateInstaller::resultPath()));
        } else {
            EXPECT_EQ(status, 0);
            EXPECT_TRUE(result->ok);
            EXPECT_EQ(readFile(m_prefix + QStringLiteral("/bin/quorvane")), QByteArray("#!/bin/sh\necho neu\n"));
            EXPECT_TRUE(QFileInfo::exists(m_prefix + QStringLiteral("/share/applications/app.quorvane.Quorvane.desktop")));
        }
    }
    // A staged path that is not a staging folder of ours beside the tree is never taken.
    QTemporaryDir elsewhere;
    writeFile(elsewhere.filePath(QStringLiteral("tree/bin/quorvane")), "#!/bin/sh\n", true);
    QStringList started;
    EXPECT_EQ(UpdateInstaller::run({QStringLiteral("--install-update"), QStringLiteral("999999"),
                                    elsewhere.filePath(QStringLiteral("tree")), m_prefix},
                                   [&](const QString &program) {
                                       started.append(program);
                                       return true;
                                   }),
              1);
    EXPECT_EQ(readFile(m_prefix + QStringLiteral("/bin/quorvane")), QByteArray("#!/bin/sh\necho alt\n"));
    EXPECT_TRUE(QFileInfo::exists(elsewhere.filePath(QStringLiteral("tree/bin/quorvane"))));
}

// On a full disk the installer's result still reaches the next start: the program that the
// installer starts finds it in its environment, and the failed write is reported meanwhile.
TEST_F(UpdateServiceTest, AResultTheDiskRefusesReachesTheProgramStartedNext)
{
    SmallDisk disk(AppSupportPaths::appSupportDirectory());
    if (!disk.unavailableReason().isEmpty())
        GTEST_SKIP() << disk.unavailableReason().toStdString();
    ASSERT_TRUE(disk.breakWith(SmallDisk::faults().constFirst()));
    QTemporaryDir elsewhere;
    writeFile(elsewhere.filePath(QStringLiteral("tree/bin/quorvane")), "#!/bin/sh\n", true);
    QByteArray environment;
    // The kind of staged path refused in the previous test serves again: it yields a failed result
    // without any tree being swapped.
    EXPECT_EQ(UpdateInstaller::run({QStringLiteral("--install-update"), QStringLiteral("999999"),
                                    elsewhere.filePath(QStringLiteral("tree")), m_prefix},
                                   [&](const QString &) {
                                       // In place of the program: what it is started with.
                                       QProcess program;
                                       // A child inherits this process's environment, so the
                                       // output of env shows what the started program would
                                       // receive. It also proves that the result is put there
                                       // before the callback runs.
                                       program.start(QStringLiteral("env"), {});
                                       program.waitForFinished();
                                       environment = program.readAllStandardOutput();
                                       return true;
                                   }),
              1);
    EXPECT_TRUE(environment.contains("Der Update-Ordner ist nicht der erwartete.")) << environment.toStdString();
    EXPECT_FALSE(QFileInfo::exists(UpdateInstaller::resultPath()));
    const QList<SaveFailures::Failure> failures = SaveFailures::instance()->current();
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures.constFirst().path, UpdateInstaller::resultPath());

    auto updater = service(5);
    // With no file on disk, the result comes from this process's own environment. Taking it also
    // clears the reported failure, and a second take finds nothing.
    updater->takeInstallerResult();
    EXPECT_EQ(updater->statusText(),
              QStringLiteral("Update fehlgeschlagen: Der Update-Ordner ist nicht der erwartete."));
    EXPECT_TRUE(SaveFailures::instance()->current().isEmpty());
    EXPECT_FALSE(UpdateInstaller::takeResult()) << "taken once";
}

} // namespace

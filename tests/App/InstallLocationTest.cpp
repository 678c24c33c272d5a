#include "App/InstallLocation.h"
#include "App/CleanupService.h"
#include "App/StoredAPIKey.h"
#include "Services/AppSupportPaths.h"
#include "Services/KeychainService.h"
#include "Services/KeyringAccess.h"
#include "Services/LaunchAtLoginService.h"

#include "fixtures/SessionBus.h"
#include "fixtures/Spin.h"
#include "fixtures/StartPeer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void writeFile(const QString &path, const QByteArray &bytes = "#!/bin/sh\n")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

using InstallLocation::Kind;

// Where a program lies decides what is offered: the system's is left alone, the per-user one is
// the user's, anything else may be copied to the per-user prefix.
TEST(InstallLocationTest, LocationTable)
{
    QTemporaryDir root;
    const QString home = root.filePath(QStringLiteral("home"));
    const QString user = home + QStringLiteral("/.local/opt/quorvane/bin/quorvane");
    const QString build = root.filePath(QStringLiteral("src/build/quorvane"));
    writeFile(user);
    writeFile(build);
    // Installed as the README says (`cmake --install --prefix ~/.local`): the desktop entry under
    // the prefix names the program. A bin folder whose entry names another program, or that has
    // none, is a loose copy.
    const QString local = home + QStringLiteral("/.local/bin/quorvane");
    writeFile(local);
    writeFile(home + QStringLiteral("/.local/share/applications/app.quorvane.Quorvane.desktop"),
              "[Desktop Entry]\nType=Application\nExec=" + local.toUtf8() + " %u\n");
    const QString foreign = root.filePath(QStringLiteral("other/bin/quorvane"));
    writeFile(foreign);
    writeFile(root.filePath(QStringLiteral("other/share/applications/app.quorvane.Quorvane.desktop")),
              "[Desktop Entry]\nExec=/usr/local/bin/quorvane %u\n");
    const QString bare = root.filePath(QStringLiteral("bare/bin/quorvane"));
    writeFile(bare);
    const QString link = home + QStringLiteral("/bin/quorvane");
    QDir().mkpath(home + QStringLiteral("/bin"));
    ASSERT_TRUE(QFile::link(user, link));

    struct Case {
        QString executable;
        Kind kind;
        QString prefix;
    };
    const QList<Case> cases{
        {QStringLiteral("/usr/bin/env"), Kind::system, QStringLiteral("/usr")},
        {user, Kind::userPrefix, QFileInfo(home + QStringLiteral("/.local/opt/quorvane")).canonicalFilePath()},
        {link, Kind::userPrefix, QFileInfo(home + QStringLiteral("/.local/opt/quorvane")).canonicalFilePath()},
        {build, Kind::elsewhere, QFileInfo(build).canonicalPath()},
        {local, Kind::prefix, QFileInfo(home + QStringLiteral("/.local")).canonicalFilePath()},
        {foreign, Kind::elsewhere, QFileInfo(foreign).canonicalPath()},
        {bare, Kind::elsewhere, QFileInfo(bare).canonicalPath()},
        {root.filePath(QStringLiteral("gone/quorvane")), Kind::unknown, QString()},
    };
    for (const Case &c : cases) {
        const InstallLocation::Location location = InstallLocation::locate(c.executable, home);
        EXPECT_EQ(location.kind, c.kind) << c.executable.toStdString();
        EXPECT_EQ(location.prefix, c.prefix) << c.executable.toStdString();
    }
    // From the build folder the per-user copy is another installed one; from itself (through the
    // link) it is not.
    EXPECT_TRUE(InstallLocation::otherInstalledCopies(build, home).contains(user));
    EXPECT_FALSE(InstallLocation::otherInstalledCopies(link, home).contains(user));
}

// A build copied into the per-user prefix: executable, with the desktop entry that opens
// "quorvane:" links; an existing copy is replaced only when asked.
TEST(InstallLocationTest, CopyToUserPrefix)
{
    QTemporaryDir root;
    const QString home = root.filePath(QStringLiteral("home"));
    const QString data = home + QStringLiteral("/.local/share");
    const QString build = root.filePath(QStringLiteral("build dir/quorvane"));
    writeFile(build, "#!/bin/sh\necho neu\n");

    const QString copy = InstallLocation::copyToUserPrefix(build, home, data, false);
    EXPECT_EQ(copy, home + QStringLiteral("/.local/opt/quorvane/bin/quorvane"));
    QFile copied(copy);
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), QByteArray("#!/bin/sh\necho neu\n"));
    EXPECT_TRUE(QFileInfo(copy).isExecutable());
    QFile entry(data + QStringLiteral("/applications/app.quorvane.Quorvane.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("MimeType=x-scheme-handler/quorvane;\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("Exec=") + LaunchAtLoginService::execValue(copy) + QStringLiteral(" %u\n")));
    EXPECT_EQ(InstallLocation::locate(copy, home).kind, Kind::userPrefix);

    try {
        InstallLocation::copyToUserPrefix(build, home, data, false);
        ADD_FAILURE() << "an existing copy was replaced unasked";
    } catch (const InstallLocation::MoveError &error) {
        EXPECT_EQ(error.kind(), InstallLocation::MoveError::Kind::destinationExists);
        EXPECT_EQ(error.description(), QStringLiteral("Am Zielort liegt bereits eine Quorvane-Installation."));
    }
    writeFile(build, "#!/bin/sh\necho neuer\n");
    EXPECT_EQ(InstallLocation::copyToUserPrefix(build, home, data, true), copy);
    QFile again(copy);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), QByteArray("#!/bin/sh\necho neuer\n"));
    // Copying the per-user copy onto itself does nothing.
    EXPECT_EQ(InstallLocation::copyToUserPrefix(copy, home, data, false), copy);
}

// Clean removal on a home holding the program's data folders, its autostart entry and its API key
// in the real keyring of the session: all of it goes; nothing outside the program's own names or
// outside the home does, and a link is removed without its target.
class CleanupServiceTest : public testing::Test {
protected:
    void SetUp() override
    {
        QV_START_PEER_OR_SKIP(m_bus);
        // The test environment keeps the XDG folders beside the home; here they lie inside it, as
        // they do on a desktop.
        m_oldHome = qgetenv("HOME");
        const QString root = QFileInfo(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"))).absolutePath();
        qputenv("HOME", root.toLocal8Bit());
    }
    void TearDown() override
    {
        if (!m_oldHome.isNull())
            qputenv("HOME", m_oldHome);
    }

    SessionBus m_bus;
    QByteArray m_oldHome;
};

TEST_F(CleanupServiceTest, RemovesOwnDataKeyAndAutostartOnly)
{
    const QString home = QDir::homePath();
    ASSERT_TRUE(AppSupportPaths::ensureAppSupportDirectoryExists());
    writeFile(AppSupportPaths::file(QStringLiteral("settings.json")), "{}");
    writeFile(AppSupportPaths::file(QStringLiteral("hosts.json")), "[]");
    writeFile(AppSupportPaths::cachesDirectory() + QStringLiteral("/x"), "x");
    writeFile(AppSupportPaths::formerCachesDirectory() + QStringLiteral("/y"), "y");
    QSettings().setValue(QStringLiteral("quorvane.sidebarVisible"), true);
    QSettings().sync();
    ASSERT_TRUE(QFile::exists(AppSupportPaths::preferencesFile()));
    LaunchAtLoginService launch;
    launch.setEnabled(true);
    ASSERT_TRUE(QFile::exists(LaunchAtLoginService::autostartFilePath()));
    Spin::await(KeychainService::save(KeychainKey::openAIAPIKey, QStringLiteral("sk-test")));
    Spin::await(KeychainService::save(KeychainKey::accountToken, QStringLiteral("token")));
    ASSERT_EQ(Spin::await(KeychainService::load(KeychainKey::openAIAPIKey)), QStringLiteral("sk-test"));

    StoredAPIKey key;
    key.load();
    ASSERT_TRUE(Spin::until([&] { return key.isStored(); }));
    const CleanupService::Report report = Spin::await(CleanupService::cleanupUserData(&key));
    EXPECT_TRUE(report.failures.isEmpty()) << report.failures.value(0).path.toStdString();
    ASSERT_EQ(report.removed.size(), 5);
    EXPECT_EQ(report.removed[0], AppSupportPaths::file(QStringLiteral("settings.json")));
    EXPECT_EQ(report.removed[1], AppSupportPaths::appSupportDirectory());
    EXPECT_FALSE(QFileInfo::exists(AppSupportPaths::appSupportDirectory()));
    EXPECT_FALSE(QFileInfo::exists(AppSupportPaths::cachesDirectory()));
    EXPECT_FALSE(QFileInfo::exists(AppSupportPaths::formerCachesDirectory()));
    EXPECT_FALSE(QFileInfo::exists(AppSupportPaths::preferencesFile()));
    EXPECT_FALSE(QFileInfo::exists(LaunchAtLoginService::autostartFilePath()));
    EXPECT_TRUE(key.isAbsent());
    EXPECT_FALSE(Spin::await(KeychainService::load(KeychainKey::openAIAPIKey)).has_value());
    // The account's secrets are not the dictation key's: they stay.
    EXPECT_EQ(Spin::await(KeychainService::load(KeychainKey::accountToken)), QStringLiteral("token"));

    // Nothing that is not the program's own, nor anything outside the home.
    const QString foreign = home + QStringLiteral("/Documents/keep.txt");
    writeFile(foreign, "keep");
    QTemporaryDir outside;
    writeFile(outside.filePath(QStringLiteral("Quorvane/keep.txt")), "keep");
    QDir().mkpath(home + QStringLiteral("/Quorvane"));
    const QString tricky = home + QStringLiteral("/Quorvane/../Documents");
    const CleanupService::Report refused = CleanupService::cleanup(
        {foreign, outside.filePath(QStringLiteral("Quorvane")), tricky, home}, false);
    EXPECT_EQ(refused.failures.size(), 4) << refused.removed.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(QFile::exists(foreign));
    EXPECT_TRUE(QFile::exists(outside.filePath(QStringLiteral("Quorvane/keep.txt"))));

    // The data folder as a link to a folder elsewhere: the link goes, what it points at stays.
    ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("Quorvane")), AppSupportPaths::appSupportDirectory()));
    const CleanupService::Report linked = CleanupService::cleanup({AppSupportPaths::appSupportDirectory()}, false);
    EXPECT_TRUE(linked.failures.isEmpty());
    EXPECT_FALSE(QFileInfo(AppSupportPaths::appSupportDirectory()).isSymLink());
    EXPECT_TRUE(QFile::exists(outside.filePath(QStringLiteral("Quorvane/keep.txt"))));
}

// A keyring that does not answer may still hold the key: the cleanup names it instead of saying
// that everything went.
TEST(CleanupSilentKeyringTest, AKeyTheKeyringDidNotRemoveIsNamed)
{
    SessionBus bus(SessionBus::Keyring::silent);
    QV_START_PEER_OR_SKIP(bus);
    KeyringAccess::setTimeLimitMs(300);
    StoredAPIKey key;
    const CleanupService::Report report = Spin::await(CleanupService::cleanupUserData(&key), 10000);
    EXPECT_TRUE(report.failures.contains(CleanupService::Failure{
        QStringLiteral("OpenAI API Key"), QStringLiteral("Der Schlüsselbund hat das Entfernen nicht bestätigt.")}));
}

} // namespace

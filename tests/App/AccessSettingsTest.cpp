#include "App/AccessSettings.h"
#include "App/StoredAPIKey.h"

#include "Services/KeychainService.h"
#include "Services/LaunchAtLoginService.h"

#include "fixtures/SessionBus.h"
#include "fixtures/Spin.h"
#include "fixtures/StartPeer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Without a keyring on the bus the key goes nowhere; with one it is stored and read back, and what
// the program knows of the key follows.
TEST(AccessSettingsTest, TheKeyGoesToTheKeyringOnly)
{
    StoredAPIKey stored;
    EXPECT_EQ(Spin::await(AccessSettings::saveAPIKey(&stored, QStringLiteral("sk-ohne-schluesselbund"))),
              AccessSettings::KeySave::refused);
    EXPECT_FALSE(stored.isStored());

    SessionBus bus;
    QV_START_PEER_OR_SKIP(bus);
    EXPECT_EQ(Spin::await(AccessSettings::saveAPIKey(&stored, QStringLiteral("sk-im-schluesselbund"))),
              AccessSettings::KeySave::saved);
    EXPECT_TRUE(stored.isStored());
    EXPECT_EQ(stored.displayValue(), QStringLiteral("sk-i ••••••••"));
    EXPECT_EQ(Spin::await(KeychainService::load(KeychainKey::openAIAPIKey)), QStringLiteral("sk-im-schluesselbund"));
    Spin::await(stored.remove());
    EXPECT_TRUE(stored.isAbsent());
}

// Without deleting, only the autostart entry goes; the next step names the prefix and the file
// manager is to show the running program.
TEST(AccessSettingsTest, CleaningUpWithoutDeletingTakesTheAutostartEntryAndShowsTheProgram)
{
    const QString entry = LaunchAtLoginService::autostartFilePath();
    QDir().mkpath(QFileInfo(entry).absolutePath());
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Desktop Entry]\n");
    file.close();

    const AccessSettings settings(QCoreApplication::applicationFilePath(), QDir::homePath());
    const AccessSettings::Cleanup outcome = Spin::await(settings.cleanUp(false, nullptr));
    EXPECT_FALSE(outcome.error) << outcome.error->toStdString();
    EXPECT_EQ(outcome.status,
              QStringLiteral("Anmeldestart wurde deaktiviert. Jetzt Quorvane beenden und aus ~/.local/opt/quorvane löschen."));
    EXPECT_EQ(outcome.toReveal, QStringList{settings.location().executable});
    EXPECT_FALSE(QFile::exists(entry));
}

} // namespace

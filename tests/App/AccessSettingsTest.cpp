#include "App/AccessSettings.h"

#include "Services/KeychainService.h"
#include "Services/LaunchAtLoginService.h"

#include "fixtures/SessionBus.h"
#include "fixtures/StartPeer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Without a keyring on the bus the key goes nowhere; with one it is stored and read back.
TEST(AccessSettingsTest, TheKeyGoesToTheKeyringOnly)
{
    EXPECT_EQ(AccessSettings::saveAPIKey(QStringLiteral("sk-ohne-schluesselbund")), AccessSettings::KeySave::refused);
    EXPECT_FALSE(AccessSettings::hasAPIKey());

    SessionBus bus;
    QV_START_PEER_OR_SKIP(bus);
    EXPECT_EQ(AccessSettings::saveAPIKey(QStringLiteral("sk-im-schluesselbund")), AccessSettings::KeySave::saved);
    EXPECT_TRUE(AccessSettings::hasAPIKey());
    EXPECT_EQ(KeychainService::load(KeychainKey::openAIAPIKey), QStringLiteral("sk-im-schluesselbund"));
    KeychainService::remove(KeychainKey::openAIAPIKey);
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
    const AccessSettings::Cleanup outcome = settings.cleanUp(false);
    EXPECT_FALSE(outcome.error) << outcome.error->toStdString();
    EXPECT_EQ(outcome.status,
              QStringLiteral("Anmeldestart wurde deaktiviert. Jetzt Quorvane beenden und aus ~/.local/opt/quorvane löschen."));
    EXPECT_EQ(outcome.toReveal, QStringList{settings.location().executable});
    EXPECT_FALSE(QFile::exists(entry));
}

} // namespace

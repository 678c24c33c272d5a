#include "App/AccessSettings.h"

#include "App/CleanupService.h"
#include "Services/KeychainService.h"

#include <QFileInfo>
#include <QThread>

#include <QCoro/QCoroThread>

#include <atomic>
#include <memory>

AccessSettings::AccessSettings(QString executable, QString home)
    : m_executable(std::move(executable))
    , m_home(std::move(home))
{
}

bool AccessSettings::hasAPIKey() { return KeychainService::load(KeychainKey::openAIAPIKey).has_value(); }

QCoro::Task<bool> AccessSettings::hasAPIKeyInBackground()
{
    auto found = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<QThread> thread(QThread::create([found] { *found = hasAPIKey(); }));
    thread->start();
    co_await qCoro(thread.get()).waitForFinished();
    co_return found->load();
}

AccessSettings::KeySave AccessSettings::saveAPIKey(const QString &key)
{
    try {
        KeychainService::save(KeychainKey::openAIAPIKey, key);
    } catch (const KeychainError &) {
        return KeySave::refused;
    }
    return hasAPIKey() ? KeySave::saved : KeySave::notKept;
}

InstallLocation::Location AccessSettings::location() const { return InstallLocation::locate(m_executable, m_home); }

QStringList AccessSettings::otherCopies() const { return InstallLocation::otherInstalledCopies(m_executable, m_home); }

std::optional<QString> AccessSettings::moveToUserPrefix()
{
    try {
        InstallLocation::copyToUserPrefixAndRelaunch(true);
    } catch (const InstallLocation::MoveError &error) {
        return error.description();
    }
    return std::nullopt;
}

AccessSettings::Cleanup AccessSettings::cleanUp(bool deleteLocalData) const
{
    const CleanupService::Report report =
        deleteLocalData ? CleanupService::cleanupUserData() : CleanupService::cleanup({}, true);
    Cleanup outcome;
    if (!report.failures.isEmpty()) {
        QStringList lines{QStringLiteral("Nicht alles konnte bereinigt werden:")};
        for (const CleanupService::Failure &failure : report.failures)
            lines.append(QFileInfo(failure.path).fileName() + QStringLiteral(": ") + failure.errorDescription);
        outcome.error = lines.join(QLatin1Char('\n'));
        return outcome;
    }
    const QString prefix = QString::fromLatin1(userPrefix);
    outcome.status =
        deleteLocalData
            ? QStringLiteral("Anmeldestart und lokale Daten wurden bereinigt. Jetzt Quorvane beenden und aus %1 löschen.").arg(prefix)
            : QStringLiteral("Anmeldestart wurde deaktiviert. Jetzt Quorvane beenden und aus %1 löschen.").arg(prefix);
    outcome.toReveal = report.otherInstalledCopies.isEmpty() ? QStringList{location().executable} : report.otherInstalledCopies;
    return outcome;
}

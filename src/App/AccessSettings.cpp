/*
 * Does the work behind a settings page: saves the API key, answers where the program is installed,
 * and runs the clean removal, turning service exceptions and reports into results the page can
 * show. The location queries and the removal use the paths given at construction; saving the key
 * and moving the program are static and need no instance.
 */
#include "App/AccessSettings.h"

#include "App/CleanupService.h"
#include "App/StoredAPIKey.h"
#include "Services/KeychainService.h"

#include <QFileInfo>
#include <QPointer>

AccessSettings::AccessSettings(QString executable, QString home)
    : m_executable(std::move(executable))
    , m_home(std::move(home))
{
}

QCoro::Task<AccessSettings::KeySave> AccessSettings::saveAPIKey(StoredAPIKey *stored, QString key)
{
    // The caller may destroy the object while the save is awaited; the guard is then null and the
    // result is notKept instead of a dangling access.
    QPointer<StoredAPIKey> guard(stored);
    try {
        co_await stored->save(key);
    } catch (const KeychainError &) {
        // Only a KeychainError becomes a result; other exceptions pass on to whoever awaits the
        // task.
        co_return KeySave::refused;
    }
    co_return guard && guard->isStored() ? KeySave::saved : KeySave::notKept;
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

QCoro::Task<AccessSettings::Cleanup> AccessSettings::cleanUp(bool deleteLocalData, StoredAPIKey *key) const
{
    // Read before the keyring is waited for: nothing of this object is used after that.
    const QStringList program{location().executable};
    // Awaited in a statement of its own: GCC 12 miscompiles co_await inside a conditional expression.
    CleanupService::Report report;
    if (deleteLocalData)
        report = co_await CleanupService::cleanupUserData(key);
    else
        report = CleanupService::cleanup({}, true);
    Cleanup outcome;
    // A single failure ends here with status and toReveal left empty, so the page never gets an
    // error together with a next step.
    if (!report.failures.isEmpty()) {
        QStringList lines{QStringLiteral("Nicht alles konnte bereinigt werden:")};
        for (const CleanupService::Failure &failure : report.failures)
            lines.append(QFileInfo(failure.path).fileName() + QStringLiteral(": ") + failure.errorDescription);
        outcome.error = lines.join(QLatin1Char('\n'));
        co_return outcome;
    }
    const QString prefix = QString::fromLatin1(userPrefix);
    outcome.status =
        deleteLocalData
            ? QStringLiteral("Anmeldestart und lokale Daten wurden bereinigt. Jetzt Quorvane beenden und aus %1 löschen.").arg(prefix)
            : QStringLiteral("Anmeldestart wurde deaktiviert. Jetzt Quorvane beenden und aus %1 löschen.").arg(prefix);
    // Reported copies replace this program's own path, which is only the fallback for an empty
    // list.
    outcome.toReveal = report.otherInstalledCopies.isEmpty() ? program : report.otherInstalledCopies;
    co_return outcome;
}

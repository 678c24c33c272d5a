/*
 * Keeps the digest each speech model file must match and hands downloads to LocalModelInstaller
 * together with that digest. Lookups and setExpectedFile normalize the model name first, so
 * different spellings of one name reach the same entry of m_expected. Errors are thrown inside
 * coroutines, so a caller sees them when it awaits the task, not at the call.
 */
#include "Services/LocalTranscriptionService.h"
#include "Services/LocalTranscriptionModels.h"

#include <QSettings>

namespace Models = LocalTranscriptionModels;

LocalTranscriptionService &LocalTranscriptionService::shared()
{
    // Created on the first call and never deleted, so no destructor runs during static teardown at
    // exit.
    static auto *service = new LocalTranscriptionService;
    return *service;
}

LocalTranscriptionService::LocalTranscriptionService(QObject *parent)
    : QObject(parent)
{
    // The SHA-1 of each file as the engine's model list publishes it. The list gives no exact
    // sizes, so the digest alone decides; a cut-off file never matches it.
    m_expected.insert(Models::smallModelId, {0, "55356645c2b361a969dfd0ef2c5a50d530afd8d5"});
    m_expected.insert(Models::turboModelId, {0, "4af2b29d7ec73d781377bfd1758ca957a807e941"});
    m_expected.insert(Models::largeModelId, {0, "ad82bf6a9043ceed055076d0fd39f5f186ff8062"});
}

QString LocalTranscriptionService::baseURL()
{
    const QString stored = QSettings().value(baseURLSettingKey).toString().trimmed();
    // A stored value of nothing but blanks is empty after trimming and counts as unset.
    return stored.isEmpty() ? LocalModelInstaller::defaultBaseURL : stored;
}

std::optional<LocalModelInstaller::ExpectedFile> LocalTranscriptionService::expectedFile(const QString &modelName) const
{
    // The constructor inserts the catalogue ids as they stand, so they must already be in
    // normalized form to be found here.
    const auto found = m_expected.constFind(Models::normalizedModelName(modelName));
    if (found == m_expected.constEnd())
        return std::nullopt;
    return *found;
}

void LocalTranscriptionService::setExpectedFile(const QString &modelName,
                                                const LocalModelInstaller::ExpectedFile &expected)
{
    m_expected.insert(Models::normalizedModelName(modelName), expected);
}

QCoro::Task<QString> LocalTranscriptionService::downloadAndInstall(QString modelName,
                                                                   std::function<void(double)> progress)
{
    const QString name = Models::normalizedModelName(modelName);
    if (!Models::isValidModelId(name))
        throw LocalTranscriptionError::invalidModelName(name);
    const std::optional<LocalModelInstaller::ExpectedFile> expected = expectedFile(name);
    // Without a digest, only a model that is already installed gets past this check; the installer
    // then receives a default ExpectedFile.
    if (!expected && !Models::isModelInstalled(name))
        throw LocalTranscriptionError::downloadedModelInvalid(name);
    const QUrl url = LocalModelInstaller::downloadURL(baseURL(), name);
    co_return co_await LocalModelInstaller::downloadAndInstall(name, url, expected.value_or(LocalModelInstaller::ExpectedFile{}),
                                                               std::move(progress));
}

QCoro::Task<void> LocalTranscriptionService::pipeline(QString modelName)
{
    const QString name = Models::resolvedModelName(modelName);
    if (!Models::isModelInstalled(name))
        throw LocalTranscriptionError::modelMissing(Models::modelDirectory(name));
    co_return;
}

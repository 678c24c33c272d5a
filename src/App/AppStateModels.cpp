// The on-device model side of AppState: which model dictation uses, its install with a visible
// progress line, the one-time swap to the fast model, and loading it ahead of use.
#include "App/AppState.h"
#include "Speech/LocalTranscriptionModels.h"
#include "Speech/LocalTranscriptionService.h"
#include "Services/QuorvaneError.h"

#include <QMetaObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <cmath>

namespace Models = LocalTranscriptionModels;

namespace {

// Loads the model and forgets the outcome: a failed pre-load shows up at the next transcription,
// which loads the model itself and reports there.
QCoro::Task<void> preload(QString modelName)
{
    try {
        co_await LocalTranscriptionService::shared().pipeline(std::move(modelName));
    } catch (const std::exception &) {
    }
}

} // namespace

QString AppState::selectedLocalModelName() const
{
    return Models::normalizedModelName(m_appSettings.selectedLocalTranscriptionModelName);
}

bool AppState::isSelectedLocalModelInstalled() const
{
    return Models::isModelInstalled(selectedLocalModelName());
}

bool AppState::hasInstalledLocalModel()
{
    return !Models::installedModels().isEmpty();
}

QString AppState::localModelDownloadButtonTitle() const
{
    const QString name = selectedLocalModelName();
    return LocalTranscriptionModel::displayName(name) +
           (Models::isModelInstalled(name) ? QStringLiteral(" ist installiert") : QStringLiteral(" installieren"));
}

void AppState::enableSecureLocalMode()
{
    AppSettings settings = m_appSettings;
    settings.secureLocalModeEnabled = true;
    setAppSettings(settings);
    if (!isSelectedLocalModelInstalled())
        installSelectedLocalModel();
}

void AppState::installSelectedLocalModel()
{
    if (m_localModelDownloadProgress)
        return;
    const quint64 download = ++m_localModelDownload;
    m_localModelDownloadProgress = 0.0;
    m_localModelDownloadStatusText = QStringLiteral("Download startet...");
    m_localModelDownloadErrorText.reset();
    emit localModelDownloadChanged();
    runLocalModelInstall(selectedLocalModelName(), download);
}

void AppState::applyLocalModelDownloadProgress(quint64 download, double fraction)
{
    // A report that arrives after its download ended would leave a progress value behind, which
    // blocks every further install.
    if (download != m_localModelDownload || !m_localModelDownloadProgress)
        return;
    const double clamped = !(fraction > 0.0) ? 0.0 : std::min(fraction, 1.0);
    m_localModelDownloadProgress = clamped;
    m_localModelDownloadStatusText =
        QStringLiteral("Download %1 %").arg(static_cast<int>(std::trunc(clamped * 100.0)));
    emit localModelDownloadChanged();
}

QCoro::Task<void> AppState::runLocalModelInstall(QString modelName, quint64 download)
{
    QPointer<AppState> self(this);
    // The report may come from any thread: it hops to the main thread as a step of its own.
    auto progress = [self, download](double fraction) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, download, fraction] {
                if (self)
                    self->applyLocalModelDownloadProgress(download, fraction);
            },
            Qt::QueuedConnection);
    };
    QString folder;
    std::optional<QString> failure;
    try {
        folder = co_await LocalTranscriptionService::shared().downloadAndInstall(modelName, progress);
    } catch (const QuorvaneError &error) {
        failure = error.description();
    } catch (const std::exception &) {
        failure = QStringLiteral("Das Modell konnte nicht installiert werden.");
    }
    if (!self)
        co_return;
    if (failure) {
        m_localModelDownloadProgress.reset();
        m_localModelDownloadStatusText.reset();
        m_localModelDownloadErrorText = failure;
        emit localModelDownloadChanged();
        co_return;
    }

    const QString installed = folder.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
    AppSettings settings = m_appSettings;
    settings.selectedLocalTranscriptionModelName = installed;
    settings.secureLocalModeEnabled = true;
    setAppSettings(settings);
    m_localModelDownloadProgress.reset();
    m_localModelDownloadStatusText = LocalTranscriptionModel::displayName(installed) + QStringLiteral(" ist installiert.");
    m_localModelDownloadErrorText.reset();
    emit localModelDownloadChanged();
    // When the installed model was the chosen one already (the usual case: secure mode was
    // switched on first), the settings did not change and started no load; otherwise this waits
    // for the load they started.
    co_await preload(installed);
}

void AppState::autoSelectFastLocalModelIfNeeded()
{
    if (m_appSettings.hasAutoSelectedFastLocalModel || !Models::isModelInstalled(Models::smallModelId))
        return;
    const QString &selected = m_appSettings.selectedLocalTranscriptionModelName;
    if (selected != Models::largeModelId && selected != Models::turboModelId)
        return;
    AppSettings settings = m_appSettings;
    settings.selectedLocalTranscriptionModelName = Models::smallModelId;
    settings.hasAutoSelectedFastLocalModel = true;
    setAppSettings(settings);
}

void AppState::prewarmLocalTranscriptionIfNeeded()
{
    if (!m_appSettings.secureLocalModeEnabled)
        return;
    const QString name = Models::resolvedModelName(m_appSettings.selectedLocalTranscriptionModelName);
    if (!Models::isModelInstalled(name))
        return;
    preload(name);
}

#include "Speech/LocalTranscriptionService.h"
#include "Speech/AudioFileDecoder.h"
#include "Speech/LocalTranscriptionModels.h"

#include <QFuture>
#include <QPromise>
#include <QSettings>

#include <QCoro/QCoroFuture>

#include <exception>

namespace Models = LocalTranscriptionModels;

// One model being loaded. Whoever asks for the same model meanwhile awaits `finished` and then
// takes the engine or rethrows the failure.
struct LocalTranscriptionService::PendingLoad {
    PendingLoad() { promise.start(); }

    QPromise<void> promise;
    QFuture<void> finished = promise.future();
    std::shared_ptr<WhisperEngine> engine;
    std::exception_ptr failure;
};

LocalTranscriptionService &LocalTranscriptionService::shared()
{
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
    return stored.isEmpty() ? LocalModelInstaller::defaultBaseURL : stored;
}

std::optional<LocalModelInstaller::ExpectedFile> LocalTranscriptionService::expectedFile(const QString &modelName) const
{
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
    const bool alreadyInstalled = Models::isModelInstalled(name);
    if (!expected && !alreadyInstalled)
        throw LocalTranscriptionError::downloadedModelInvalid(name);
    const QUrl url = LocalModelInstaller::downloadURL(baseURL(), name);
    // The service lives for the whole run, so it is still here after every wait.
    const QString folder = co_await LocalModelInstaller::downloadAndInstall(
        name, url, expected.value_or(LocalModelInstaller::ExpectedFile{}), std::move(progress));
    if (!alreadyInstalled) {
        if (m_loadedModelName == name) {
            m_loadedPipeline.reset();
            m_loadedModelName.clear();
        }
        // A load still reading the old file is not joined: the next use loads the new one.
        m_pendingLoads.remove(name);
    }
    co_return folder;
}

QCoro::Task<std::shared_ptr<WhisperEngine>> LocalTranscriptionService::pipeline(QString modelName)
{
    const QString name = Models::resolvedModelName(modelName);
    if (m_loadedPipeline && m_loadedModelName == name) {
        // Handed out as a copy: QCoro's co_return moves from a named object, which would leave the
        // service without its loaded model and load it again at the next use.
        std::shared_ptr<WhisperEngine> engine = m_loadedPipeline;
        co_return engine;
    }
    // The service lives for the whole run, so it is still here after every wait.
    if (const std::shared_ptr<PendingLoad> pending = m_pendingLoads.value(name)) {
        co_await pending->finished;
        if (pending->failure)
            std::rethrow_exception(pending->failure);
        std::shared_ptr<WhisperEngine> engine = pending->engine; // a copy, as above
        co_return engine;
    }
    const QString folder = Models::modelDirectory(name);
    if (!Models::isUsableModel(folder))
        throw LocalTranscriptionError::modelMissing(folder);
    const auto load = std::make_shared<PendingLoad>();
    m_pendingLoads.insert(name, load);
    const QString file = folder + QLatin1Char('/') + Models::modelFileName;
    try {
        load->engine = co_await WhisperEngine::load(file);
    } catch (...) {
        load->failure = std::current_exception();
    }
    if (m_pendingLoads.value(name) == load)
        m_pendingLoads.remove(name);
    load->promise.finish();
    if (load->failure)
        std::rethrow_exception(load->failure);
    // Different models may load at once; the one that finishes last stays.
    m_loadedPipeline = load->engine;
    m_loadedModelName = name;
    std::shared_ptr<WhisperEngine> engine = load->engine; // a copy, as above
    co_return engine;
}

QCoro::Task<QString> LocalTranscriptionService::transcribe(QString audioPath, QString language, QString modelName,
                                                           std::shared_ptr<CancelToken> cancel)
{
    const std::shared_ptr<WhisperEngine> engine = co_await pipeline(std::move(modelName));
    std::vector<float> samples = co_await AudioFileDecoder::decodeInBackground(audioPath);
    const QList<WhisperEngine::Segment> segments = co_await engine->transcribe(std::move(samples), language.trimmed(),
                                                                                   std::move(cancel));
    QStringList texts;
    for (const WhisperEngine::Segment &segment : segments)
        texts.append(segment.text);
    const QString text = texts.join(QLatin1Char(' ')).trimmed();
    if (text.isEmpty())
        throw LocalTranscriptionError::noText();
    co_return text;
}

QCoro::Task<std::shared_ptr<LiveTranscriber>>
LocalTranscriptionService::makeLiveTranscriber(QString modelName, QString language,
                                               LiveTranscriber::StateCallback onState)
{
    const std::shared_ptr<WhisperEngine> engine = co_await pipeline(modelName);
    LiveTranscriber::Settings settings;
    settings.requiredSegmentsForConfirmation = 2;
    settings.silenceThreshold = 0.3f;
    settings.useVAD = true;
    co_return std::make_shared<LiveTranscriber>(engine, language.trimmed(), settings, std::move(onState));
}

std::optional<QString> LocalTranscriptionService::loadedModelName() const
{
    if (!m_loadedPipeline)
        return std::nullopt;
    return m_loadedModelName;
}

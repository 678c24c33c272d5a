#pragma once

#include "Speech/LiveTranscriber.h"
#include "Speech/LocalModelInstaller.h"
#include "Speech/WhisperEngine.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

// The on-device speech service of the run: installs models and keeps the one loaded model. Main
// thread only; the heavy work runs elsewhere and comes back as tasks.
class LocalTranscriptionService : public QObject {
    Q_OBJECT

public:
    static LocalTranscriptionService &shared();

    // The user setting that names where the model files are downloaded from; the model hub's
    // folder of the engine's files when none is stored.
    static inline const QString baseURLSettingKey = QStringLiteral("localModels.baseURL");
    static QString baseURL();

    // What a downloaded model must be. The catalogue models carry the digests published with the
    // engine's model list; others can be pinned with setExpectedFile (a test's own model, say).
    std::optional<LocalModelInstaller::ExpectedFile> expectedFile(const QString &modelName) const;
    void setExpectedFile(const QString &modelName, const LocalModelInstaller::ExpectedFile &expected);

    // Downloads, verifies and installs the model; returns its folder. A model without a pinned
    // digest is refused before anything is fetched. Reinstalling the loaded model unloads it, so
    // the next use reads the new file. Throws LocalTranscriptionError or HttpTransportError.
    QCoro::Task<QString> downloadAndInstall(QString modelName, std::function<void(double)> progress);

    // The engine of the resolved model, loading it (with its warm-up) when it is not the loaded
    // one; the loaded model is kept for the next use and replaced only by another one. Who asks
    // for a model while it is loading waits for that load and shares its engine or its failure,
    // so a model is never in memory twice. A failed load keeps the previous model. Throws
    // LocalTranscriptionError (modelMissing when the model folder is not usable) or
    // WhisperEngineError.
    QCoro::Task<std::shared_ptr<WhisperEngine>> pipeline(QString modelName);

    // Transcribes a recording (the recorder's .m4a) with the model; the file stays where it is.
    // `language` is trimmed, empty detects it. The segments' texts joined with one blank and
    // trimmed; only white space throws LocalTranscriptionError::noText. A cancelled `cancel` stops
    // the engine within a fraction of a second (WhisperEngineError cancelled).
    QCoro::Task<QString> transcribe(QString audioPath, QString language, QString modelName,
                                    std::shared_ptr<CancelToken> cancel = {});

    // A streaming transcriber on the model, not yet started: two agreeing passes confirm a
    // segment, 0.3 silence threshold, speech detection on. `onState` gets the old and the new
    // state on each change.
    QCoro::Task<std::shared_ptr<LiveTranscriber>> makeLiveTranscriber(QString modelName, QString language,
                                                                      LiveTranscriber::StateCallback onState);

    // The model id the loaded engine was loaded for; none before the first load.
    std::optional<QString> loadedModelName() const;

private:
    struct PendingLoad;

    explicit LocalTranscriptionService(QObject *parent = nullptr);

    QHash<QString, LocalModelInstaller::ExpectedFile> m_expected;
    // The loads in flight, by resolved model id.
    QHash<QString, std::shared_ptr<PendingLoad>> m_pendingLoads;
    // Set and cleared together: the one loaded model.
    std::shared_ptr<WhisperEngine> m_loadedPipeline;
    QString m_loadedModelName;
};

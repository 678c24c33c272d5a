#pragma once

#include "Services/LocalModelInstaller.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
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
    // digest is refused before anything is fetched. Throws LocalTranscriptionError or
    // HttpTransportError.
    QCoro::Task<QString> downloadAndInstall(QString modelName, std::function<void(double)> progress);

    // Loads the model when it is not the loaded one yet. Throws LocalTranscriptionError.
    QCoro::Task<void> pipeline(QString modelName);

private:
    explicit LocalTranscriptionService(QObject *parent = nullptr);

    QHash<QString, LocalModelInstaller::ExpectedFile> m_expected;
};

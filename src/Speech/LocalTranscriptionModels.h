#pragma once

#include "Services/QuorvaneError.h"

#include <QList>
#include <QString>
#include <QUrl>

// The failures of on-device speech, each with the German text the user sees.
class LocalTranscriptionError : public QuorvaneError {
public:
    enum class Kind {
        modelMissing,           // no usable model folder; detail is the folder's path
        downloadedModelInvalid, // a download did not give a usable model; detail is the model id
        noText,                 // the model recognised nothing
        invalidModelName,       // the name could reach outside the engine folder; detail is the name
        downloadFailed,         // the server refused the download or the file could not be written
    };

    static LocalTranscriptionError modelMissing(QString folder);
    static LocalTranscriptionError downloadedModelInvalid(QString id);
    static LocalTranscriptionError noText();
    static LocalTranscriptionError invalidModelName(QString name);
    static LocalTranscriptionError downloadFailed(QString reason);

    Kind kind() const { return m_kind; }
    const QString &detail() const { return m_detail; }
    QString description() const override;

private:
    LocalTranscriptionError(Kind kind, QString detail) : m_kind(kind), m_detail(std::move(detail)) {}

    Kind m_kind;
    QString m_detail;
};

// One on-device model: its id (also its folder's name), the folder and whether that folder holds a
// usable model.
struct LocalTranscriptionModel {
    QString id;
    QString path;
    bool isInstalled = false;

    static QString displayName(const QString &id);
    QString shortDisplayName() const;

    bool operator==(const LocalTranscriptionModel &) const = default;
};

// The catalogue of on-device models and what is installed of it. These only look at the file
// system, so any thread may call them; loading and running a model is the engine's business.
namespace LocalTranscriptionModels {

// The catalogue in its order; the first is the default wherever a model name is empty. The ids
// are stored in settings.json, so they stay as they are even though each maps to a ggml file.
inline const QString smallModelId = QStringLiteral("openai_whisper-small_216MB");
inline const QString turboModelId = QStringLiteral("openai_whisper-large-v3-v20240930_turbo_632MB");
inline const QString largeModelId = QStringLiteral("openai_whisper-large-v3-v20240930_626MB");
QList<QString> catalogueIds();

// The one file a model folder holds: whisper.cpp's ggml model.
inline const QString modelFileName = QStringLiteral("ggml-model.bin");

// <app support>/models/whisper.cpp, one subfolder per installed model.
QString engineDirectory();
// <app support>/models/downloads, one staging subfolder per running download.
QString downloadsDirectory();

// A model id is a plain name: letters, digits, '.', '_' and '-', starting with a letter or digit.
// Anything else (a slash, "..", an empty name) could name a folder outside the engine folder.
bool isValidModelId(const QString &id);

// The name without surrounding white space and line breaks; the default id when that is empty.
QString normalizedModelName(const QString &name);
// The normalized name when it is installed, else the first installed model, else the normalized name.
QString resolvedModelName(const QString &name);
// The engine folder's subfolder of the normalized name. Throws LocalTranscriptionError
// (invalidModelName) for a name that is not a valid model id.
QString modelDirectory(const QString &name);

// A folder is usable when its model file is a regular file that starts with the ggml magic.
bool isUsableModel(const QString &folder);
bool isModelInstalled(const QString &name);
// The usable, non-hidden folders of the engine folder: catalogue models first in catalogue order,
// then the others by display name. An unreadable or missing engine folder gives an empty list.
QList<LocalTranscriptionModel> installedModels();
// The three catalogue models, installed or not, followed by every other installed model.
QList<LocalTranscriptionModel> modelOptions();

// The ggml file a model id maps to in the model repository: small, large-v3-turbo, large-v3 for
// the catalogue, and "ggml-<rest>.bin" of any other "openai_whisper-<rest>" id.
QString ggmlFileName(const QString &id);
// The model's page on the model hub, shown as a link in the settings.
QUrl modelPageURL(const QString &name);

} // namespace LocalTranscriptionModels

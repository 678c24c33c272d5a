/*
 * Maps model names to ids, folders, file names and labels, and reads from disk which models are
 * present. A name is first normalized, then checked as an id, and only after that joined to the
 * engine folder. Nothing about installed models is cached: each query looks at the folders again,
 * so a finished install shows up at the next call. The error factories pair a failure kind with
 * the detail its message needs.
 */
#include "Speech/LocalTranscriptionModels.h"
#include "Services/AppSupportPaths.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

LocalTranscriptionError LocalTranscriptionError::modelMissing(QString folder)
{
    return {Kind::modelMissing, std::move(folder)};
}

LocalTranscriptionError LocalTranscriptionError::downloadedModelInvalid(QString id)
{
    return {Kind::downloadedModelInvalid, std::move(id)};
}

LocalTranscriptionError LocalTranscriptionError::noText() { return {Kind::noText, {}}; }

LocalTranscriptionError LocalTranscriptionError::invalidModelName(QString name)
{
    return {Kind::invalidModelName, std::move(name)};
}

LocalTranscriptionError LocalTranscriptionError::downloadFailed(QString reason)
{
    return {Kind::downloadFailed, std::move(reason)};
}

QString LocalTranscriptionError::description() const
{
    switch (m_kind) {
    case Kind::modelMissing:
        return QStringLiteral("Lokales Modell fehlt: ") + m_detail;
    case Kind::downloadedModelInvalid:
        return QStringLiteral("Das geladene Modell ist unvollständig: ") + m_detail;
    case Kind::noText:
        return QStringLiteral("Das lokale Modell hat keinen Text erkannt.");
    case Kind::invalidModelName:
        return QStringLiteral("Ungültiger Modellname: ") + m_detail;
    case Kind::downloadFailed:
        return QStringLiteral("Das Modell konnte nicht geladen werden: ") + m_detail;
    }
    // Reached only by a value outside the enum; the switch has no default, so compilers can warn
    // when a new kind lacks its text.
    return {};
}

namespace {

struct NameRule {
    const char16_t *contains;
    const char16_t *displayName;
    const char16_t *shortName;
};

// First match wins, so "large-v3" must come after "turbo" (the turbo ids contain both).
constexpr NameRule kNameRules[] = {
    {u"small", u"Whisper Small", u"Whisper Small"},
    {u"base", u"Whisper Base", u"Whisper Base"},
    {u"tiny", u"Whisper Tiny", u"Whisper Tiny"},
    {u"turbo", u"Whisper Large v3 Turbo", u"Whisper Turbo"},
    {u"large-v3", u"Whisper Large v3", u"Whisper Large"},
};

// Searches the table from the top and returns null for an id without a rule; both label functions
// then fall back to a name built from the id.
const NameRule *nameRule(const QString &id)
{
    for (const NameRule &rule : kNameRules) {
        if (id.contains(QStringView(rule.contains)))
            return &rule;
    }
    return nullptr;
}

const QString kRepository = QStringLiteral("https://huggingface.co/ggerganov/whisper.cpp");

} // namespace

QString LocalTranscriptionModel::displayName(const QString &id)
{
    if (const NameRule *rule = nameRule(id))
        return QString::fromUtf16(rule->displayName);
    // No rule fits, so the id itself becomes readable: "openai_whisper-medium" gives "whisper
    // medium".
    QString name = id;
    name.remove(QStringLiteral("openai_"));
    name.replace(u'_', u' ');
    name.replace(u'-', u' ');
    return name;
}

QString LocalTranscriptionModel::shortDisplayName() const
{
    if (const NameRule *rule = nameRule(id))
        return QString::fromUtf16(rule->shortName);
    return displayName(id);
}

namespace LocalTranscriptionModels {

QList<QString> catalogueIds() { return {smallModelId, turboModelId, largeModelId}; }

QString engineDirectory() { return AppSupportPaths::file(QStringLiteral("models/whisper.cpp")); }

QString downloadsDirectory() { return AppSupportPaths::file(QStringLiteral("models/downloads")); }

bool isValidModelId(const QString &id)
{
    // \z rather than $, which would also accept a line break at the end. The first character class
    // already rules out "..", hidden names and the empty string.
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9][A-Za-z0-9._-]*\\z"));
    return pattern.match(id).hasMatch();
}

QString normalizedModelName(const QString &name)
{
    const QString trimmed = name.trimmed();
    return trimmed.isEmpty() ? smallModelId : trimmed;
}

// An invalid name does not throw here: it counts as not installed, so the first installed model
// replaces it. With none installed it comes back unchanged, and modelDirectory() rejects it.
QString resolvedModelName(const QString &name)
{
    const QString normalized = normalizedModelName(name);
    if (isModelInstalled(normalized))
        return normalized;
    const QList<LocalTranscriptionModel> installed = installedModels();
    return installed.isEmpty() ? normalized : installed.first().id;
}

QString modelDirectory(const QString &name)
{
    const QString id = normalizedModelName(name);
    if (!isValidModelId(id))
        throw LocalTranscriptionError::invalidModelName(id);
    return engineDirectory() + QLatin1Char('/') + id;
}

bool isUsableModel(const QString &folder)
{
    // Only the presence of the file and its first four bytes are tested, not its completeness. A
    // file shorter than that yields fewer bytes and fails the comparison.
    const QFileInfo info(folder + QLatin1Char('/') + modelFileName);
    if (!info.isFile())
        return false;
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // whisper.cpp's loader begins with this word (little-endian "ggml"); anything else is not a model.
    return file.read(4) == QByteArray("lmgg", 4);
}

bool isModelInstalled(const QString &name)
{
    const QString id = normalizedModelName(name);
    // The id check must come first: modelDirectory() throws for an invalid id, while this function
    // just answers false.
    return isValidModelId(id) && isUsableModel(modelDirectory(id));
}

QList<LocalTranscriptionModel> installedModels()
{
    QList<LocalTranscriptionModel> models;
    const QFileInfoList entries =
        QDir(engineDirectory()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        if (isValidModelId(entry.fileName()) && isUsableModel(entry.filePath()))
            models.append({entry.fileName(), entry.filePath(), true});
    }
    const QList<QString> catalogue = catalogueIds();
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // indexOf gives -1 outside the catalogue. Turbo (1) goes before large (2), and either goes
    // before an unlisted model (-1); two unlisted ones are compared by label. Ids sharing a label,
    // such as two containing "base", are equal here, so their order is open.
    std::sort(models.begin(), models.end(), [&](const LocalTranscriptionModel &a, const LocalTranscriptionModel &b) {
        const qsizetype rankA = catalogue.indexOf(a.id);
        const qsizetype rankB = catalogue.indexOf(b.id);
        if (rankA >= 0 || rankB >= 0)
            return rankA >= 0 && (rankB < 0 || rankA < rankB);
        return collator.compare(LocalTranscriptionModel::displayName(a.id),
                                LocalTranscriptionModel::displayName(b.id)) < 0;
    });
    return models;
}

QList<LocalTranscriptionModel> modelOptions()
{
    const QList<LocalTranscriptionModel> installed = installedModels();
    QList<QString> ids = catalogueIds();
    for (const LocalTranscriptionModel &model : installed)
        ids.append(model.id);

    // Installed catalogue models occur twice in `ids`; the first occurrence wins, which keeps the
    // catalogue order. With small and "my-model" installed the result is small, turbo, large,
    // my-model.
    QList<LocalTranscriptionModel> options;
    QSet<QString> seen;
    for (const QString &raw : ids) {
        const QString id = normalizedModelName(raw);
        if (seen.contains(id))
            continue;
        seen.insert(id);
        const auto found = std::find_if(installed.begin(), installed.end(),
                                         [&](const LocalTranscriptionModel &model) { return model.id == id; });
        // Only catalogue ids can be missing from `installed`, and those are valid, so
        // modelDirectory() does not throw here.
        options.append(found != installed.end() ? *found : LocalTranscriptionModel{id, modelDirectory(id), false});
    }
    return options;
}

// The catalogue ids need their own cases because they carry a size: the general rule would turn
// the small one into "ggml-small_216MB.bin". For others, "openai_whisper-base" and plain "base"
// both give "ggml-base.bin". The name is not validated here.
QString ggmlFileName(const QString &id)
{
    const QString name = normalizedModelName(id);
    if (name == smallModelId)
        return QStringLiteral("ggml-small.bin");
    if (name == turboModelId)
        return QStringLiteral("ggml-large-v3-turbo.bin");
    if (name == largeModelId)
        return QStringLiteral("ggml-large-v3.bin");
    QString rest = name;
    if (rest.startsWith(QStringLiteral("openai_whisper-")))
        rest.remove(0, int(std::char_traits<char>::length("openai_whisper-")));
    return QStringLiteral("ggml-") + rest + QStringLiteral(".bin");
}

// Uses the fixed repository, so a different download base in the settings does not change the
// link. "blob" is the hub's page for a file, whereas the installer's "resolve" address delivers
// the file itself.
QUrl modelPageURL(const QString &name)
{
    return QUrl(kRepository + QStringLiteral("/blob/main/") + ggmlFileName(name));
}

} // namespace LocalTranscriptionModels

#include "Speech/LocalModelInstaller.h"
#include "Services/HttpClient.h"
#include "Services/JsonCoding.h"
#include "Speech/LocalTranscriptionModels.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <QCoro/QCoroNetworkReply>

#include <cmath>
#include <memory>

namespace LocalModelInstaller {

namespace Models = LocalTranscriptionModels;

QUrl downloadURL(const QString &baseURL, const QString &modelName)
{
    QString base = baseURL;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + QLatin1Char('/') + Models::ggmlFileName(modelName));
}

namespace {

// The staging folders of the installs running in this process; emptying the downloads folder
// leaves them alone.
QSet<QString> &activeStagingFolders()
{
    static QSet<QString> folders;
    return folders;
}

// Removes the staging folder when the install ends, however it ends; a failure to remove it is
// of no consequence to the install.
struct StagingFolder {
    explicit StagingFolder(QString folder)
        : path(std::move(folder))
    {
        activeStagingFolders().insert(path);
    }
    ~StagingFolder()
    {
        QDir(path).removeRecursively();
        activeStagingFolders().remove(path);
    }
    StagingFolder(const StagingFolder &) = delete;
    StagingFolder &operator=(const StagingFolder &) = delete;

    QString path;
};

} // namespace

void emptyDownloadsFolder()
{
    const QDir downloads(Models::downloadsDirectory());
    if (QFileInfo(downloads.path()).isSymLink())
        return;
    const QFileInfoList entries =
        downloads.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (activeStagingFolders().contains(entry.absoluteFilePath()))
            continue;
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(entry.absoluteFilePath());
    }
}

QCoro::Task<QString> downloadAndInstall(QString modelName, QUrl url, ExpectedFile expected,
                                        std::function<void(double)> progress, int stallTimeoutMs)
{
    const QString name = Models::normalizedModelName(modelName);
    const QString target = Models::modelDirectory(name); // throws for a name that is a path
    if (Models::isUsableModel(target)) {
        progress(1.0);
        co_return target;
    }

    if (!QDir().mkpath(Models::engineDirectory()))
        throw LocalTranscriptionError::downloadFailed(Models::engineDirectory());
    // What an install cut off by a kill or a crash left behind goes first: a model is hundreds of
    // megabytes.
    emptyDownloadsFolder();
    StagingFolder staging(Models::downloadsDirectory() + QLatin1Char('/') +
                          JsonCoding::uuidText(QUuid::createUuid()));
    const QString downloaded = staging.path + QLatin1Char('/') + name;
    if (!QDir().mkpath(downloaded))
        throw LocalTranscriptionError::downloadFailed(staging.path);

    auto file = std::make_shared<QFile>(downloaded + QLatin1Char('/') + Models::modelFileName);
    if (!file->open(QIODevice::WriteOnly))
        throw LocalTranscriptionError::downloadFailed(file->errorString());

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Counts silence only, never the whole download, which may rightly take many minutes.
    request.setTransferTimeout(stallTimeoutMs);
    QPointer<QNetworkReply> reply = HttpClient::session()->get(request);
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply.data(),
                                                                          [](QNetworkReply *r) { r->deleteLater(); });
    // Written and hashed as it arrives: a model is hundreds of megabytes, too many to read again
    // for the check at the end.
    auto hash = std::make_shared<QCryptographicHash>(QCryptographicHash::Sha1);
    auto writeFailed = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, file, hash, writeFailed] {
        const QByteArray chunk = reply->readAll();
        hash->addData(chunk);
        if (file->write(chunk) != chunk.size() && !*writeFailed) {
            *writeFailed = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [progress](qint64 received, qint64 total) {
        const double fraction = total > 0 ? double(received) / double(total) : 0.0;
        progress(std::isfinite(fraction) ? fraction : 0.0);
    });
    co_await reply.data();
    if (!reply)
        throw HttpTransportError(QNetworkReply::OperationCanceledError, false);
    if (*writeFailed)
        throw LocalTranscriptionError::downloadFailed(file->errorString());
    // The stall limit ends the transfer as cancelled: nothing else here cancels it (a failed
    // write is reported above, a reply deleted under us above that).
    const HttpTransportError transportError(reply->error(), reply->error() == QNetworkReply::OperationCanceledError);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw transportError;
    if (status.toInt() != 200)
        throw LocalTranscriptionError::downloadFailed(QStringLiteral("HTTP %1").arg(status.toInt()));
    if (reply->error() != QNetworkReply::NoError)
        throw transportError;
    const QByteArray rest = reply->readAll();
    hash->addData(rest);
    if (file->write(rest) != rest.size() || !file->flush())
        throw LocalTranscriptionError::downloadFailed(file->errorString());
    file->close();

    // A cut-off or altered file never reaches the model folder, so it is never reported as
    // installed nor handed to the engine.
    if ((expected.size > 0 && file->size() != expected.size) || hash->result().toHex() != expected.sha1Hex.toLower() ||
        !Models::isUsableModel(downloaded))
        throw LocalTranscriptionError::downloadedModelInvalid(name);

    if (QFileInfo::exists(target) && !QDir(target).removeRecursively())
        throw LocalTranscriptionError::downloadFailed(target);
    if (!QDir().rename(downloaded, target))
        throw LocalTranscriptionError::downloadFailed(target);
    progress(1.0);
    co_return target;
}

} // namespace LocalModelInstaller

// The operations of FileSession that change files on either side: deleting, new folders, renaming,
// permissions, the editor's text, and the transfers with their records and progress.
#include "Files/FileSession.h"

#include "Files/NameBytes.h"
#include "Files/ProgressThrottle.h"
#include "SSH/SSHConnection.h"
#include "SSH/SSHError.h"
#include "Services/ErrorText.h"
#include "Services/FileSizeText.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>

namespace {

QString notRegular(const QString &name)
{
    return QStringLiteral("„%1“ ist keine reguläre Datei (Ordner, FIFO oder Gerät) und wird nicht gelesen.").arg(name);
}

QString readFailed(const QString &reason)
{
    return QStringLiteral("Konnte Datei nicht laden: ") + reason;
}

} // namespace

QUuid FileSession::addTransfer(const QString &name, bool isUpload, qint64 total)
{
    Transfer transfer;
    transfer.id = QUuid::createUuid();
    transfer.name = name;
    transfer.isUpload = isUpload;
    transfer.total = total;
    transfer.startedAt = QDateTime::currentDateTime();
    m_transfers.prepend(transfer);
    emit transfersChanged();
    return transfer.id;
}

FileSession::Transfer *FileSession::findTransfer(const QUuid &transfer)
{
    for (Transfer &record : m_transfers) {
        if (record.id == transfer)
            return &record;
    }
    return nullptr;
}

void FileSession::setProgress(const QUuid &transfer, qint64 bytes)
{
    Transfer *record = findTransfer(transfer);
    if (!record)
        return;
    record->transferred = bytes;
    if (record->total < bytes)
        record->total = bytes;
    emit transfersChanged();
}

void FileSession::setTransferState(const QUuid &transfer, Transfer::State state)
{
    Transfer *record = findTransfer(transfer);
    if (!record)
        return;
    record->state = state;
    emit transfersChanged();
}

SSHConnection::ProgressCallback FileSession::progressReport(const QUuid &transfer)
{
    return [self = QPointer(this), transfer](qint64 bytes) {
        if (self)
            self->setProgress(transfer, bytes);
    };
}

SSHConnection::ProgressFilter FileSession::progressFilter(qint64 total)
{
    // The throttle lives on the I/O thread from here on; nothing else touches it.
    return [throttle = std::make_shared<ProgressThrottle>(total)](qint64 bytes) { return throttle->passes(bytes); };
}

QString FileSession::failureText(const std::exception_ptr &failure, const std::shared_ptr<SSHConnection> &connection)
{
    // A connection that died, or was closed for a new one, answers every command alike (exit -1,
    // not connected): what the user needs to know is that the connection was cut.
    if (connection && !connection->isActive())
        return QStringLiteral("Verbindung unterbrochen");
    try {
        std::rethrow_exception(failure);
    } catch (const SSHError &error) {
        // A write's own German reason, without the wording of the command behind it (a save is no
        // upload to the user), and so the reason a command gave for stopping on its own.
        if (error.kind() == SSHError::Kind::uploadFailed)
            return error.message().isEmpty()
                       ? QStringLiteral("Der Server hat das Schreiben abgebrochen (exit %1).").arg(error.exitStatus())
                       : error.message();
        if (error.kind() == SSHError::Kind::commandFailed && error.exitStatus() == RemoteCommand::refusedWithReason &&
            !error.message().trimmed().isEmpty())
            return error.message().trimmed();
    } catch (...) {
    }
    return errorText(failure);
}

bool FileSession::finishTransfer(const QUuid &transfer, const std::exception_ptr &failure,
                                 const QString &failurePrefix, qint64 bytes,
                                 const std::shared_ptr<SSHConnection> &connection)
{
    if (failure) {
        const QString reason = failureText(failure, connection);
        if (Transfer *record = findTransfer(transfer))
            record->reason = reason;
        setTransferState(transfer, Transfer::State::failed);
        setStatus(failurePrefix + reason);
        return false;
    }
    setProgress(transfer, bytes);
    setTransferState(transfer, Transfer::State::done);
    return true;
}

QCoro::Task<> FileSession::change(QCoro::Task<> operation, QString failurePrefix)
{
    QPointer self(this);
    std::exception_ptr failure;
    try {
        co_await std::move(operation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        setStatus(failurePrefix + failureText(failure, m_connection));
        co_return;
    }
    co_await refresh();
}

QCoro::Task<> FileSession::remove(RemoteEntry entry)
{
    if (const std::shared_ptr<SSHConnection> connection = m_connection)
        co_await change(connection->remove(entry.path(), entry.isDirectory), QStringLiteral("Löschen fehlgeschlagen: "));
}

QCoro::Task<> FileSession::makeDirectory(QString name)
{
    const std::shared_ptr<SSHConnection> connection = m_connection;
    if (!connection || name.isEmpty())
        co_return;
    co_await change(connection->makeDirectory(m_path.child(name.toUtf8())),
                    QStringLiteral("Ordner anlegen fehlgeschlagen: "));
}

QCoro::Task<> FileSession::rename(RemoteEntry entry, QString newName)
{
    const std::shared_ptr<SSHConnection> connection = m_connection;
    if (!connection || newName.isEmpty())
        co_return;
    // The part of a name that is not UTF-8 and was left alone keeps its bytes.
    const std::optional<QByteArray> bytes = NameBytes::apply(entry.rawName, newName);
    if (!bytes) {
        setStatus(QStringLiteral("Umbenennen fehlgeschlagen: Der geänderte Teil des Namens enthält „\uFFFD“; für "
                                 "welche Bytes es stehen soll, ist nicht bekannt."));
        co_return;
    }
    co_await change(connection->rename(entry.path(), entry.folder.child(*bytes)),
                    QStringLiteral("Umbenennen fehlgeschlagen: "));
}

QCoro::Task<> FileSession::chmod(RemoteEntry entry, QString mode)
{
    const std::shared_ptr<SSHConnection> connection = m_connection;
    if (!connection || mode.isEmpty())
        co_return;
    // The sheet of a link names its target: that is the file whose rights the user chose to change.
    co_await change(connection->chmod(entry.path(), mode, entry.isSymlink && !entry.isForeignLink),
                    QStringLiteral("chmod fehlgeschlagen: "));
}

bool FileSession::listedAsLink(const RemotePath &path) const
{
    return std::any_of(m_entries.cbegin(), m_entries.cend(),
                       [&path](const RemoteEntry &entry) { return entry.isSymlink && entry.path() == path; });
}

std::shared_ptr<SSHConnection> FileSession::readableConnection(const RemoteEntry &entry, const QString &failurePrefix)
{
    if (!m_connection)
        return nullptr;
    // A link that ls could not follow goes to the server, which says why it leads to no file.
    if (!entry.isRegularFile() && !entry.isSymlink) {
        setStatus(failurePrefix + notRegular(entry.name));
        return nullptr;
    }
    return m_connection;
}

QCoro::Task<std::optional<RemoteTextFile>> FileSession::readTextFile(RemoteEntry entry)
{
    const std::shared_ptr<SSHConnection> connection = readableConnection(entry, readFailed({}));
    if (!connection)
        co_return std::nullopt;
    QPointer self(this);
    RemoteTextFile file;
    std::exception_ptr failure;
    try {
        file = co_await RemoteTextFile::read(connection, entry.path());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (self)
            setStatus(readFailed(failureText(failure, connection)));
        co_return std::nullopt;
    }
    co_return file;
}

bool FileSession::finishWrite(const QString &name, const RemoteWrite::Outcome &outcome,
                              const std::shared_ptr<SSHConnection> &connection)
{
    if (outcome.cancelled)
        setStatus(QStringLiteral("nicht gespeichert: ") + name);
    else if (outcome.failure)
        setStatus(QStringLiteral("Speichern fehlgeschlagen: ") + failureText(outcome.failure, connection));
    else
        setStatus(QStringLiteral("gespeichert: ") + name);
    return !outcome.cancelled && !outcome.failure;
}

QCoro::Task<bool> FileSession::writeTextFile(RemoteEntry entry, RemoteTextFile file, QString editorText)
{
    const std::shared_ptr<SSHConnection> connection = m_connection;
    if (!connection)
        co_return false;
    QPointer self(this);
    const RemoteWrite::Outcome outcome =
        co_await file.write(connection, entry.path(), entry.name, std::move(editorText), askWrite, this);
    if (!self)
        co_return false;
    co_return finishWrite(entry.name, outcome, connection);
}

QCoro::Task<bool> FileSession::writeFile(RemoteEntry entry, QByteArray content)
{
    const std::shared_ptr<SSHConnection> connection = m_connection;
    if (!connection)
        co_return false;
    QPointer self(this);
    RemoteCommand::WriteOptions options;
    options.throughOwnLink = true;
    const RemotePath target = entry.path();
    // Named: GCC 12 destroys a lambda temporary in a co_await expression twice.
    const RemoteWrite::Attempt attempt = [connection, content, target](RemoteCommand::WriteOptions chosen) {
        return connection->upload(content, target, {}, std::move(chosen));
    };
    const RemoteWrite::Outcome outcome = co_await RemoteWrite::run(entry.name, options, attempt, askWrite, this);
    if (!self)
        co_return false;
    co_return finishWrite(entry.name, outcome, connection);
}

QCoro::Task<> FileSession::upload(QStringList localPaths, QStringList replaceConfirmed)
{
    const std::shared_ptr<SSHConnection> connection = m_connection;
    if (!connection)
        co_return;
    QPointer self(this);
    QString lastFailure;
    QString notUploaded;
    for (const QString &localPath : std::as_const(localPaths)) {
        const QFileInfo info(localPath);
        // A name that is not UTF-8 reaches here with U+FFFD for its odd bytes, and names no file.
        if (!info.exists() && !info.isSymLink() && info.fileName().contains(QChar::ReplacementCharacter)) {
            lastFailure = QStringLiteral("Upload fehlgeschlagen: „%1“ wurde nicht hochgeladen – der Name der lokalen "
                                         "Datei ist kein gültiges UTF-8.")
                              .arg(info.fileName());
            setStatus(lastFailure);
            continue;
        }
        // A folder, a missing or unreadable file, a FIFO or a device: nothing to send.
        if (!info.isFile() || !info.isReadable())
            continue;
        const QString name = info.fileName();
        const qint64 total = info.size();
        const QUuid id = addTransfer(name, true, total);
        setStatus(QStringLiteral("lade %1 hoch (%2)…").arg(name, fileSizeText(total)));
        const RemotePath target = m_path.child(QFile::encodeName(name));
        // A file of this name that the listing did not show (made after it, by the agent perhaps)
        // is asked about, never replaced unasked.
        RemoteCommand::WriteOptions options;
        options.replaceExisting = replaceConfirmed.contains(name);
        // A confirmed name that the listing showed as a link was asked about with its target.
        options.throughOwnLink = options.replaceExisting && listedAsLink(target);
        const RemoteWrite::Attempt attempt =
            [this, self, connection, localPath, target, id, total](RemoteCommand::WriteOptions chosen) {
                // Every attempt starts its progress afresh.
                SSHConnection::ProgressCallback report = self ? progressReport(id) : SSHConnection::ProgressCallback();
                return connection->uploadFile(localPath, target, std::move(report), progressFilter(total),
                                              std::move(chosen));
            };
        const RemoteWrite::Outcome outcome = co_await RemoteWrite::run(name, options, attempt, askWrite, this);
        if (!self)
            co_return;
        if (outcome.cancelled) {
            // Nothing was sent: the user chose to keep the file on the server.
            m_transfers.removeIf([&id](const Transfer &transfer) { return transfer.id == id; });
            emit transfersChanged();
            notUploaded = QStringLiteral("nicht hochgeladen: ") + name;
            setStatus(notUploaded);
            continue;
        }
        if (!finishTransfer(id, outcome.failure, QStringLiteral("Upload fehlgeschlagen: "), total, connection))
            lastFailure = m_status;
    }
    if (!self)
        co_return;
    co_await refresh();
    // The listing's count says less than a failure, or a file the user chose to keep: that stays in
    // view.
    if (self && !(lastFailure.isEmpty() && notUploaded.isEmpty()))
        setStatus(lastFailure.isEmpty() ? notUploaded : lastFailure);
}

QCoro::Task<> FileSession::download(RemoteEntry entry, QString localPath)
{
    const std::shared_ptr<SSHConnection> connection =
        readableConnection(entry, QStringLiteral("Download fehlgeschlagen: "));
    if (!connection)
        co_return;
    QPointer self(this);
    const QUuid id = addTransfer(entry.name, false, entry.size);
    setStatus(QStringLiteral("lade %1 herunter…").arg(entry.name));
    const RemotePath source = entry.path();
    SSHConnection::ProgressCallback report = progressReport(id);
    SSHConnection::ProgressFilter filter = progressFilter(entry.size);
    qint64 received = 0;
    std::exception_ptr failure;
    try {
        received = co_await connection->downloadToFile(source, localPath, std::move(report), std::move(filter));
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && finishTransfer(id, failure, QStringLiteral("Download fehlgeschlagen: "), received, connection))
        setStatus(QStringLiteral("geladen: %1 (%2)").arg(entry.name, fileSizeText(received)));
}

QCoro::Task<> FileSession::downloadFolder(RemoteEntry entry, QString localPath)
{
    const std::shared_ptr<SSHConnection> connection = m_connection;
    if (!connection)
        co_return;
    QPointer self(this);
    const QString archive = entry.name + QStringLiteral(".tar.gz");
    const QUuid id = addTransfer(archive, false, 0);
    setStatus(QStringLiteral("packe & lade %1 …").arg(entry.name));
    // The archive's size is not known before it is complete: the record shows it only then.
    const RemotePath source = entry.path();
    qint64 received = 0;
    std::exception_ptr failure;
    try {
        received = co_await connection->downloadFolderTarGzToFile(source, localPath);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && finishTransfer(id, failure, QStringLiteral("Ordner-Download fehlgeschlagen: "), received, connection))
        setStatus(QStringLiteral("Ordner geladen: %1 (%2)").arg(archive, fileSizeText(received)));
}

// The reads and writes of RemoteTextFile over a connection; the rules they follow stand apart in
// RemoteTextFile.cpp, which needs no connection.
#include "Files/RemoteTextFile.h"

#include "SSH/SSHConnection.h"
#include "SSH/SSHError.h"

QCoro::Task<RemoteTextFile> RemoteTextFile::read(std::shared_ptr<SSHConnection> connection, RemotePath path)
{
    SSHConnection::StampedFile file = co_await connection->downloadStamped(std::move(path), sizeLimit);
    co_return RemoteTextFile(std::move(file.bytes), std::move(file.stamp));
}

QCoro::Task<RemoteWrite::Outcome> RemoteTextFile::write(std::shared_ptr<SSHConnection> connection, RemotePath path,
                                                        QString name, QString editorText, RemoteWrite::Asker ask,
                                                        QPointer<QObject> context) const
{
    QString reason;
    const std::optional<QByteArray> bytes = bytesFor(editorText, &reason);
    if (!bytes)
        co_return RemoteWrite::Outcome{std::make_exception_ptr(SSHError::uploadFailed(1, reason))};
    RemoteCommand::WriteOptions options;
    options.expectedStamp = m_stamp;
    // The file was opened by this name: a link's file is the one that was loaded.
    options.throughOwnLink = true;
    // Named: GCC 12 destroys a lambda temporary in a co_await expression twice.
    const RemoteWrite::Attempt attempt = [connection, content = *bytes, path](RemoteCommand::WriteOptions chosen) {
        return connection->upload(content, path, {}, std::move(chosen));
    };
    co_return co_await RemoteWrite::run(std::move(name), std::move(options), attempt, std::move(ask),
                                        std::move(context));
}

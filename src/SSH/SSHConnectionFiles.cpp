// The file commands of SSHConnection: the home folder, the two listings and the operations of the
// file manager, each one shell command on a channel of its own.
#include "SSH/SSHConnection.h"

#include "SSH/ExecChannelHandler.h"
#include "SSH/RemoteCommand.h"
#include "SSH/RemoteListing.h"

namespace {

// The text goes in untrimmed, so a trailing newline from the server stays in the message. Bytes
// that are not valid UTF-8, such as a character cut in half, become replacement characters.
SSHError failure(const SSHCommandResult &result)
{
    return SSHError::commandFailed(result.exitStatus, QString::fromUtf8(result.standardError));
}

// Only the two listings pass a limit; every other command here leaves it at 0.
ExecRequest commandRequest(QByteArray command, qsizetype outputLimit = 0)
{
    ExecRequest request;
    request.command = std::move(command);
    request.outputLimit = outputLimit;
    return request;
}

} // namespace

QCoro::Task<QString> SSHConnection::remoteHome()
{
    const SSHCommandResult result = co_await runCommand(commandRequest(RemoteCommand::remoteHome()));
    // Drops the line end after the path. The exit status is not consulted: only empty or blank
    // output leads to "/".
    const QString home = QString::fromUtf8(result.standardOutput).trimmed();
    co_return home.isEmpty() ? QStringLiteral("/") : home;
}

QCoro::Task<QList<RemoteFile>> SSHConnection::listDirectory(QString path)
{
    const SSHCommandResult result =
        co_await runCommand(commandRequest(RemoteCommand::listDirectory(path), listingOutputLimit));
    // The whole result is judged here, not just the status as in runFileCommand, and nothing is
    // parsed before it passes.
    if (!RemoteListing::isListing(result))
        throw failure(result);
    co_return RemoteFile::parseListing(result.standardOutput);
}

QCoro::Task<QList<RemoteEntry>> SSHConnection::listDetailed(RemotePath path)
{
    const SSHCommandResult result =
        co_await runCommand(commandRequest(RemoteCommand::listDetailed(path), detailedListingOutputLimit));
    if (!RemoteListing::isListing(result))
        throw failure(result);
    co_return RemoteEntry::parseListing(result.standardOutput, path);
}

// Takes the command by value: the coroutine's frame then owns it while the task is suspended. A
// failure thrown here reaches the caller of rename, chmod, remove or makeDirectory through its
// co_await.
QCoro::Task<> SSHConnection::runFileCommand(QByteArray command)
{
    const SSHCommandResult result = co_await runCommand(commandRequest(std::move(command)));
    if (result.exitStatus != 0)
        throw failure(result);
}

QCoro::Task<> SSHConnection::rename(RemotePath source, RemotePath target)
{
    co_await runFileCommand(RemoteCommand::rename(source, target));
}

QCoro::Task<> SSHConnection::chmod(RemotePath path, QString mode, bool throughLink)
{
    co_await runFileCommand(RemoteCommand::chmod(path, mode, throughLink));
}

QCoro::Task<> SSHConnection::remove(RemotePath path, bool recursive)
{
    co_await runFileCommand(RemoteCommand::remove(path, recursive));
}

QCoro::Task<> SSHConnection::makeDirectory(RemotePath path)
{
    co_await runFileCommand(RemoteCommand::makeDirectory(path));
}

/*
 * Uploads clipboard images and dropped local files, then types their remote paths into the shell.
 * Both handlers first gather what can be sent, then either report a missing connection on the
 * status line or start a coroutine that resolves the remote folder and sends the items one by one
 * through a common last step. The coroutines are static and hold the controller in a QPointer,
 * since it may be gone after a suspension; they reach the bridge's counter and cached folder
 * through it, after checking it.
 */
#include "Terminal/PasteBridge.h"

#include "SSH/PTYSession.h"
#include "SSH/RemoteCommand.h"
#include "SSH/SSHConnection.h"
#include "Services/ErrorText.h"
#include "Terminal/TerminalSessionController.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <exception>

namespace {

// Appended to the remote home, or to "." when the home cannot be found, hence the leading slash.
const QString pastesFolder = QStringLiteral("/.quorvane/pastes");


} // namespace

PasteBridge::PasteBridge(TerminalSessionController *controller)
    : m_controller(controller)
{}

QByteArray PasteBridge::typedPath(const QString &path)
{
    return RemoteCommand::shellWord(path).toUtf8() + ' ';
}

QString PasteBridge::pastedImageName(qint64 secondsSince1970, int counter)
{
    return QStringLiteral("paste-%1-%2.png").arg(secondsSince1970).arg(counter);
}

QString PasteBridge::droppedFileName(const QString &localPath)
{
    QString name = QFileInfo(localPath).fileName();
    for (QChar &ch : name) {
        // The C0 controls, DEL and the C1 controls: "a", line feed, "b.txt" becomes "a_b.txt".
        // U+00A0 and above stay, so umlauts survive.
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7F || (ch.unicode() >= 0x80 && ch.unicode() < 0xA0))
            ch = u'_';
    }
    return name;
}

bool PasteBridge::hasActiveConnection(TerminalSessionController *controller)
{
    return controller && controller->connection() && controller->connection()->isActive();
}

void PasteBridge::typePath(TerminalSessionController *controller, const QString &path)
{
    controller->writeToShell(typedPath(path));
}

bool PasteBridge::handlePasteFromClipboard()
{
    TerminalSessionController::Desktop *desktop = TerminalSessionController::desktop();
    const QList<QByteArray> images = desktop ? desktop->clipboardImages() : QList<QByteArray>();
    if (images.isEmpty())
        return false;
    if (hasActiveConnection(m_controller)) {
        // The upload goes on after this returns: a QCoro task starts at once and keeps running
        // when its handle is dropped.
        uploadAll(m_controller, images);
        return true;
    }
    if (m_controller)
        m_controller->status(QStringLiteral("Bild im Clipboard, aber keine Verbindung."));
    return true;
}

bool PasteBridge::handleDroppedFiles(const QList<QUrl> &urls)
{
    QStringList files;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        // Folders fail this test, so a drop of nothing but folders returns false.
        if (QFileInfo(path).isFile())
            files.append(path);
    }
    if (files.isEmpty())
        return false;
    if (hasActiveConnection(m_controller)) {
        uploadDropped(m_controller, files);
        return true;
    }
    if (m_controller)
        m_controller->status(QStringLiteral("Datei abgelegt, aber keine Verbindung."));
    return true;
}

QCoro::Task<QString> PasteBridge::pasteDir(QPointer<TerminalSessionController> controller,
                                           std::shared_ptr<SSHConnection> connection)
{
    // Copies: QCoro 0.8 moves out of a non-const lvalue given to co_return.
    if (controller && controller->pasteBridge()->m_resolvedPasteDir) {
        const QString resolved = *controller->pasteBridge()->m_resolvedPasteDir;
        co_return resolved;
    }
    QString dir;
    try {
        dir = co_await connection->remoteHome() + pastesFolder;
    } catch (...) {
        dir = QLatin1Char('.') + pastesFolder;
    }
    if (controller) {
        std::optional<QString> &resolved = controller->pasteBridge()->m_resolvedPasteDir;
        // Another upload may have resolved the folder during the await. The first result stands
        // and is used here as well, so that later files land in the same place.
        if (!resolved)
            resolved = dir;
        dir = *resolved;
    }
    co_return dir;
}

QCoro::Task<> PasteBridge::uploadAll(QPointer<TerminalSessionController> controller, QList<QByteArray> images)
{
    if (!controller || !controller->connection())
        co_return;
    // Held for the whole run: every image goes over the connection that was current at the start,
    // even if the controller lets go of it meanwhile.
    const std::shared_ptr<SSHConnection> connection = controller->connection();
    const QString dir = co_await pasteDir(controller, connection);
    for (const QByteArray &image : images) {
        if (!controller)
            co_return;
        // Counted up before use, so two images pasted within the same second still get different
        // names, ending in -1.png and -2.png for a new bridge.
        const int number = ++controller->pasteBridge()->m_counter;
        const QString name = pastedImageName(QDateTime::currentSecsSinceEpoch(), number);
        const QString path = dir + QLatin1Char('/') + name;
        controller->status(QStringLiteral("lade Screenshot hoch (%1 KB)\u2026").arg(image.size() / 1024));
        // Awaited before the next image starts, so the paths are typed in list order. A failed
        // upload is reported in there and does not stop the rest.
        co_await finishUpload(controller, connection->upload(image, path), path,
                              QStringLiteral("Screenshot eingefügt: ") + name);
    }
}

QCoro::Task<> PasteBridge::uploadDropped(QPointer<TerminalSessionController> controller, QStringList files)
{
    if (!controller || !controller->connection())
        co_return;
    const std::shared_ptr<SSHConnection> connection = controller->connection();
    const QString dir = co_await pasteDir(controller, connection);
    for (const QString &file : files) {
        if (!controller)
            co_return;
        // Streamed from the file rather than read whole: a dropped file may be large.
        QFile probe(file);
        // Opened here for its size and to see that it can be read; a file that cannot is passed
        // over and the others still go.
        if (!probe.open(QIODevice::ReadOnly))
            continue;
        const qint64 size = probe.size();
        probe.close();
        const QString name = droppedFileName(file);
        const QString path = dir + QLatin1Char('/') + name;
        controller->status(QStringLiteral("lade %1 hoch (%2 KB)\u2026").arg(name).arg(size / 1024));
        co_await finishUpload(controller, connection->uploadFile(file, path), path,
                              QStringLiteral("hochgeladen: ") + name);
    }
}

QCoro::Task<> PasteBridge::finishUpload(QPointer<TerminalSessionController> controller, QCoro::Task<> upload,
                                        QString path, QString doneText)
{
    std::exception_ptr failure;
    try {
        co_await std::move(upload);
    } catch (...) {
        // Kept rather than reported here, so that success and failure both pass the controller
        // check below.
        failure = std::current_exception();
    }
    if (!controller)
        co_return;
    if (failure) {
        controller->status(QStringLiteral("Upload fehlgeschlagen: ") + errorText(failure));
        co_return;
    }
    typePath(controller, path);
    // Checked again, in case writing to the shell led to the controller's deletion.
    if (controller)
        controller->status(doneText);
}

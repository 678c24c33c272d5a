// Services of a tab on its connection or its transcript: port forwards, the side browser, saving
// the in-tab editor, uploads, AI help, the Claude Code bridge and the git diff.
#include "App/QuorvaneShell.h"

#include "Files/FileSession.h"
#include "Files/RemoteTextFile.h"
#include "SSH/LocalForward.h"
#include "SSH/PTYSession.h"
#include "SSH/RemoteCommand.h"
#include "SSH/SSHConnection.h"
#include "Services/ErrorText.h"
#include "Services/LLMService.h"
#include "Terminal/GitDiffService.h"
#include "Terminal/TranscriptText.h"

#include <QFile>
#include <QFileInfo>

namespace {

// The explain and fix prompts go out as system prompts through runAI, and the answer lands in the
// AI panel exactly as received. Any format they demand is therefore what the user sees.
const QString explainPrompt = QStringLiteral(
    "Du bist ein erfahrener Linux/DevOps-Assistent. Erkläre dem Nutzer knapp und klar auf Deutsch, was die folgende "
    "Terminal-Ausgabe bedeutet. Wenn Fehler oder Warnungen sichtbar sind, nenne die wahrscheinliche Ursache und einen "
    "konkreten nächsten Schritt. Kein Markdown-Code-Block, nur Fließtext.");
const QString fixPrompt = QStringLiteral(
    "Du bist ein Linux/DevOps-Assistent. Analysiere die folgende Terminal-Ausgabe auf Fehler. Gib auf Deutsch (1) die "
    "Ursache in einem Satz und (2) einen konkreten Befehl oder Schritt zur Behebung. Knapp.");
// Stricter than the other two because suggestCommand types the answer into the shell. An
// explanation, a code fence or a leading $ would end up at the prompt, and an answer of several
// lines is refused by isTypeableCommand.
const QString suggestPrompt = QStringLiteral(
    "Gib AUSSCHLIESSLICH einen einzelnen Shell-Befehl für Linux/Ubuntu zurück, der das Ziel erfüllt. Keine Erklärung, "
    "kein Markdown, keine Anführungszeichen, kein führendes $.");

} // namespace

// Starts a listener on the loopback address through the tab's connection and records it in
// m_forwards. Without a tab or a connection it returns silently; later failures go to the tab's
// status line. The by-value shared_ptr keeps the tab alive across the await.
QCoro::Task<> QuorvaneShell::addForward(std::shared_ptr<TerminalTab> tab, int localPort, QString targetHost,
                                        int targetPort)
{
    const std::shared_ptr<SSHConnection> connection = tab ? tab->controller()->connection() : nullptr;
    if (!connection)
        co_return;
    // The shell may be destroyed while the coroutine is suspended, so members are touched after
    // the await only if this pointer is still set.
    QPointer self(this);
    QPointer<LocalForward> forward;
    try {
        forward =
            co_await connection->startLocalForward(QStringLiteral("127.0.0.1"), localPort, targetHost, targetPort);
    } catch (...) {
        tab->setStatus(QStringLiteral("Weiterleitung fehlgeschlagen: ") + errorText(std::current_exception()));
        co_return;
    }
    // Getting here without an exception is not enough: the forward may be null, already deleted or
    // not listening, and then it must not be listed as active.
    if (!forward || !forward->isListening()) {
        tab->setStatus(QStringLiteral("Weiterleitung fehlgeschlagen: ") + SSHError::notConnected().description());
        co_return;
    }
    // The port the forward reports wins over the requested one. With localPort 0 and a listener
    // reporting 49213, the entry and the status show 49213; if it reports 0, the requested number
    // is shown.
    const int bound = forward->localPort() != 0 ? forward->localPort() : localPort;
    if (self) {
        ActiveForward entry{QUuid::createUuid(), bound, targetHost, targetPort, forward, tab->id()};
        // The list is changed as a copy and handed back through setForwards, here and in the two
        // methods below, so that every change passes through the setter.
        QList<ActiveForward> forwards = m_forwards;
        forwards.append(entry);
        setForwards(std::move(forwards));
        // The forward belongs to the connection; its entry goes with it.
        QObject::connect(
            forward, &QObject::destroyed, this, [this] { pruneForwards(); }, Qt::QueuedConnection);
    }
    // Reported even if the shell is gone, because the coroutine itself holds the tab.
    tab->setStatus(
        QStringLiteral("Weiterleitung aktiv: localhost:%1 \u2192 %2:%3").arg(bound).arg(targetHost).arg(targetPort));
}

// Closes the listener if it still exists, then drops the entry by id. Matching by id rather than
// by port or target removes only this entry, even if another one has the same target, and an id
// that is no longer listed changes nothing.
void QuorvaneShell::stopForward(const ActiveForward &forward)
{
    if (forward.forward)
        forward.forward->close();
    QList<ActiveForward> forwards = m_forwards;
    forwards.removeIf([&](const ActiveForward &entry) { return entry.id == forward.id; });
    setForwards(std::move(forwards));
}

void QuorvaneShell::pruneForwards()
{
    QList<ActiveForward> forwards = m_forwards;
    // Looks at the state of each entry instead of being told which forward ended, so one call
    // clears several dead ones and a repeated call does no harm.
    forwards.removeIf([](const ActiveForward &entry) { return !entry.forward || !entry.forward->isListening(); });
    setForwards(std::move(forwards));
}

QCoro::Task<> QuorvaneShell::refreshBrowser(std::shared_ptr<TerminalTab> tab)
{
    const std::shared_ptr<SSHConnection> connection = tab ? tab->controller()->connection() : nullptr;
    if (!connection || tab->browserPath().isEmpty())
        co_return;
    // Cleared after the try block. Both the listing and the handler fall through to that line, so
    // a failed listing does not leave the browser busy.
    tab->setBrowserBusy(true);
    try {
        const QList<RemoteFile> files = co_await connection->listDirectory(tab->browserPath());
        tab->setBrowserFiles(files);
    } catch (...) {
        // A tab closed while its listing ran keeps its closing status.
        if (tab->health() != SessionHealth::closed)
            tab->setStatus(QStringLiteral("Listing fehlgeschlagen: ") + errorText(std::current_exception()));
    }
    tab->setBrowserBusy(false);
}

// Shows the editor at once with an empty text and fills it when the read completes. Returns true
// only if the file was loaded as text and the tab still wants this path.
QCoro::Task<bool> QuorvaneShell::openEdit(std::shared_ptr<TerminalTab> tab, QString remotePath)
{
    if (!tab)
        co_return false;
    // Takes the part after the last slash: "/etc/nginx/nginx.conf" gives "nginx.conf", and a path
    // without a slash is kept whole.
    tab->setEditFileName(remotePath.section(QLatin1Char('/'), -1));
    tab->setEditPath(remotePath);
    // Must be cleared before the await. While it is null, saveEdit refuses to write, so the empty
    // placeholder text cannot replace the remote file during or after a failed load.
    tab->setEditFile(nullptr);
    tab->setEditContent({});
    tab->setShowEditor(true);

    const std::shared_ptr<SSHConnection> connection = tab->controller() ? tab->controller()->connection() : nullptr;
    std::optional<RemoteTextFile> file;
    QString failure;
    if (!connection) {
        failure = QStringLiteral("nicht verbunden");
    } else {
        try {
            file = co_await RemoteTextFile::read(connection, RemotePath(remotePath));
            if (!file->isText())
                failure = QStringLiteral("keine UTF-8-Textdatei");
        } catch (...) {
            failure = FileSession::failureText(std::current_exception(), connection);
        }
    }
    if (!failure.isEmpty()) {
        tab->setStatus(QStringLiteral("Öffnen fehlgeschlagen: ") + failure);
        co_return false;
    }
    // Editing another file meanwhile makes this result stale.
    if (tab->editPath() != remotePath)
        co_return false;
    // Stored as a shared const object so that saveEdit can hold on to the state the file was read
    // in while the tab moves on to another one.
    tab->setEditFile(std::make_shared<const RemoteTextFile>(*file));
    tab->setEditContent(file->text());
    co_return true;
}

// Writes the editor text back through the RemoteTextFile it was loaded from. A cancelled or failed
// save leaves the editor open with its text and its loaded state, so the user can try again; a
// successful one closes it.
QCoro::Task<> QuorvaneShell::saveEdit(std::shared_ptr<TerminalTab> tab, RemoteWrite::Asker ask)
{
    const std::shared_ptr<SSHConnection> connection = tab ? tab->controller()->connection() : nullptr;
    if (!connection || tab->editPath().isEmpty())
        co_return;
    // Held here: the write runs on it while the tab may load another file.
    const std::shared_ptr<const RemoteTextFile> file = tab->editFile();
    RemoteWrite::Outcome outcome;
    tab->setEditBusy(true);
    if (file) {
        outcome = co_await file->write(connection, RemotePath(tab->editPath()), tab->editFileName(), tab->editContent(),
                                       std::move(ask), tab.get());
    } else {
        // Without the state it was read in, a save could overwrite anything.
        outcome.failure =
            std::make_exception_ptr(SSHError::uploadFailed(1, QStringLiteral("Die Datei wurde nicht geladen.")));
    }
    const std::exception_ptr failure = outcome.failure;
    // Checked before the failure, so a save the user called off is reported as not saved rather
    // than as an error.
    if (outcome.cancelled) {
        tab->setStatus(QStringLiteral("nicht gespeichert: ") + tab->editFileName());
        tab->setEditBusy(false);
        co_return;
    }
    if (failure) {
        tab->setStatus(QStringLiteral("Speichern fehlgeschlagen: ") + FileSession::failureText(failure, connection));
        tab->setEditBusy(false);
        co_return;
    }
    // The file has a new state now; another save needs another load.
    if (tab->editFile() == file)
        tab->setEditFile(nullptr);
    tab->setStatus(QStringLiteral("gespeichert: ") + tab->editFileName());
    tab->setShowEditor(false);
    tab->setEditBusy(false);
}

QCoro::Task<> QuorvaneShell::uploadFile(std::shared_ptr<TerminalTab> tab, QString localPath, RemoteWrite::Asker ask)
{
    const std::shared_ptr<SSHConnection> connection = tab ? tab->controller()->connection() : nullptr;
    if (!connection)
        co_return;
    QPointer self(this);
    const QString name = QFileInfo(localPath).fileName();
    // Opening the file only tests that it can be read, and isFile rules out directories. The
    // handle closes at the end of this if statement; the upload gets the path, not the handle.
    if (QFile file(localPath); !QFileInfo(localPath).isFile() || !file.open(QIODevice::ReadOnly)) {
        tab->setStatus(QStringLiteral("Upload fehlgeschlagen: ") +
                       QStringLiteral("Die Datei \u201E%1\u201C konnte nicht gelesen werden.").arg(name));
        co_return;
    }

    // Joins directory and name with exactly one slash: "/var/www" and "a.txt" give
    // "/var/www/a.txt", while "/" gives "/a.txt". With no browser path the bare name is used,
    // which makes the target relative.
    QString remotePath = tab->browserPath();
    if (remotePath.isEmpty())
        remotePath = name;
    else
        remotePath += (remotePath.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + name;

    tab->setStatus(QStringLiteral("lade ") + name + QStringLiteral(" hoch\u2026"));
    // Streamed from the file, and never over a file of that name unasked.
    RemoteCommand::WriteOptions options;
    options.replaceExisting = false;
    const RemotePath target(remotePath);
    // Captures by value, so it stays valid while the coroutine is suspended. The write options
    // arrive with each call, which lets an attempt run with other options than the first set.
    const RemoteWrite::Attempt attempt = [connection, localPath, target](RemoteCommand::WriteOptions chosen) {
        return connection->uploadFile(localPath, target, {}, {}, std::move(chosen));
    };
    const RemoteWrite::Outcome outcome = co_await RemoteWrite::run(name, options, attempt, std::move(ask), tab.get());
    if (outcome.cancelled) {
        tab->setStatus(QStringLiteral("nicht hochgeladen: ") + name);
        co_return;
    }
    if (const std::exception_ptr failure = outcome.failure) {
        tab->setStatus(QStringLiteral("Upload fehlgeschlagen: ") + FileSession::failureText(failure, connection));
        co_return;
    }
    tab->setStatus(QStringLiteral("hochgeladen: ") + name);
    // refreshBrowser is a member, so it needs the shell to be alive. It returns at once if the tab
    // has no browser path.
    if (self)
        co_await refreshBrowser(tab);
}

namespace {

// The tab's connection while the tab counts as connected.
std::shared_ptr<SSHConnection> liveConnection(const TerminalTab &tab)
{
    // Stricter than reading the controller's connection directly: a tab that does not count as
    // connected yields null even if its controller still holds a connection object.
    return tab.connected() ? tab.controller()->connection() : nullptr;
}

// Runs to its end whatever becomes of the window that asked; the tab keeps the result.
QCoro::Task<> fetchDiffInto(std::shared_ptr<TerminalTab> tab, std::shared_ptr<SSHConnection> connection,
                            QStringList candidates, std::optional<QString> directory)
{
    GitDiffResult result = co_await GitDiffService::fetch(std::move(connection), std::move(candidates));
    // The directory was captured when the diff was requested, so the result names that one even if
    // the shell has changed directory since.
    result.directory = std::move(directory);
    tab->setDiffResult(result);
    tab->setDiffBusy(false);
}

} // namespace

QCoro::Task<std::optional<ClaudeBridge::Status>> QuorvaneShell::bridgeStatus(std::shared_ptr<TerminalTab> tab)
{
    // Not a coroutine itself: it passes on the task of ClaudeBridge, as the two methods below do.
    // The tab is dereferenced without a check, so it must not be null.
    return ClaudeBridge::status(liveConnection(*tab));
}

QCoro::Task<std::optional<ClaudeBridge::BridgeError>> QuorvaneShell::installBridge(std::shared_ptr<TerminalTab> tab)
{
    return ClaudeBridge::install(liveConnection(*tab));
}

QCoro::Task<std::optional<ClaudeBridge::BridgeError>> QuorvaneShell::removeBridge(std::shared_ptr<TerminalTab> tab)
{
    return ClaudeBridge::remove(liveConnection(*tab));
}

void QuorvaneShell::loadDiff(std::shared_ptr<TerminalTab> tab)
{
    tab->setDiffBusy(true);
    // Connection, candidates and directory are read before the call below, since that call moves
    // the tab away and the order in which arguments are evaluated is not fixed.
    std::shared_ptr<SSHConnection> connection = liveConnection(*tab);
    QStringList candidates = diffCandidates(*tab);
    std::optional<QString> directory = tab->controller()->currentDirectory();
    // The returned task is dropped on purpose of the free function: a QCoro task runs on without
    // its handle, and the coroutine owns all it needs by value, including the tab.
    fetchDiffInto(std::move(tab), std::move(connection), std::move(candidates), std::move(directory));
}

// Lists the directories to try for the diff, the current one first, then the parents of recent
// absolute paths in their order. Relative paths such as "src/main.cpp" are skipped, and duplicates
// are kept.
QStringList QuorvaneShell::diffCandidates(const TerminalTab &tab)
{
    QStringList list;
    if (const std::optional<QString> &directory = tab.controller()->currentDirectory())
        list.append(*directory);
    for (const QString &path : tab.recentPaths()) {
        if (path.startsWith(u'/'))
            list.append(RemoteCommand::splitParent(path).first);
    }
    return list;
}

QCoro::Task<> QuorvaneShell::explainOutput(std::shared_ptr<TerminalTab> tab)
{
    if (!tab)
        co_return;
    // Only the end of the transcript is sent, limited by aiTranscriptCharacters, so a long session
    // does not inflate the request.
    const QString text = QStringLiteral("Terminal-Ausgabe:\n\n") +
                         TranscriptText::lastCharacters(tab->controller()->transcript(), aiTranscriptCharacters).toString();
    co_await runAI(tab, QStringLiteral("Ausgabe erklärt"), explainPrompt, text);
}

QCoro::Task<> QuorvaneShell::fixError(std::shared_ptr<TerminalTab> tab)
{
    if (!tab)
        co_return;
    const QString text = QStringLiteral("Terminal-Ausgabe:\n\n") +
                         TranscriptText::lastCharacters(tab->controller()->transcript(), aiTranscriptCharacters).toString();
    co_await runAI(tab, QStringLiteral("Lösungsvorschlag"), fixPrompt, text);
}

QCoro::Task<> QuorvaneShell::runAI(std::shared_ptr<TerminalTab> tab, QString title, QString systemPrompt,
                                   QString userText)
{
    if (!tab)
        co_return;
    tab->setAiBusy(true);
    tab->setAiTitle(title);
    // Emptied first, so that an earlier answer does not stand under the new title while the
    // request runs.
    tab->setAiResult(QString());
    tab->setShowAIPanel(true);
    try {
        const QString answer =
            co_await LLMService::complete(userText, systemPrompt, RewriteModel::rageMode, aiTemperature);
        tab->setAiResult(answer);
    } catch (...) {
        // Errors appear in the panel in place of the answer, not in the status line, and the busy
        // flag is still cleared below.
        tab->setAiResult(QStringLiteral("Fehler: ") + errorText(std::current_exception()));
    }
    tab->setAiBusy(false);
}

// Decides whether suggestCommand may type an answer. "ls -la" passes; "cd /tmp\nls" fails at the
// line feed, and a tab or escape character fails too, as all three are control characters. U+2028
// and U+2029 are caught by the two separator categories.
bool QuorvaneShell::isTypeableCommand(const QString &command)
{
    if (command.isEmpty())
        return false;
    for (const QChar ch : command) {
        const QChar::Category category = ch.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph)
            return false;
    }
    return true;
}

// Does not go through runAI because it needs the answer itself, to type it as well as show it.
QCoro::Task<> QuorvaneShell::suggestCommand(std::shared_ptr<TerminalTab> tab, QString goal)
{
    if (!tab || goal.isEmpty())
        co_return;
    tab->setAiBusy(true);
    tab->setAiTitle(QStringLiteral("Befehlsvorschlag"));
    tab->setShowAIPanel(true);
    const QString text = QStringLiteral("Ziel: ") + goal + QStringLiteral("\n\nKontext (letzte Terminal-Ausgabe):\n") +
                         TranscriptText::lastCharacters(tab->controller()->transcript(), aiTranscriptCharacters).toString();
    try {
        const QString command =
            (co_await LLMService::complete(text, suggestPrompt, RewriteModel::fastEdit, aiTemperature)).trimmed();
        tab->setAiResult(command);
        // Typed without a line end, for the user to read and run; an answer of several lines or with
        // control characters could run by itself at the prompt, so it is only shown.
        PTYSession *shell = tab->controller()->ptySession();
        if (tab->connected() && shell && isTypeableCommand(command))
            shell->write(command.toUtf8());
    } catch (...) {
        tab->setAiResult(QStringLiteral("Fehler: ") + errorText(std::current_exception()));
    }
    tab->setAiBusy(false);
}

#include "Terminal/TerminalSessionController.h"

#include "Logging/Logging.h"
#include "SSH/LoginRefusal.h"
#include "SSH/PTYSession.h"
#include "SSH/RemoteCommand.h"
#include "SSH/SSHError.h"
#include "SSH/SSHHostKeyVerifier.h"
#include "Services/ErrorText.h"
#include "Services/SaveFailures.h"
#include "Terminal/Engine/TerminalEmulator.h"
#include "Terminal/PasteBridge.h"
#include "Terminal/ShellStartup.h"
#include "Terminal/TranscriptArchive.h"
#include "Terminal/TranscriptScan.h"
#include "Terminal/TranscriptText.h"

#include <QCoreApplication>
#include <QPointer>
#include <QUrl>
#include <QUtf8StringView>

#include <algorithm>
#include <exception>

namespace {

std::shared_ptr<TerminalSessionController::Desktop> &desktopInstance()
{
    static std::shared_ptr<TerminalSessionController::Desktop> instance;
    return instance;
}

} // namespace

const QString TerminalSessionController::allowOnce = QStringLiteral("1");
const QString TerminalSessionController::allowAlways = QStringLiteral("2");
const QString TerminalSessionController::deny = QString(QChar(0x1B));

void TerminalSessionController::setDesktop(std::shared_ptr<Desktop> desktop)
{
    desktopInstance() = std::move(desktop);
}

TerminalSessionController::Desktop *TerminalSessionController::desktop()
{
    return desktopInstance().get();
}

TerminalSessionController::TerminalSessionController(std::shared_ptr<SSHHostKeyVerifier> knownHosts, QObject *parent)
    : QObject(parent)
    , m_terminal(new TerminalEmulator(24, 80, this))
    , m_knownHosts(std::move(knownHosts))
{
    m_terminal->setScrollbackLimit(TerminalEmulator::defaultScrollback);
    m_reconnectTimer.setSingleShot(true);
    QObject::connect(&m_reconnectTimer, &QTimer::timeout, this, [this] {
        if (m_connection || m_userInitiatedDisconnect || m_waitingForUser || !m_networkAvailable || !m_lastCredentials)
            return;
        attempt(*m_lastCredentials, m_lastProxy);
    });
    QObject::connect(&m_keepaliveTimer, &QTimer::timeout, this, [this] { keepalivePing(); });
    m_startupFilterTimer.setSingleShot(true);
    QObject::connect(&m_startupFilterTimer, &QTimer::timeout, this, [this] { endStartupFilter(); });

    QObject::connect(m_terminal, &TerminalEmulator::bytesForHost, this, &TerminalSessionController::typed);
    QObject::connect(m_terminal, &TerminalEmulator::reportsForHost, this, &TerminalSessionController::reported);
    QObject::connect(m_terminal, &TerminalEmulator::repliesForHost, this, &TerminalSessionController::writeToShell);
    QObject::connect(m_terminal, &TerminalEmulator::sizeChanged, this, [this](int rows, int columns) {
        if (m_pty && rows >= 1 && columns >= 1)
            m_pty->resize(columns, rows);
    });
    QObject::connect(m_terminal, &TerminalEmulator::workingDirectoryChanged, this,
                     &TerminalSessionController::workingDirectoryReported);
    QObject::connect(m_terminal, &TerminalEmulator::clipboardSet, this, &TerminalSessionController::clipboardSet);
    QObject::connect(m_terminal, &TerminalEmulator::bell, this, [] {
        if (Desktop *d = desktop())
            d->beep();
    });
    // The archive's last batch would otherwise be lost when the application quits.
    if (QCoreApplication *app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, this, &TerminalSessionController::flushArchive);
    m_archiveFlushTimer.setSingleShot(true);
    QObject::connect(&m_archiveFlushTimer, &QTimer::timeout, this, &TerminalSessionController::flushArchive);
    // A host key whose pin could not be saved is pinned once a later write gets through.
    if (SaveFailures *failures = SaveFailures::instance())
        QObject::connect(failures, &SaveFailures::changed, this, [this] {
            if (!m_hostKeyPinned && m_pty)
                updateHostKeyPinned(false);
        });
}

TerminalSessionController::~TerminalSessionController()
{
    flushArchive();
    m_reconnectTimer.stop();
    m_keepaliveTimer.stop();
    // The owner normally disconnects first; a connection still held must still stop its thread.
    if (m_connection || m_pty)
        closeConnection(std::exchange(m_connection, nullptr), std::exchange(m_pty, nullptr));
}

void TerminalSessionController::setTiming(Timing timing)
{
    m_timing = timing;
    if (m_keepaliveTimer.isActive())
        m_keepaliveTimer.start(m_timing.keepaliveIntervalMs);
}

int TerminalSessionController::reconnectDelaySeconds(int attempt)
{
    const int exponent = std::clamp(attempt, 1, 6) - 1;
    return std::min(1 << exponent, maxBackoffSeconds);
}

QString TerminalSessionController::connectingStatus(const QString &username, const QString &host)
{
    return QStringLiteral("verbinde zu %1@%2\u2026").arg(username, host);
}

QString TerminalSessionController::reconnectStatus(int delaySeconds, int attempt)
{
    return QStringLiteral("Verbindung verloren \u2013 Reconnect in %1s (Versuch %2)\u2026")
        .arg(delaySeconds)
        .arg(attempt);
}

QString TerminalSessionController::stripANSI(QStringView text)
{
    return TranscriptText::stripANSI(text);
}

PasteBridge *TerminalSessionController::pasteBridge()
{
    if (!m_pasteBridge)
        m_pasteBridge = std::make_unique<PasteBridge>(this);
    return m_pasteBridge.get();
}

QString TerminalSessionController::archiveFilePath() const
{
    return m_archive ? m_archive->filePath() : QString();
}

void TerminalSessionController::status(const QString &text)
{
    if (onStatus)
        onStatus(text);
}

QString TerminalSessionController::connectedStatus(bool hostKeyPinned)
{
    return hostKeyPinned ? QStringLiteral("verbunden")
                         : QStringLiteral("verbunden \u2013 Host-Key nicht gepinnt (nicht gespeichert)");
}

void TerminalSessionController::updateHostKeyPinned(bool always)
{
    bool pinned = true;
    if (m_lastCredentials && m_knownHosts)
        pinned = m_knownHosts->isPinSaved(m_lastCredentials->host, m_lastCredentials->port);
    if (m_lastProxy) {
        if (const std::shared_ptr<SSHHostKeyVerifier> verifier = m_lastProxy->verifier.lock())
            pinned = verifier->isPinSaved(m_lastProxy->credentials.host, m_lastProxy->credentials.port) && pinned;
    }
    if (pinned == m_hostKeyPinned && !always)
        return;
    m_hostKeyPinned = pinned;
    status(connectedStatus(pinned));
}

void TerminalSessionController::writeToShell(const QByteArray &bytes)
{
    if (m_pty && !bytes.isEmpty())
        m_pty->write(bytes);
}

// ---- connection life ------------------------------------------------------------------------------

void TerminalSessionController::connect(SSHCredentials credentials, std::optional<SSHConnection::ProxyJump> proxy)
{
    if (m_connection)
        return; // one connection at a time; the caller closes the old one first
    m_everConnected = false;
    m_waitingForUser = false;
    attempt(std::move(credentials), std::move(proxy));
}

void TerminalSessionController::attempt(SSHCredentials credentials, std::optional<SSHConnection::ProxyJump> proxy)
{
    if (m_connection)
        return;
    m_reconnectTimer.stop();
    m_lastCredentials = credentials;
    m_lastProxy = proxy;
    m_userInitiatedDisconnect = false;
    m_failure.reset();
    status(connectingStatus(credentials.username, credentials.host));
    auto connection = std::make_shared<SSHConnection>(std::move(credentials), m_knownHosts, std::move(proxy));
    if (m_loginRunsNoCommands)
        connection->setRunsNoCommands();
    m_connection = connection;
    // A login found not to run a shell for commands is not asked again.
    std::optional<QByteArray> environment;
    if (!m_loginRunsNoShell)
        environment = envExports ? envExports->toUtf8() : QByteArray();
    runAttempt(std::move(connection), termType.value_or(QStringLiteral("xterm-256color")), m_terminal->columns(),
               m_terminal->rows(), std::move(environment));
}

QCoro::Task<> TerminalSessionController::runAttempt(std::shared_ptr<SSHConnection> connection, QString term,
                                                    int columns, int rows, std::optional<QByteArray> environment)
{
    QPointer self(this);
    std::shared_ptr<PTYSession> shell;
    std::optional<ShellStartup::Staged> staged;
    std::exception_ptr failure;
    try {
        co_await connection->connect();
        // Staged before the shell opens, so that its first line can source it at once.
        if (environment && self && self->m_connection == connection) {
            ShellStartup::StageOutcome outcome = co_await ShellStartup::stage(connection, std::move(*environment));
            if (self && outcome.notAShell)
                self->m_loginRunsNoShell = true;
            staged = std::move(outcome.staged);
        }
        if (self && self->m_connection == connection)
            self->learnFromConnection();
        if (self && self->m_connection == connection)
            shell = co_await connection->openShell(term, columns, rows);
    } catch (...) {
        failure = std::current_exception();
    }
    // No shell will source the file: it goes now.
    if (staged && (failure || !shell || !self || self->m_connection != connection))
        co_await ShellStartup::removeStaged(connection, staged->folder);
    // The user stopped this attempt (or the controller went) while it waited: let it go quietly.
    if (!self || self->m_connection != connection) {
        co_await closeConnection(std::move(connection), std::move(shell));
        co_return;
    }
    if (failure) {
        const QString description = errorText(failure);
        ConnectionFailure::Kind kind = ConnectionFailure::Kind::unreachable;
        try {
            std::rethrow_exception(failure);
        } catch (const SSHError &error) {
            if (error.kind() == SSHError::Kind::hostKeyChanged)
                kind = ConnectionFailure::Kind::hostKeyChanged;
            else if (error.kind() == SSHError::Kind::hostKeyRejected)
                kind = ConnectionFailure::Kind::hostKeyRejected;
            else if (LoginRefusal::is(error))
                kind = ConnectionFailure::Kind::login;
        } catch (...) {
        }
        // A refused host key or login would only be refused again, and a session that never had a
        // shell has nothing to resume: they wait for the user, who reads why. Only a session that
        // was connected keeps trying by itself. One that failed while offline and never got through
        // is tried again when the network returns.
        const bool ends = kind != ConnectionFailure::Kind::unreachable || !m_everConnected;
        if (ends) {
            m_failure = ConnectionFailure{kind, description};
            m_waitingForUser = kind != ConnectionFailure::Kind::unreachable || m_networkAvailable;
        }
        status(QStringLiteral("Fehler: ") + description);
        if (!self)
            co_return;
        if (onError)
            onError(description);
        if (!self || m_connection != connection)
            co_return;
        learnFromConnection();
        m_connection.reset();
        closeConnection(std::move(connection));
        if (!m_userInitiatedDisconnect && m_networkAvailable && !ends)
            scheduleReconnect();
        co_return;
    }
    shellOpened(std::move(shell), staged);
}

void TerminalSessionController::shellOpened(std::shared_ptr<PTYSession> shell,
                                            const std::optional<ShellStartup::Staged> &staged)
{
    QPointer self(this);
    // A fresh shell asks nothing yet; a prompt of the shell before must not be answered into it.
    dropPendingApproval();
    if (!self)
        return;
    const quint64 id = ++m_nextShellId;
    m_pty = std::move(shell);
    m_shellId = id;
    // Both handlers run on the main thread, in arrival order (the SSH layer's promise).
    m_pty->onOutput = [self](const QByteArray &bytes) {
        if (self)
            self->receiveOutput(bytes);
    };
    m_pty->onClosed = [self, id] {
        if (self)
            self->shellClosed(id);
    };
    // The view may have been laid out while the shell was being opened.
    const int rows = m_terminal->rows();
    const int columns = m_terminal->columns();
    m_pty->resize(columns, rows);
    if (staged) {
        const QByteArray line = ShellStartup::typedLine(staged->folder);
        m_startupFilter = std::make_unique<ShellStartup::OutputFilter>(line, ShellStartup::marker(staged->suffix));
        m_startupFilterTimer.start(startupFilterMs);
        m_pty->write(line);
    } else {
        m_startupFilter.reset();
    }
    if (startupCommand)
        m_pty->write(startupCommand->toUtf8() + '\n');
    m_reconnectAttempts = 0;
    m_everConnected = true;
    updateHostKeyPinned(true);
    if (!self)
        return;
    if (onConnected)
        onConnected();
    if (!self || m_shellId != id)
        return;
    startKeepalive();
}

void TerminalSessionController::shellClosed(quint64 shellId)
{
    if (shellId == m_shellId) {
        handleSessionClosed();
    } else if (shellId == m_stoppedShellId) {
        m_stoppedShellId = 0;
        handleSessionClosed();
    }
}

bool TerminalSessionController::loginRunsNoCommands() const
{
    return m_loginRunsNoCommands || (m_connection && !m_connection->runsCommands());
}

void TerminalSessionController::learnFromConnection()
{
    // What the connection learnt from the commands run on it holds for the next one.
    if (m_connection && !m_connection->runsCommands())
        m_loginRunsNoCommands = true;
}

void TerminalSessionController::handleSessionClosed()
{
    learnFromConnection();
    endStartupFilter();
    std::shared_ptr<PTYSession> shell = std::exchange(m_pty, nullptr);
    m_shellId = 0;
    if (m_connection || shell)
        closeConnection(std::exchange(m_connection, nullptr), std::move(shell));
    m_keepaliveTimer.stop();
    QPointer self(this);
    // The shell's output has ended: what its last read left unfinished is read as it stands, and
    // does not join the next shell's first read.
    if (m_plainReader.holding()) {
        captureTranscript({}, true);
        if (!self)
            return;
    }
    flushArchive();
    dropPendingApproval();
    if (!self)
        return;
    if (m_userInitiatedDisconnect || !m_lastCredentials) {
        status(QStringLiteral("Verbindung geschlossen."));
        if (self && onClosed)
            onClosed();
    } else if (m_networkAvailable) {
        scheduleReconnect();
    } else {
        status(QStringLiteral("offline \u2013 warte auf Netz\u2026"));
    }
}

QCoro::Task<> TerminalSessionController::closeConnection(std::shared_ptr<SSHConnection> connection,
                                                         std::shared_ptr<PTYSession> shell)
{
    // Hold the shell until the connection reported its end, and let it go on a later turn: its
    // own close callback may be what is running now.
    if (connection)
        co_await connection->close();
    QTimer::singleShot(0, QCoreApplication::instance(),
                       [shell = std::move(shell), connection = std::move(connection)] {});
}

void TerminalSessionController::scheduleReconnect()
{
    if (!m_lastCredentials || m_connection || m_userInitiatedDisconnect || m_waitingForUser)
        return;
    m_reconnectTimer.stop();
    const int attempt = ++m_reconnectAttempts;
    const int delay = reconnectDelaySeconds(attempt);
    status(reconnectStatus(delay, attempt));
    m_reconnectTimer.start(delay * m_timing.backoffUnitMs);
}

void TerminalSessionController::startKeepalive()
{
    m_keepaliveTimer.stop();
    m_keepaliveTimer.start(m_timing.keepaliveIntervalMs);
}

QCoro::Task<> TerminalSessionController::keepalivePing()
{
    // An account that runs a program of its own would start it again for every ping.
    if (!m_connection || !m_networkAvailable || !m_connection->runsCommands())
        co_return;
    std::shared_ptr<SSHConnection> connection = m_connection;
    bool failed = false;
    try {
        co_await connection->exec(QStringLiteral("true"));
    } catch (...) {
        failed = true;
    }
    // A dead transport: closing it ends the shell channel, and its end reconnects.
    if (failed)
        co_await connection->close();
}

void TerminalSessionController::setNetworkAvailable(bool available)
{
    m_networkAvailable = available;
    if (available) {
        if (!m_connection && !m_userInitiatedDisconnect && !m_waitingForUser && m_lastCredentials) {
            m_reconnectAttempts = 0;
            m_reconnectTimer.stop();
            attempt(*m_lastCredentials, m_lastProxy);
        }
    } else {
        m_reconnectTimer.stop();
    }
}

void TerminalSessionController::disconnect()
{
    m_userInitiatedDisconnect = true;
    m_reconnectTimer.stop();
    m_keepaliveTimer.stop();
    flushArchive();
    std::shared_ptr<PTYSession> shell = std::exchange(m_pty, nullptr);
    if (shell) {
        shell->close();
        m_stoppedShellId = m_shellId;
    }
    m_shellId = 0;
    learnFromConnection();
    std::shared_ptr<SSHConnection> connection = std::exchange(m_connection, nullptr);
    if (connection || shell)
        closeConnection(std::move(connection), std::move(shell));
}

void TerminalSessionController::sendApproval(const QString &answer, quint64 approvalId)
{
    if (!m_awaitingApproval || approvalId != m_approvalId)
        return;
    writeToShell(answer.toUtf8());
    approvalAnswered();
}

void TerminalSessionController::dropPendingApproval()
{
    if (m_awaitingApproval || m_approval)
        approvalAnswered();
}

void TerminalSessionController::approvalAnswered()
{
    if (m_awaitingApproval)
        m_answeredEnd = m_transcript.endPosition();
    m_awaitingApproval = false;
    m_approvalAllowAlways = false;
    m_approval.reset();
    if (onApprovalChange)
        onApprovalChange();
}

// ---- terminal events ------------------------------------------------------------------------------

void TerminalSessionController::typed(const QByteArray &bytes)
{
    QPointer self(this);
    writeToShell(bytes);
    // Claude Code takes the key as its answer: the prompt is no longer waiting, and an answer from
    // elsewhere (a notification, the phone) must not follow it into Claude Code's input.
    if (m_awaitingApproval && ClaudeApproval::isAnswerKey(bytes)) {
        approvalAnswered();
        if (!self)
            return;
    }
    const QString prompt = m_commandLine.atLineStart() ? textBeforeCursor() : QString();
    for (const QString &line : m_commandLine.typed(bytes, prompt)) {
        if (onCommandSubmitted)
            onCommandSubmitted(line);
        if (!self)
            return;
    }
    if (onUserInput)
        onUserInput(bytes);
}

void TerminalSessionController::reported(const QByteArray &bytes)
{
    writeToShell(bytes);
    m_commandLine.interrupted();
}

QString TerminalSessionController::textBeforeCursor() const
{
    const TerminalPosition cursor = m_terminal->cursor();
    const bool continued = cursor.line > 0 && m_terminal->line(cursor.line - 1).wrapped;
    const int first = continued ? cursor.line - 1 : cursor.line;
    if (cursor.column == 0)
        return continued ? m_terminal->text({first, 0}, {first, m_terminal->columns() - 1}) : QString();
    return m_terminal->text({first, 0}, {cursor.line, cursor.column - 1});
}

void TerminalSessionController::receiveOutput(const QByteArray &received)
{
    QByteArray bytes = received;
    if (m_startupFilter) {
        m_startupFilter->setColumns(m_terminal->columns());
        bytes = m_startupFilter->feed(received);
        if (!m_startupFilter->active())
            endStartupFilter();
        else if (m_startupFilter->waitsForPrompt() && m_startupFilterTimer.interval() != promptWaitMs)
            m_startupFilterTimer.start(promptWaitMs);
        if (bytes.isEmpty())
            return;
    }
    showOutput(bytes);
}

void TerminalSessionController::endStartupFilter()
{
    m_startupFilterTimer.stop();
    if (!m_startupFilter)
        return;
    const QByteArray held = m_startupFilter->finish();
    m_startupFilter.reset();
    if (!held.isEmpty())
        showOutput(held);
}

void TerminalSessionController::showOutput(const QByteArray &bytes)
{
    QPointer self(this);
    m_terminal->feed(bytes);
    if (!self)
        return;
    captureTranscript(bytes);
    if (!self)
        return;
    for (const QString &line : m_commandLine.received(bytes)) {
        if (onCommandSubmitted)
            onCommandSubmitted(line);
        if (!self)
            return;
    }
}

void TerminalSessionController::workingDirectoryReported(const QString &reported)
{
    if (reported.isEmpty())
        return;
    const QUrl url(reported);
    QString directory = reported;
    if (url.isValid() && url.scheme() == QLatin1String("file"))
        directory = url.path(QUrl::FullyDecoded);
    if (m_currentDirectory == directory)
        return;
    m_currentDirectory = directory;
    emit currentDirectoryChanged();
}

void TerminalSessionController::clipboardSet(const QByteArray &bytes)
{
    if (!QUtf8StringView(bytes).isValidUtf8())
        return;
    if (Desktop *d = desktop())
        d->setClipboardText(QString::fromUtf8(bytes));
}

// ---- transcript, archive and prompt detection ---------------------------------------------------------

void TerminalSessionController::captureTranscript(const QByteArray &bytes, bool last)
{
    // A character or an escape sequence that a read cut is read whole with the next read, as the
    // screen shows it.
    const QByteArray plain = last ? m_plainReader.finish() : m_plainReader.read(bytes);
    if (plain.isEmpty())
        return;
    if (archiveLabel || m_archive) {
        if (!m_archive)
            m_archive = std::make_unique<TranscriptArchive>(*archiveLabel);
        m_archive->append(plain);
        if (m_archive->pendingBytes() > 0 && !m_archiveFlushTimer.isActive())
            m_archiveFlushTimer.start(archiveFlushDelayMs);
    }
    // Only the new text, and a marker straddling its start, can hold a first sighting.
    bool sighted = false;
    if (!m_claudeDetected) {
        const QByteArrayView start = QByteArrayView(plain).first(std::min(plain.size(), 4 * TranscriptScan::markerReach));
        sighted = TranscriptScan::mentionsClaude(plain)
            || TranscriptScan::mentionsClaude(m_transcript.lastUnits(TranscriptScan::markerReach).toString()
                                              + QString::fromUtf8(start));
    }
    m_transcript.append(plain);

    QPointer self(this);
    if (sighted) {
        m_claudeDetected = true;
        if (onClaudeDetected)
            onClaudeDetected();
        if (!self)
            return;
    }
    detectApprovalPrompt();
    if (!self)
        return;
    extractRecentPaths();
    if (!self)
        return;
    detectClaudeIdle();
}

void TerminalSessionController::detectApprovalPrompt()
{
    QStringView window = m_transcript.last(promptWindow);
    // The transcript is a log, not the screen: an answered prompt stays in it after Claude Code
    // erased it, and would come back as pending, or lend its question and options to the next
    // prompt. Only what arrived after the last answer can hold a prompt still waiting.
    if (m_answeredEnd) {
        const qint64 windowStart = m_transcript.endPosition() - window.size();
        if (*m_answeredEnd > windowStart)
            window = window.sliced(qsizetype(std::min<qint64>(*m_answeredEnd - windowStart, window.size())));
    }
    std::optional<ClaudeApproval> prompt;
    qint64 position = 0;
    // A prompt counts only while its options are what the output ends with: the shell prompt that
    // came back after Strg+C, or anything else printed since, means nobody asks any more.
    const qsizetype marker = ClaudeApproval::lastPromptMarker(window);
    if (marker >= 0 && ClaudeApproval::optionsLast(window.sliced(marker))) {
        position = m_transcript.endPosition() - (window.size() - marker);
        prompt = ClaudeApproval::parse(window);
    }
    const bool awaiting = prompt.has_value();
    const bool allowAlwaysOffered = prompt && prompt->allowAlways;
    if (awaiting == m_awaitingApproval && allowAlwaysOffered == m_approvalAllowAlways && prompt == m_approval)
        return;
    // A prompt whose rest arrives in a later read (its further options) is still the same prompt:
    // it keeps its id, so an answer given in between still counts and nobody is alerted twice.
    if (awaiting && (!m_awaitingApproval || position != m_pendingPromptPosition))
        ++m_approvalId;
    if (awaiting)
        m_pendingPromptPosition = position;
    m_awaitingApproval = awaiting;
    m_approvalAllowAlways = allowAlwaysOffered;
    m_approval = std::move(prompt);
    if (onApprovalChange)
        onApprovalChange();
}

void TerminalSessionController::extractRecentPaths()
{
    QStringList paths = TranscriptScan::recentPaths(m_transcript.last(pathsWindow));
    if (paths == m_recentPaths)
        return;
    m_recentPaths = std::move(paths);
    if (onPathsChange)
        onPathsChange();
}

void TerminalSessionController::detectClaudeIdle()
{
    const bool busy = TranscriptScan::showsBusy(m_transcript.last(busyWindow));
    if (busy == m_claudeBusy)
        return;
    m_claudeBusy = busy;
    if (!busy && onClaudeIdle)
        onClaudeIdle();
}

void TerminalSessionController::flushArchive()
{
    m_archiveFlushTimer.stop();
    if (m_archive)
        m_archive->flush();
}

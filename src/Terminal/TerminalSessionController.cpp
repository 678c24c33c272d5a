#include "Terminal/TerminalSessionController.h"

#include "Logging/Logging.h"
#include "SSH/KnownHostsStore.h"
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
    m_promptQuietTimer.setSingleShot(true);
    QObject::connect(&m_promptQuietTimer, &QTimer::timeout, this, [this] {
        if (m_startup != Startup::waitingForPrompt)
            return;
        // A line editor announces itself before it draws the prompt (fish runs its prompt function
        // after switching on bracketed paste, and keys typed meanwhile are echoed by the terminal
        // driver): the prompt counts once it is drawn, or once the output stayed quiet a while for
        // a prompt of a form of its own.
        if (ShellStartup::looksLikePrompt(textBeforeCursor()) ||
            (m_promptWatch.signalled() && m_lastOutput.elapsed() >= signQuietMs))
            promptRecognised();
        else if (m_promptWatch.signalled())
            m_promptQuietTimer.start(int(signQuietMs - m_lastOutput.elapsed()));
    });
    m_stageWaitTimer.setSingleShot(true);
    QObject::connect(&m_stageWaitTimer, &QTimer::timeout, this, [this] {
        // The probe or the staging is still on its way: the shell goes on without the start-up
        // line. Their late answer still tells whether the account runs commands.
        if (m_startup == Startup::waitingForPrompt && m_stagePending)
            finishStartup(m_loginLanguage, slowStagingNote());
    });
    m_promptDeadline.setSingleShot(true);
    QObject::connect(&m_promptDeadline, &QTimer::timeout, this, [this] {
        if (m_startup == Startup::waitingForPrompt)
            finishStartup(std::nullopt, QStringLiteral("keine Eingabeaufforderung der Shell erkannt"));
    });
    m_shellLivedTimer.setSingleShot(true);
    QObject::connect(&m_shellLivedTimer, &QTimer::timeout, this, [this] {
        // The shell stays: the next drop starts the back-off afresh.
        m_reconnectAttempts = 0;
        m_shortShells = 0;
    });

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
    QObject::connect(&m_archiveFlushTimer, &QTimer::timeout, this, [this] {
        // Output that waits for the log's trim is written once the trim is over, without waiting here.
        if (m_archive && m_archive->trimming())
            m_archiveFlushTimer.start(archiveTrimPollMs);
        else
            flushArchive();
    });
    // A host key whose pin could not be saved is pinned once a later write gets through.
    if (SaveFailures *failures = SaveFailures::instance())
        QObject::connect(failures, &SaveFailures::changed, this, [this] {
            if (!m_hostKeyPinned && m_pty && m_startup == Startup::done)
                updateHostKeyPinned(false);
        });
}

TerminalSessionController::~TerminalSessionController()
{
    flushArchive();
    m_reconnectTimer.stop();
    m_keepaliveTimer.stop();
    // The owner normally disconnects first; a connection still held must still stop its thread.
    std::optional<QString> staged;
    if (m_staged)
        staged = m_staged->folder;
    if (m_connection || m_pty)
        closeConnection(std::exchange(m_connection, nullptr), std::exchange(m_pty, nullptr), std::move(staged));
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

QString TerminalSessionController::connectedText() const
{
    const QString connected = connectedStatus(m_hostKeyPinned);
    return m_startupNote.isEmpty() ? connected : connected + QStringLiteral(" \u2013 ") + m_startupNote;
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
    status(connectedText());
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
    // A login found to run no commands, or a shell that reads no start-up line, is not asked again.
    std::optional<QByteArray> environment;
    if (!m_loginRunsNoShell && !m_loginRunsNoCommands)
        environment = envExports ? envExports->toUtf8() : QByteArray();
    m_stagePending = environment.has_value();
    m_stageOutcome.reset();
    m_staged.reset();
    runAttempt(std::move(connection), termType.value_or(QStringLiteral("xterm-256color")), m_terminal->columns(),
               m_terminal->rows(), std::move(environment));
}

QCoro::Task<> TerminalSessionController::runAttempt(std::shared_ptr<SSHConnection> connection, QString term,
                                                    int columns, int rows, std::optional<QByteArray> environment)
{
    QPointer self(this);
    std::shared_ptr<PTYSession> shell;
    std::exception_ptr failure;
    try {
        co_await connection->connect();
        // The probe and the staging go beside the shell's opening: the shell's prompt does not
        // wait for them, and the start-up line waits for both.
        if (environment && self && self->m_connection == connection)
            self->runStaging(connection, std::move(*environment));
        if (self && self->m_connection == connection)
            self->learnFromConnection();
        if (self && self->m_connection == connection)
            shell = co_await connection->openShell(term, columns, rows);
    } catch (...) {
        failure = std::current_exception();
    }
    // The user stopped this attempt (or the controller went) while it waited: let it go quietly.
    if (!self || self->m_connection != connection) {
        co_await closeConnection(std::move(connection), std::move(shell));
        co_return;
    }
    if (failure) {
        const QString description = errorText(failure);
        ConnectionFailure::Kind kind = ConnectionFailure::Kind::unreachable;
        QString keyHost;
        try {
            std::rethrow_exception(failure);
        } catch (const SSHError &error) {
            if (error.kind() == SSHError::Kind::hostKeyChanged) {
                kind = ConnectionFailure::Kind::hostKeyChanged;
                keyHost = error.host();
            } else if (error.kind() == SSHError::Kind::hostKeyRejected) {
                kind = ConnectionFailure::Kind::hostKeyRejected;
            } else if (LoginRefusal::is(error)) {
                kind = ConnectionFailure::Kind::login;
            }
        } catch (...) {
        }
        // A refused host key or login would only be refused again, and a session that never had a
        // shell has nothing to resume: they wait for the user, who reads why. Only a session that
        // was connected keeps trying by itself. One that failed while offline and never got through
        // is tried again when the network returns.
        const bool ends = kind != ConnectionFailure::Kind::unreachable || !m_everConnected;
        if (ends) {
            ConnectionFailure reason{kind, description};
            if (kind == ConnectionFailure::Kind::hostKeyChanged) {
                reason.keyHost = keyHost;
                // The pins name a host by "host:port".
                reason.jumpHost =
                    m_lastProxy && m_lastCredentials &&
                    keyHost != KnownHostsStore::entryKey(m_lastCredentials->host, m_lastCredentials->port) &&
                    keyHost == KnownHostsStore::entryKey(m_lastProxy->credentials.host, m_lastProxy->credentials.port);
            }
            m_failure = reason;
            m_waitingForUser = kind != ConnectionFailure::Kind::unreachable || m_networkAvailable;
            // No shell is coming for the keys typed meanwhile.
            m_typeahead.clear();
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
    shellOpened(std::move(shell));
}

QCoro::Task<> TerminalSessionController::runStaging(std::shared_ptr<SSHConnection> connection, QByteArray environment)
{
    QPointer self(this);
    std::optional<ShellStartup::StageOutcome> outcome;
    try {
        outcome = co_await ShellStartup::stage(connection, std::move(environment));
    } catch (...) {
        // The connection failed: the attempt reports it through the shell's opening.
    }
    if (self && self->m_connection == connection && outcome) {
        self->stagingAnswered(*outcome);
        co_return;
    }
    // Nobody takes the folder any more (the attempt ended meanwhile).
    if (outcome && outcome->staged)
        co_await ShellStartup::removeStaged(connection, outcome->staged->folder);
}

void TerminalSessionController::stagingAnswered(const ShellStartup::StageOutcome &outcome)
{
    if (outcome.noCommands)
        m_loginRunsNoCommands = true;
    if (outcome.login) {
        m_loginLanguage = outcome.login;
        m_loginRunsNoShell = *outcome.login == ShellStartup::Language::other;
    }
    if (!m_stagePending || m_startup == Startup::done) {
        // A late answer: the start-up went on without it, and its folder is not needed.
        m_stagePending = false;
        if (outcome.staged && m_connection)
            ShellStartup::removeStaged(m_connection, outcome.staged->folder);
        return;
    }
    m_stagePending = false;
    m_stageOutcome = outcome;
    m_staged = outcome.staged;
    advanceStartup();
}

void TerminalSessionController::shellOpened(std::shared_ptr<PTYSession> shell)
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
    m_startupFilter.reset();
    m_startup = Startup::waitingForPrompt;
    m_promptWatch = {};
    m_outputBeforeLine.clear();
    m_promptRecognised = false;
    m_startupNote.clear();
    m_connectInput.clear();
    m_lastOutput.invalidate();
    m_promptDeadline.start(promptDeadlineMs);
    m_shellAge.start();
    m_userTypedIntoShell = false;
    m_shellOutputStart = m_transcript.endPosition();
    m_shellLivedTimer.start(shortShellMs);
    m_everConnected = true;
    // "verbunden" and onConnected follow once the shell's start-up is over: at its prompt.
    startKeepalive();
    advanceStartup();
}

void TerminalSessionController::sendOnConnect(const QByteArray &input)
{
    if (input.isEmpty())
        return;
    if (m_startup == Startup::waitingForPrompt || m_startup == Startup::lineTyped)
        m_connectInput << input;
}

void TerminalSessionController::promptRecognised()
{
    if (m_startup != Startup::waitingForPrompt || m_promptRecognised)
        return;
    m_promptRecognised = true;
    m_promptQuietTimer.stop();
    advanceStartup();
}

void TerminalSessionController::advanceStartup()
{
    if (m_startup != Startup::waitingForPrompt || !m_pty)
        return;
    // A program of the account's own is no shell: nothing of ours goes into it, and the user's
    // keys go to it as they come.
    if (m_loginRunsNoCommands || (m_connection && !m_connection->runsCommands())) {
        finishStartup(std::nullopt, QStringLiteral("das Konto führt nur sein eigenes Programm aus"));
        return;
    }
    if (!m_promptRecognised)
        return;
    if (m_stagePending) {
        // The user, who sees the prompt, types: the start-up line does not wait any longer.
        if (!m_typeahead.isEmpty()) {
            finishStartup(m_loginLanguage, slowStagingNote());
            return;
        }
        if (!m_stageWaitTimer.isActive())
            m_stageWaitTimer.start(stageWaitMs);
        return;
    }
    m_stageWaitTimer.stop();
    if (m_staged) {
        typeStartupLine();
        return;
    }
    QString why;
    if (m_stageOutcome)
        why = m_stageOutcome->reason;
    else if (m_loginRunsNoShell)
        why = QStringLiteral("die Login-Shell liest keine Startzeile");
    finishStartup(m_loginLanguage, why);
}

void TerminalSessionController::typeStartupLine()
{
    const QByteArray line = ShellStartup::typedLine(m_staged->folder, m_staged->login);
    m_startupFilter = std::make_unique<ShellStartup::OutputFilter>(line, ShellStartup::markerPrefix(m_staged->suffix));
    m_startupFilter->precededBy(std::exchange(m_outputBeforeLine, {}));
    m_startupFilterTimer.start(markerWaitMs);
    m_startup = Startup::lineTyped;
    m_promptDeadline.stop();
    m_pty->write(line);
}

void TerminalSessionController::dropStaged()
{
    if (const std::optional<ShellStartup::Staged> staged = std::exchange(m_staged, std::nullopt);
        staged && m_connection)
        ShellStartup::removeStaged(m_connection, staged->folder);
}

QString TerminalSessionController::slowStagingNote()
{
    return QStringLiteral("der Server beantwortete die Anfrage nach der Shell nicht rechtzeitig");
}

void TerminalSessionController::finishStartup(std::optional<ShellStartup::Language> shell, const QString &why)
{
    if (m_startup == Startup::done || m_startup == Startup::none)
        return;
    QPointer self(this);
    const quint64 id = m_shellId;
    m_promptQuietTimer.stop();
    m_stageWaitTimer.stop();
    m_promptDeadline.stop();
    dropStaged();
    // `other`: no language the program writes in.
    const ShellStartup::Language language = shell.value_or(ShellStartup::Language::other);
    const bool known = language != ShellStartup::Language::other;
    m_startupNote.clear();
    // A shell that reached its prompt is a success: the next drop starts the back-off afresh. A
    // program is one once it has stayed a while (m_shellLivedTimer).
    if (m_promptRecognised) {
        m_reconnectAttempts = 0;
        m_shortShells = 0;
    }
    m_stagePending = false;
    updateHostKeyPinned(true);
    if (!self)
        return;
    // The owner's on-connect input comes now (sendOnConnect), typed below.
    if (onConnected)
        onConnected();
    if (!self || m_shellId != id || m_startup == Startup::done || m_startup == Startup::none)
        return;
    m_startup = Startup::done;
    // What only a shell of a known language reads; a program gets none of it.
    QByteArray typed;
    QStringList left;
    if (envExports && !envExports->trimmed().isEmpty() && !why.isEmpty())
        left << QStringLiteral("Umgebungsvariablen");
    if (tmuxSession && !startupCommand) {
        if (known)
            typed += ShellStartup::tmuxLine(*tmuxSession, language).toUtf8() + '\n';
        else
            left << QStringLiteral("tmux");
    } else if (startupCommand) {
        if (known)
            typed += startupCommand->toUtf8() + '\n';
        else
            left << QStringLiteral("Startbefehl");
    }
    const QList<QByteArray> connectInput = std::exchange(m_connectInput, {});
    for (const QByteArray &input : connectInput) {
        if (known)
            typed += input;
    }
    if (!known && !connectInput.isEmpty())
        left << QStringLiteral("Snippets");
    if (m_pty && !typed.isEmpty())
        m_pty->write(typed);
    if (!left.isEmpty()) {
        const QString items = left.size() == 1 ? left.first()
                                               : left.mid(0, left.size() - 1).join(QStringLiteral(", ")) +
                                                     QStringLiteral(" und ") + left.last();
        m_startupNote =
            items + QStringLiteral(" nicht gesendet: ") + (why.isEmpty() ? QStringLiteral("keine Shell erkannt") : why);
        qCInfo(lcTerminalSession).noquote() << "start-up:" << m_startupNote;
        status(connectedText());
        if (!self)
            return;
    }
    // What the user typed meanwhile, after all of that.
    if (!m_typeahead.isEmpty())
        deliverTyped(std::exchange(m_typeahead, {}));
    m_typeaheadFull = false;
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
    const bool shortLived = m_shellAge.isValid() && m_shellAge.elapsed() < shortShellMs && !m_userTypedIntoShell;
    const QString lastLine = shellLastLine();
    m_shellAge.invalidate();
    m_shellLivedTimer.stop();
    m_startup = Startup::none;
    m_promptQuietTimer.stop();
    m_stageWaitTimer.stop();
    m_promptDeadline.stop();
    m_stagePending = false;
    m_connectInput.clear();
    std::shared_ptr<PTYSession> shell = std::exchange(m_pty, nullptr);
    m_shellId = 0;
    std::optional<QString> staged;
    if (m_staged)
        staged = std::exchange(m_staged, std::nullopt)->folder;
    if (m_connection || shell)
        closeConnection(std::exchange(m_connection, nullptr), std::move(shell), std::move(staged));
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
        m_typeahead.clear();
        status(QStringLiteral("Verbindung geschlossen."));
        if (self && onClosed)
            onClosed();
        return;
    }
    // A shell that ends as soon as it opened ends the same way next time (an account without a
    // shell, a forced command that leaves): a failed attempt, and after a few the user decides.
    if (shortLived && ++m_shortShells >= maxShortShells) {
        m_typeahead.clear();
        m_failure = ConnectionFailure{
            ConnectionFailure::Kind::shellEnded,
            lastLine.isEmpty()
                ? QStringLiteral("Die Sitzung endete gleich nach der Anmeldung, ohne Ausgabe.")
                : QStringLiteral("Die Sitzung endete gleich nach der Anmeldung: \u201E%1\u201C").arg(lastLine)};
        m_waitingForUser = true;
        m_shortShells = 0;
        status(QStringLiteral("Fehler: ") + m_failure->description);
        return;
    }
    if (!shortLived)
        m_shortShells = 0;
    if (m_networkAvailable)
        scheduleReconnect();
    else
        status(QStringLiteral("offline \u2013 warte auf Netz\u2026"));
}

QString TerminalSessionController::shellLastLine() const
{
    // The shell's own output: what came since it opened, of what the transcript still holds.
    const qint64 since = m_transcript.endPosition() - m_shellOutputStart;
    const QString text = m_transcript.text();
    const QString output = since < text.size() ? text.right(qsizetype(since)) : text;
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        QString shown;
        for (const QChar c : *line) {
            // Shown as text in a bar and the status line: no control or format character of the
            // server's goes with it.
            if (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format)
                shown += c;
        }
        shown = shown.trimmed();
        if (!shown.isEmpty())
            return shown.left(300);
    }
    return {};
}

QCoro::Task<> TerminalSessionController::closeConnection(std::shared_ptr<SSHConnection> connection,
                                                         std::shared_ptr<PTYSession> shell,
                                                         std::optional<QString> staged)
{
    // A staged folder whose line never ran goes while the connection still stands.
    if (staged && connection)
        co_await ShellStartup::removeStaged(connection, *staged);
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
    // An account that runs a program of its own would start it again for every ping; while that
    // is not known yet (the first command has not answered), a ping would only wait behind it.
    if (!m_connection || !m_networkAvailable || !m_connection->runsCommands() || m_connection->commandAnswerPending())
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
    m_startup = Startup::none;
    m_startupFilter.reset();
    m_startupFilterTimer.stop();
    m_promptQuietTimer.stop();
    m_stageWaitTimer.stop();
    m_promptDeadline.stop();
    m_stagePending = false;
    m_typeahead.clear();
    m_connectInput.clear();
    std::optional<QString> staged;
    if (m_staged)
        staged = std::exchange(m_staged, std::nullopt)->folder;
    std::shared_ptr<SSHConnection> connection = std::exchange(m_connection, nullptr);
    if (connection || shell)
        closeConnection(std::move(connection), std::move(shell), std::move(staged));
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

bool TerminalSessionController::holdsTypedKeys() const
{
    // A session that is stopped or waits for the user has no shell coming.
    if (m_userInitiatedDisconnect || m_waitingForUser || !m_lastCredentials)
        return false;
    return !m_pty || m_startup != Startup::done;
}

bool TerminalSessionController::asksBeforePrompt() const
{
    // A line editor that announced itself waits at a prompt, whatever the prompt looks like.
    if (!m_pty || m_startup != Startup::waitingForPrompt || m_promptRecognised || m_promptWatch.signalled() ||
        !m_lastOutput.isValid() || m_lastOutput.elapsed() < askQuietMs)
        return false;
    const QString asked = textBeforeCursor().trimmed();
    return !asked.isEmpty() && !ShellStartup::looksLikePrompt(asked);
}

void TerminalSessionController::typed(const QByteArray &bytes)
{
    if (holdsTypedKeys() && !asksBeforePrompt()) {
        // Typeahead: kept in order for the shell's prompt. Past the limit, everything after is
        // dropped, so that no line reaches the shell without its middle.
        if (m_typeaheadFull || m_typeahead.size() + bytes.size() > typeaheadLimit)
            m_typeaheadFull = true;
        else
            m_typeahead += bytes;
        if (m_startup == Startup::waitingForPrompt && m_promptRecognised)
            advanceStartup();
        return;
    }
    // Keys typed at a question of the login (or at anything that is no prompt) answer it; what
    // was typed before it stays for the prompt.
    deliverTyped(bytes);
}

void TerminalSessionController::deliverTyped(const QByteArray &bytes)
{
    QPointer self(this);
    if (m_pty && !bytes.isEmpty())
        m_userTypedIntoShell = true;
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
    // The cursor's logical line: rows the screen wrapped, and full rows, which a line editor breaks
    // itself (bash ends a coloured prompt's full row with a line break of its own, also after a
    // blank in the last cell, which counts as empty).
    const TerminalPosition cursor = m_terminal->cursor();
    const int columns = m_terminal->columns();
    const auto continued = [&](int row) {
        const TerminalLine &line = m_terminal->line(row);
        return line.wrapped || line.usedLength() >= columns - 1;
    };
    int first = cursor.line;
    while (first > 0 && cursor.line - first < promptRowsLimit && continued(first - 1))
        --first;
    QString text;
    for (int row = first; row < cursor.line; ++row)
        text += m_terminal->lineText(row);
    if (cursor.column > 0)
        text += m_terminal->text({cursor.line, 0}, {cursor.line, cursor.column - 1});
    return text;
}

void TerminalSessionController::receiveOutput(const QByteArray &received)
{
    if (m_startup == Startup::waitingForPrompt) {
        m_lastOutput.start();
        m_outputBeforeLine += received;
        if (m_outputBeforeLine.size() > outputBeforeLineLimit)
            m_outputBeforeLine.remove(0, m_outputBeforeLine.size() - outputBeforeLineLimit);
        m_promptWatch.feed(received);
        m_promptQuietTimer.start(promptQuietMs);
        QPointer self(this);
        showOutput(received);
        // A line editor that announced itself and drew its prompt waits for input now.
        if (self && m_promptWatch.signalled() && ShellStartup::looksLikePrompt(textBeforeCursor()))
            promptRecognised();
        return;
    }
    if (!m_startupFilter) {
        showOutput(received);
        return;
    }
    m_startupFilter->setColumns(m_terminal->columns());
    const QByteArray bytes = m_startupFilter->feed(received);
    const bool over = !m_startupFilter->active();
    if (!over && m_startupFilter->waitsForPrompt() && m_startupFilterTimer.interval() != promptWaitMs)
        m_startupFilterTimer.start(promptWaitMs);
    QPointer self(this);
    if (!bytes.isEmpty())
        showOutput(bytes);
    // The new prompt is on screen: what waits for it is typed now.
    if (self && over)
        endStartupFilter();
}

void TerminalSessionController::endStartupFilter()
{
    m_startupFilterTimer.stop();
    if (!m_startupFilter)
        return;
    const std::optional<ShellStartup::Language> reader = m_startupFilter->reader();
    const bool ran = m_startupFilter->waitsForPrompt() || !m_startupFilter->active();
    const QByteArray held = m_startupFilter->finish();
    m_startupFilter.reset();
    QPointer self(this);
    if (!held.isEmpty())
        showOutput(held);
    if (!self || m_startup != Startup::lineTyped)
        return;
    if (ran) {
        // The file removed its own folder.
        m_staged.reset();
        finishStartup(reader ? reader : m_loginLanguage);
    } else {
        // The line went to something that did not run it: its folder goes from here.
        finishStartup(std::nullopt, QStringLiteral("die Startzeile lief nicht"));
    }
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

/*
 * Ties a shell process and a terminal emulator into a loop: what the process prints is fed to the
 * emulator, and the emulator's input bytes, reports, replies and size changes go back to the
 * process. The constructor does the wiring, then starts the shell and keeps the error text if that
 * fails. The setters hold view state and signal real changes.
 */
#include "Terminal/LocalSession.h"

#include "Terminal/Engine/TerminalEmulator.h"
#include "Terminal/TerminalLocalProcess.h"

#include <QDir>
#include <QFileInfo>

LocalSession::LocalSession(QObject *parent)
    : QObject(parent)
    , m_terminal(new TerminalEmulator(24, 80, this))
    , m_process(new TerminalLocalProcess(this))
{
    // Connected before start(), so that no early output or reply is missed. The emulator is the
    // context object: deleting it ends this connection.
    connect(m_process, &TerminalLocalProcess::dataReceived, m_terminal,
            [this](const QByteArray &bytes) { m_terminal->feed(bytes); });
    connect(m_terminal, &TerminalEmulator::bytesForHost, m_process, &TerminalLocalProcess::write);
    connect(m_terminal, &TerminalEmulator::reportsForHost, m_process, &TerminalLocalProcess::write);
    connect(m_terminal, &TerminalEmulator::repliesForHost, m_process, &TerminalLocalProcess::write);
    connect(m_terminal, &TerminalEmulator::sizeChanged, m_process, &TerminalLocalProcess::resize);
    const QString shell = shellPath();
    // In the user's home, as terminal programs start, not in whatever folder quorvane was started from.
    if (!m_process->start(shell, {}, processName(shell), m_terminal->rows(), m_terminal->columns(), {},
                          QDir::homePath()))
        m_startError = m_process->errorString();
}

LocalSession::~LocalSession() = default;

void LocalSession::setTitle(const QString &title)
{
    // An unchanged value emits nothing, so a two-way binding cannot loop.
    if (title == m_title)
        return;
    m_title = title;
    emit titleChanged();
}

void LocalSession::setSearchVisible(bool visible)
{
    if (visible == m_searchVisible)
        return;
    m_searchVisible = visible;
    emit searchVisibleChanged();
}

void LocalSession::setSearchTerm(const QString &term)
{
    if (term == m_searchTerm)
        return;
    m_searchTerm = term;
    emit searchTermChanged();
}

QString LocalSession::shellPath()
{
    QString shell = qEnvironmentVariable("SHELL");
    if (shell.isEmpty())
        shell = QStringLiteral("/bin/zsh");
    const QFileInfo info(shell);
    // The check covers the default too: with SHELL unset and no /bin/zsh, the result is /bin/bash.
    if (!info.isFile() || !info.isExecutable())
        shell = QStringLiteral("/bin/bash");
    return shell;
}

QString LocalSession::processName(const QString &shell) { return QLatin1Char('-') + QFileInfo(shell).fileName(); }

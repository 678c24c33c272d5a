#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QSocketNotifier;
class QTimer;

// A program on this computer in a pseudo-terminal of its own, which is its controlling terminal:
// the local shell of a terminal view.
// Its output arrives through `dataReceived`, typed bytes go in with `write`. Main thread only; the
// destructor hangs the terminal up and reaps the child.
class TerminalLocalProcess : public QObject {
    Q_OBJECT

public:
    explicit TerminalLocalProcess(QObject *parent = nullptr);
    ~TerminalLocalProcess() override;

    // Starts `program` (a path, or a name looked up in PATH) with `arguments`; `argv0` is the name
    // the program sees as its own (a leading "-" makes a shell a login shell), the program's path
    // when empty. The environment is ours with TERM=xterm-256color and COLORTERM=truecolor, plus
    // `extraEnvironment` ("NAME=value"). Returns false with errorString() when it is not found or no
    // terminal opens; a program that is found but cannot be executed finishes at once with 127.
    bool start(const QString &program, const QStringList &arguments, const QString &argv0, int rows, int columns,
               const QStringList &extraEnvironment = {}, const QString &workingDirectory = {});

    bool isRunning() const { return m_pid > 0; }
    qint64 pid() const { return m_pid; }
    QString errorString() const { return m_error; }

    // Bytes for the program, as typed. Kept in order and written as the terminal takes them.
    void write(const QByteArray &bytes);
    // The terminal's new size (TIOCSWINSZ); the program gets SIGWINCH.
    void resize(int rows, int columns);
    // Hangs up the terminal: SIGHUP to the program, as when a terminal window closes.
    void terminate();

signals:
    void dataReceived(const QByteArray &bytes);
    // The program ended: its exit code, or 128 + the signal that ended it.
    void finished(int exitCode);

private:
    void readAvailable();
    void flushWrites();
    void closeTerminal();
    void tryReap();

    int m_master = -1;
    qint64 m_pid = 0;
    QString m_error;
    QByteArray m_pendingWrite;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    QTimer *m_reapTimer = nullptr;
};

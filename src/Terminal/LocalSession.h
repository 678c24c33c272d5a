#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

class TerminalEmulator;
class TerminalLocalProcess;

// A terminal on this computer: the user's login shell, started in the home folder, in a
// pseudo-terminal, feeding a headless emulator that a view renders. The shell starts with the
// session; when it exits, the screen keeps its last contents and nothing is reported.
class LocalSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    // The find bar above the terminal, as a remote tab has it: shown while set, and the term kept
    // for the next time it is shown.
    Q_PROPERTY(bool searchVisible READ searchVisible WRITE setSearchVisible NOTIFY searchVisibleChanged)
    Q_PROPERTY(QString searchTerm READ searchTerm WRITE setSearchTerm NOTIFY searchTermChanged)

public:
    explicit LocalSession(QObject *parent = nullptr);
    ~LocalSession() override;

    const QUuid &id() const { return m_id; }
    QString title() const { return m_title; }
    void setTitle(const QString &title);
    bool searchVisible() const { return m_searchVisible; }
    void setSearchVisible(bool visible);
    const QString &searchTerm() const { return m_searchTerm; }
    void setSearchTerm(const QString &term);

    TerminalEmulator *terminal() const { return m_terminal; }
    TerminalLocalProcess *process() const { return m_process; }
    // Why the shell could not be started; empty when it runs or ran.
    const QString &startError() const { return m_startError; }

    // The shell to run: $SHELL, or /bin/zsh when it is not set; when that one is not an executable
    // file here, /bin/bash.
    static QString shellPath();
    // "-" and the shell's file name, so that it runs as a login shell ("-zsh").
    static QString processName(const QString &shell);

signals:
    void titleChanged();
    void searchVisibleChanged();
    void searchTermChanged();

private:
    const QUuid m_id = QUuid::createUuid();
    QString m_title = QStringLiteral("Lokales Terminal");
    bool m_searchVisible = false;
    QString m_searchTerm;
    TerminalEmulator *m_terminal = nullptr;
    TerminalLocalProcess *m_process = nullptr;
    QString m_startError;
};

#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

class FileManagerView;
class QStackedLayout;
class SessionManager;
class TerminalTab;

// A tab's files mode: the file manager on a file session that borrows the tab's connection. The
// session is made the first time the pane sees the tab connected, starts in the shell's current
// folder (else the remote home) and lives in the tab, so it survives mode switches. Until there is
// one, the pane says it is loading (connected) or waiting for the connection.
class FilesPane final : public QWidget {
    Q_OBJECT

public:
    FilesPane(SessionManager *sessions, std::shared_ptr<TerminalTab> tab, QWidget *parent = nullptr);

    // "files", "loading" or "waiting".
    QString page() const;
    FileManagerView *fileManager() const;

private:
    void sync();

    QPointer<SessionManager> m_sessions;
    std::shared_ptr<TerminalTab> m_tab;
    QStackedLayout *m_pages;
    QWidget *m_loading;
    QWidget *m_waiting;
    QPointer<FileManagerView> m_fileManager;
};

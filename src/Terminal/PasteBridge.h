#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

#include <memory>
#include <optional>

class SSHConnection;
class TerminalSessionController;

// A remote shell cannot read this computer's clipboard or files. An image pasted into an SSH
// terminal, or files dropped onto it, are uploaded over the session's own connection into
// ~/.quorvane/pastes on the server, and their remote paths are typed at the cursor, each followed
// by a blank (never a Return: the user decides when the line is done). Text pastes and other drops
// keep the terminal's normal behaviour. One bridge per session controller, made on first use.
class PasteBridge {
public:
    explicit PasteBridge(TerminalSessionController *controller);

    // True when the clipboard held at least one image (whatever happened to it).
    bool handlePasteFromClipboard();
    // True when the list held at least one regular local file (whatever happened to it).
    bool handleDroppedFiles(const QList<QUrl> &urls);

    int counter() const { return m_counter; }
    const std::optional<QString> &resolvedPasteDir() const { return m_resolvedPasteDir; }

    // The bytes typed for a remote path: the path as it is when it holds only ASCII letters,
    // digits and @%+=:,./-_ , else in POSIX single quotes ('\'' for a quote), then one blank.
    static QByteArray typedPath(const QString &path);
    // "paste-<seconds since 1970>-<counter>.png".
    static QString pastedImageName(qint64 secondsSince1970, int counter);
    // The remote name of a dropped file: its own name, with control characters (which would
    // reach the terminal as keystrokes when the path is typed) replaced by "_".
    static QString droppedFileName(const QString &localPath);

private:
    static QCoro::Task<> uploadAll(QPointer<TerminalSessionController> controller, QList<QByteArray> images);
    static QCoro::Task<> uploadDropped(QPointer<TerminalSessionController> controller, QStringList files);
    static QCoro::Task<QString> pasteDir(QPointer<TerminalSessionController> controller,
                                         std::shared_ptr<SSHConnection> connection);
    // Awaits one upload to `path`, then types the path into the shell and shows `doneText`; the
    // status line shows a failure instead.
    static QCoro::Task<> finishUpload(QPointer<TerminalSessionController> controller, QCoro::Task<> upload,
                                      QString path, QString doneText);
    static bool hasActiveConnection(TerminalSessionController *controller);
    static void typePath(TerminalSessionController *controller, const QString &path);

    QPointer<TerminalSessionController> m_controller;
    int m_counter = 0;
    std::optional<QString> m_resolvedPasteDir;
};

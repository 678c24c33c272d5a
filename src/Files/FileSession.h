#pragma once

#include "Files/RemoteTextFile.h"
#include "Files/RemoteWrite.h"
#include "Hosts/SSHHost.h"
#include "SSH/RemoteEntry.h"
#include "SSH/RemotePath.h"
#include "SSH/SSHConnection.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

// moc parses headers as C++17 and cannot read the coroutine headers.
#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

#include <functional>
#include <memory>
#include <optional>

// The remote file manager of one terminal tab: the folder it shows, that folder's listing, a German
// status line, a busy flag while a listing runs, the back and forward history and the transfers.
// It borrows the tab's connection and never closes it; the tab drops the session whenever its
// connection is made anew or closed.
//
// Every operation runs on the main thread, suspends while the server works and ends with a text in
// `status`; none throws. Operations are not queued and may overlap: of overlapping listings only
// the newest one is shown, and an operation on an entry works in the folder the entry was listed
// in. Paths are the server's bytes (RemotePath); `path()` is the current folder as text to show.
class TerminalTab;

class FileSession final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString path READ path NOTIFY pathChanged)
    Q_PROPERTY(QList<RemoteEntry> entries READ entries NOTIFY entriesChanged)
    Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString status READ status WRITE setStatus NOTIFY statusChanged)
    Q_PROPERTY(QList<FileSession::Transfer> transfers READ transfers NOTIFY transfersChanged)

public:
    // One upload or download, newest first in `transfers`.
    struct Transfer {
        enum class State { running, done, failed };

        QUuid id;
        QString name; // the file's name; a folder's name + ".tar.gz" for a folder download
        bool isUpload = false;
        qint64 total = 0;       // expected bytes (the listed size of a download); raised when more arrive
        qint64 transferred = 0; // as last reported
        State state = State::running;
        QDateTime startedAt;
        // Why it failed, in German, kept for the transfers sheet after the status line has moved on.
        QString reason;

        bool operator==(const Transfer &) const = default;
    };

    // How the tab's file manager was left, so that a view made anew (after another tab or the
    // terminal was shown) looks as the last one did.
    struct ViewState {
        bool showHidden = true;
        bool showLocalPane = false;
        QString localFolder; // empty: the local pane's own start
        std::optional<QString> selection;
    };

    // What stands in the way of a write that the user may overrule, and the answers to it.
    using WriteQuestion = RemoteWrite::Question;
    using WriteAnswer = RemoteWrite::Answer;
    // Without it every such write stops there.
    using WriteAsker = RemoteWrite::Asker;

    // Sends nothing to the server: an empty folder, no listing, not connected, "verbinde…".
    FileSession(std::shared_ptr<SSHConnection> connection, SSHHost host, QObject *parent = nullptr);
    ~FileSession() override;

    // Gives a connected tab its file session over the tab's own connection and starts it in the
    // terminal's current folder; a tab that has one keeps it. Views reach the server through the
    // sessions the core hands them, never through the connection itself.
    static void openInTab(TerminalTab &tab);

    const QUuid &id() const { return m_id; }
    const SSHHost &host() const { return m_host; }
    // The current folder for display; empty until the session has started.
    QString path() const { return m_path.text(); }
    const RemotePath &remotePath() const { return m_path; }
    const QList<RemoteEntry> &entries() const { return m_entries; }
    bool connected() const { return m_connected; }
    bool busy() const { return m_busy; }
    const QString &status() const { return m_status; }
    void setStatus(const QString &value);
    const QList<Transfer> &transfers() const { return m_transfers; }
    // The most recent folder is last.
    const QList<RemotePath> &backStack() const { return m_backStack; }
    const QList<RemotePath> &forwardStack() const { return m_forwardStack; }
    const std::shared_ptr<SSHConnection> &connection() const { return m_connection; }
    ViewState &viewState() { return m_viewState; }
    // Set by the view that shows the session.
    WriteAsker askWrite;

    // ---- state and navigation ----
    // Finds the home folder, then lists the start folder (when none or empty: the folder the session
    // was in before it was reattached, else the home folder).
    QCoro::Task<> startBorrowed(std::optional<QString> startFolder);
    // Lets go of the connection (it stays open); everything shown stays as it is. Operations
    // already running finish on the connection they took.
    void disconnect();
    // A disconnected session takes its tab's new connection: the folder, the history, the view's
    // state and the transfers stay, and `startBorrowed` lists the folder again.
    void reattach(std::shared_ptr<SSHConnection> connection);
    // Lists the current folder.
    QCoro::Task<> refresh();
    // A typed path: spaces and tabs at both ends are dropped (line breaks stay); empty or the
    // current folder does nothing.
    QCoro::Task<> navigate(QString typedPath);
    // Records the current folder in the history when the target differs, then lists the target.
    QCoro::Task<> go(RemotePath folder);
    QCoro::Task<> goBack();
    QCoro::Task<> goForward();
    // The parent folder; nothing at the root.
    QCoro::Task<> goUp();
    // The home folder found at the start; the root when there was none.
    QCoro::Task<> goHome();
    // Goes into a folder; anything else is not opened here.
    QCoro::Task<> open(RemoteEntry entry);

    // ---- operations, each followed by a listing when it changed the folder ----
    QCoro::Task<> remove(RemoteEntry entry);
    // In the current folder; an empty name does nothing.
    QCoro::Task<> makeDirectory(QString name);
    // Within the entry's folder, or into a folder of that name; never over an existing entry. A name
    // that is not UTF-8 is edited as NameBytes::text shows it.
    QCoro::Task<> rename(RemoteEntry entry, QString newName);
    QCoro::Task<> chmod(RemoteEntry entry, QString mode);
    // The file for an editor, with its stamp; none after a failure (the status says why), for
    // anything that is not a regular file, or for a file larger than RemoteTextFile::sizeLimit.
    QCoro::Task<std::optional<RemoteTextFile>> readTextFile(RemoteEntry entry);
    // Writes an editor's text back over the file it was loaded from (RemoteTextFile::write): only
    // while the file is as it was loaded, unless askWrite says otherwise. Whether it was written;
    // the status says so or why not.
    QCoro::Task<bool> writeTextFile(RemoteEntry entry, RemoteTextFile file, QString editorText);
    // Replaces the file with the bytes, whole or not at all. What the server refuses is asked
    // (askWrite). Whether it was written.
    QCoro::Task<bool> writeFile(RemoteEntry entry, QByteArray content);
    // Each regular local file in turn into the current folder (as it is when the file starts),
    // streamed; folders, FIFOs and devices are skipped without a word, a name that is not UTF-8
    // (which cannot be opened by its text) is reported. A file of that name on the server is
    // replaced only when its name is in `replaceConfirmed` (for a link the listing shows, the file
    // it leads to) or askWrite says so; a choice not to replace is no failure. Lists the folder at
    // the end; a failure's text (else the choice not to replace) stays in the status line after that listing.
    QCoro::Task<> upload(QStringList localPaths, QStringList replaceConfirmed = {});
    // A regular file into the local path, streamed through a temporary file that replaces the
    // target only when complete.
    QCoro::Task<> download(RemoteEntry entry, QString localPath);
    // A folder as a .tar.gz archive into the local path, the same way.
    QCoro::Task<> downloadFolder(RemoteEntry entry, QString localPath);

    // A failure in German for the user: "Verbindung unterbrochen" when the connection is gone, a
    // write's own reason or a command's own German reason without the command's wording, else the
    // error's text.
    static QString failureText(const std::exception_ptr &failure, const std::shared_ptr<SSHConnection> &connection);

signals:
    void pathChanged();
    void entriesChanged();
    void connectedChanged();
    void busyChanged();
    void statusChanged();
    void transfersChanged();

private:
    void setPath(const RemotePath &value);
    void setEntries(const QList<RemoteEntry> &value);
    void setConnected(bool value);
    void setBusy(bool value);
    // Back or forward: the last folder of one stack becomes the current one, which goes onto the
    // other. False when there is nowhere to go.
    bool stepThroughHistory(QList<RemotePath> &from, QList<RemotePath> &to);

    QUuid addTransfer(const QString &name, bool isUpload, qint64 total);
    void setProgress(const QUuid &transfer, qint64 bytes);
    void setTransferState(const QUuid &transfer, Transfer::State state);
    Transfer *findTransfer(const QUuid &transfer);
    // The main-thread report of a transfer's progress, and the throttle that runs before it on the
    // I/O thread.
    SSHConnection::ProgressCallback progressReport(const QUuid &transfer);
    static SSHConnection::ProgressFilter progressFilter(qint64 total);
    // Ends a transfer's record: done with its final count, or failed with its reason kept and the
    // prefix and the reason in `status`. Whether it succeeded.
    bool finishTransfer(const QUuid &transfer, const std::exception_ptr &failure, const QString &failurePrefix,
                        qint64 bytes, const std::shared_ptr<SSHConnection> &connection);
    // The connection to read the file `entry` through: none without a connection, nor (the status
    // says why after `failurePrefix`) for anything that is neither a regular file nor a link the
    // server may explain.
    std::shared_ptr<SSHConnection> readableConnection(const RemoteEntry &entry, const QString &failurePrefix);
    // Ends a write: the status says it was saved, that the user chose not to, or why not. Whether
    // it was.
    bool finishWrite(const QString &name, const RemoteWrite::Outcome &outcome,
                     const std::shared_ptr<SSHConnection> &connection);
    // Whether the listing shows the path as a link.
    bool listedAsLink(const RemotePath &path) const;

    // Runs a change on the server: a listing after success, the prefix and the error after failure.
    QCoro::Task<> change(QCoro::Task<> operation, QString failurePrefix);

    const QUuid m_id = QUuid::createUuid();
    const SSHHost m_host;
    RemotePath m_path;
    RemotePath m_home;
    QList<RemoteEntry> m_entries;
    bool m_connected = false;
    bool m_busy = false;
    QString m_status = QStringLiteral("verbinde…");
    QList<Transfer> m_transfers;
    ViewState m_viewState;
    QList<RemotePath> m_backStack;
    QList<RemotePath> m_forwardStack;
    std::shared_ptr<SSHConnection> m_connection;
    // Counts the listings started; only the newest one may show its result.
    quint64 m_listing = 0;
};

Q_DECLARE_METATYPE(FileSession::Transfer)

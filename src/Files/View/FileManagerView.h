#pragma once

#include "Files/FileSession.h"
#include "Files/View/FileListModel.h"
#include "Files/View/FileSheets.h"
#include "SSH/RemoteEntry.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class LocalPane;
class LocalPaneView;
class QAbstractButton;
class ElidedLabel;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QSplitter;
class QToolButton;
class QTreeView;
class SessionManager;
class StatusDot;

// The remote file manager of one file session: a toolbar, an editable path bar, the sortable list
// of the session's folder (optionally beside a local folder), a status bar, and sheets for the
// operations that need input. The view never starts or stops the session; everything it starts
// reports through the session's status text.
//
// Its keyboard shortcuts act only while the focus is inside it, so a terminal beside it keeps its
// Ctrl keys.
class FileManagerView final : public QWidget {
    Q_OBJECT

public:
    FileManagerView(std::shared_ptr<FileSession> session, SessionManager *sessions, QWidget *parent = nullptr);
    ~FileManagerView() override;

    FileSession *session() const { return m_session.get(); }
    FileListModel *model() const { return m_model; }
    LocalPane *localPane() const { return m_localPane; }

    // The entry the selection names, looked up in the session's whole listing (hidden ones too).
    std::optional<RemoteEntry> selectedEntry() const;
    const std::optional<QString> &selection() const { return m_selection; }
    void setSelection(const std::optional<QString> &name);
    bool showHidden() const;
    void setShowHidden(bool value);
    bool showLocalPane() const { return m_showLocalPane; }
    void setShowLocalPane(bool value);

    // ---- actions ----
    // A folder is entered, a file is offered for download.
    void handleOpen(const RemoteEntry &entry);
    void download(const RemoteEntry &entry);
    void downloadFolder(const RemoteEntry &entry);
    void uploadViaPanel();
    void preview(const RemoteEntry &entry);
    // Types the entry's remote path into a terminal of the same server, once the event that asked
    // for it has ended; the status says why not.
    void sendToClaude(const RemoteEntry &entry);
    // Deletes the entry; a folder only after the user agreed.
    void removeAsked(const RemoteEntry &entry);
    // Whether the upload of these local files may go ahead: the names of the listing they may
    // replace (none when none is listed), or nothing when the user did not answer "Ersetzen".
    std::optional<QStringList> replaceAllowed(const QStringList &localPaths);
    // The row's context menu, for the entry as it is now.
    QMenu *rowMenu(const RemoteEntry &entry, QWidget *parent);
    void openNewFolderSheet();
    void openRenameSheet(const RemoteEntry &entry);
    void openModeSheet(const RemoteEntry &entry);
    void openInfoSheet(const RemoteEntry &entry);
    void openEditorSheet(const RemoteEntry &entry);
    void openTransfersSheet();
    // Uploads the local files (in this order) as one upload.
    void uploadDropped(const QStringList &localPaths);
    // Fetches a file into a private folder of its own; the local path, or empty after a failure.
    // Runs the event loop until the download has ended.
    QString fetchNow(const RemoteEntry &entry);
    QCoro::Task<> syncLocalToRemote();
    QCoro::Task<> syncRemoteToLocal();

    // Where a download goes and which files an upload takes: a file dialog unless replaced.
    std::function<QString(const QString &proposedName)> askSavePath;
    std::function<QStringList()> askUploadFiles;

    // ---- parts, for the window's tests ----
    QAbstractButton *toolButton(const QString &name) const;
    QTreeView *list() const { return m_list; }
    QLineEdit *pathField() const { return m_pathField; }
    ElidedLabel *statusLabel() const { return m_statusLabel; }
    QLabel *emptyOverlay() const { return m_emptyOverlay; }
    QWidget *dropHighlight() const { return m_dropHighlight; }
    LocalPaneView *localPaneView() const { return m_localPaneView; }
    StatusDot *connectionDot() const { return m_statusDot; }
    FormSheet *formSheet() const { return m_formSheet; }
    InfoSheet *infoSheet() const { return m_infoSheet; }
    EditorSheet *editorSheet() const { return m_editorSheet; }
    TransfersSheet *transfersSheet() const { return m_transfersSheet; }
    void setDropTargeted(bool value);
    bool dropTargeted() const { return m_dropTargeted; }

    // The remote path handed to a terminal: the folder and the name with one "/" between them;
    // none when it holds a control character (C0, DEL or C1), which a terminal would act on.
    static std::optional<QString> terminalPath(const QString &folder, const QString &name);

protected:
    // Return opens the list's current entry and Delete deletes it.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static void noTerminalFor(FileSession *session);
    QWidget *buildToolbar();
    QWidget *buildPathBar();
    QWidget *buildStatusBar();
    void buildShortcuts();
    void syncToolbar();
    void syncStatus();
    void syncOverlay();
    void restoreSelection();
    std::optional<RemoteEntry> entryAt(const QModelIndex &index) const;
    template <typename Sheet> void present(Sheet *sheet, QPointer<Sheet> &slot);
    void run(QCoro::Task<> task);
    QCoro::Task<> uploadFromLocalPane(QString localPath);
    QCoro::Task<> fetchAndPreview(RemoteEntry entry);

    std::shared_ptr<FileSession> m_session;
    QPointer<SessionManager> m_sessions;
    FileListModel *m_model;
    LocalPane *m_localPane;
    std::optional<QString> m_selection;
    bool m_showLocalPane = false;
    bool m_dropTargeted = false;
    QString m_newFolderName;

    QTreeView *m_list = nullptr;
    QLineEdit *m_pathField = nullptr;
    QSplitter *m_content = nullptr;
    LocalPaneView *m_localPaneView = nullptr;
    QLabel *m_emptyOverlay = nullptr;
    QWidget *m_dropHighlight = nullptr;
    StatusDot *m_statusDot = nullptr;
    StatusDot *m_toolbarDot = nullptr;
    ElidedLabel *m_statusLabel = nullptr;
    QLabel *m_transferLabel = nullptr;
    QProgressBar *m_transferBar = nullptr;
    QLabel *m_transferPercent = nullptr;
    QProgressBar *m_busy = nullptr;
    QPointer<FormSheet> m_formSheet;
    QPointer<InfoSheet> m_infoSheet;
    QPointer<EditorSheet> m_editorSheet;
    QPointer<TransfersSheet> m_transfersSheet;
};

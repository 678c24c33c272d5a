#pragma once

#include "Hosts/SSHHost.h"
#include "Hosts/ServerStats.h"
#include "SSH/RemoteFile.h"
#include "Terminal/ClaudeApproval.h"
#include "Terminal/ConnectionFailure.h"
#include "Terminal/GitDiffService.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>

class FileSession;
class RemoteTextFile;
class TerminalSessionController;

// The state of a session's health dot, in this order.
enum class SessionHealth { connecting, connected, reconnecting, offline, closed, error };

// What a session view shows. Stored and restored as its raw text.
enum class SessionMode { terminal, files, split };

namespace SessionModes {
// In the order of the mode picker.
const QList<SessionMode> &allCases();
QString rawValue(SessionMode mode);
// Exactly "terminal", "files" or "split"; none for anything else (case matters).
std::optional<SessionMode> fromRawValue(const QString &raw);
} // namespace SessionModes

// One open SSH terminal session: its profile, its engine and everything the views show or switch
// for it. It has no behaviour of its own: the workspace writes the session state, the views the
// view state, both on the main thread. Every setter notifies only when the value changes.
//
// Destroying a tab disconnects nothing; the workspace disconnects both controllers before it lets
// a tab go.
class TerminalTab final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QUuid id READ id CONSTANT)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString status READ status WRITE setStatus NOTIFY statusChanged)
    Q_PROPERTY(bool connected READ connected WRITE setConnected NOTIFY connectedChanged)
    Q_PROPERTY(SessionMode mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(SessionHealth health READ health WRITE setHealth NOTIFY healthChanged)
    Q_PROPERTY(std::optional<ServerStats> stats READ stats WRITE setStats NOTIFY statsChanged)
    Q_PROPERTY(QString browserPath READ browserPath WRITE setBrowserPath NOTIFY browserPathChanged)
    Q_PROPERTY(QList<RemoteFile> browserFiles READ browserFiles WRITE setBrowserFiles NOTIFY browserFilesChanged)
    Q_PROPERTY(bool browserBusy READ browserBusy WRITE setBrowserBusy NOTIFY browserBusyChanged)
    Q_PROPERTY(bool searchVisible READ searchVisible WRITE setSearchVisible NOTIFY searchVisibleChanged)
    Q_PROPERTY(QString searchTerm READ searchTerm WRITE setSearchTerm NOTIFY searchTermChanged)
    Q_PROPERTY(QString splitStatus READ splitStatus WRITE setSplitStatus NOTIFY splitStatusChanged)
    Q_PROPERTY(bool awaitingApproval READ awaitingApproval WRITE setAwaitingApproval NOTIFY awaitingApprovalChanged)
    Q_PROPERTY(bool approvalAllowAlways READ approvalAllowAlways WRITE setApprovalAllowAlways NOTIFY
                   approvalAllowAlwaysChanged)
    Q_PROPERTY(std::optional<ClaudeApproval> approval READ approval WRITE setApproval NOTIFY approvalChanged)
    Q_PROPERTY(QStringList recentPaths READ recentPaths WRITE setRecentPaths NOTIFY recentPathsChanged)
    Q_PROPERTY(bool showDiff READ showDiff WRITE setShowDiff NOTIFY showDiffChanged)
    Q_PROPERTY(bool diffBusy READ diffBusy WRITE setDiffBusy NOTIFY diffBusyChanged)
    Q_PROPERTY(std::optional<GitDiffResult> diffResult READ diffResult WRITE setDiffResult NOTIFY diffResultChanged)
    Q_PROPERTY(bool showBridge READ showBridge WRITE setShowBridge NOTIFY showBridgeChanged)
    Q_PROPERTY(bool claudeDetected READ claudeDetected WRITE setClaudeDetected NOTIFY claudeDetectedChanged)
    Q_PROPERTY(bool showAIPanel READ showAIPanel WRITE setShowAIPanel NOTIFY showAIPanelChanged)
    Q_PROPERTY(bool aiBusy READ aiBusy WRITE setAiBusy NOTIFY aiBusyChanged)
    Q_PROPERTY(QString aiTitle READ aiTitle WRITE setAiTitle NOTIFY aiTitleChanged)
    Q_PROPERTY(QString aiResult READ aiResult WRITE setAiResult NOTIFY aiResultChanged)
    Q_PROPERTY(QString aiSuggestIntent READ aiSuggestIntent WRITE setAiSuggestIntent NOTIFY aiSuggestIntentChanged)
    Q_PROPERTY(bool showForwards READ showForwards WRITE setShowForwards NOTIFY showForwardsChanged)
    Q_PROPERTY(bool showEditor READ showEditor WRITE setShowEditor NOTIFY showEditorChanged)
    Q_PROPERTY(QString editFileName READ editFileName WRITE setEditFileName NOTIFY editFileNameChanged)
    Q_PROPERTY(QString editPath READ editPath WRITE setEditPath NOTIFY editPathChanged)
    Q_PROPERTY(QString editContent READ editContent WRITE setEditContent NOTIFY editContentChanged)
    Q_PROPERTY(bool editBusy READ editBusy WRITE setEditBusy NOTIFY editBusyChanged)

public:
    // Keeps a copy of the profile and the controller; connects nothing and wires nothing.
    TerminalTab(const SSHHost &host, std::shared_ptr<TerminalSessionController> controller, QObject *parent = nullptr);
    ~TerminalTab() override;

    const QUuid &id() const { return m_id; }
    // The profile as it was when the tab opened; later edits of the saved profile do not reach it.
    const SSHHost &host() const { return m_host; }
    TerminalSessionController *controller() const { return m_controller.get(); }
    const std::shared_ptr<TerminalSessionController> &sharedController() const { return m_controller; }

    const QString &title() const { return m_title; }
    void setTitle(const QString &value);
    const QString &status() const { return m_status; }
    void setStatus(const QString &value);
    bool connected() const { return m_connected; }
    void setConnected(bool value);
    SessionMode mode() const { return m_mode; }
    void setMode(SessionMode value);
    SessionHealth health() const { return m_health; }
    void setHealth(SessionHealth value);
    const std::optional<ServerStats> &stats() const { return m_stats; }
    void setStats(const std::optional<ServerStats> &value);
    // Why the session's last attempt ended without a retry; none while it connects, is connected
    // or retries by itself. The session view shows it above the terminal.
    const std::optional<ConnectionFailure> &failure() const { return m_failure; }
    void setFailure(const std::optional<ConnectionFailure> &value);

    const QString &browserPath() const { return m_browserPath; }
    void setBrowserPath(const QString &value);
    const QList<RemoteFile> &browserFiles() const { return m_browserFiles; }
    void setBrowserFiles(const QList<RemoteFile> &value);
    bool browserBusy() const { return m_browserBusy; }
    void setBrowserBusy(bool value);

    // The file manager session of files mode, borrowing this tab's connection. Every assignment
    // notifies, as views may hold on to the session object itself.
    const std::shared_ptr<FileSession> &fileSession() const { return m_fileSession; }
    void setFileSession(std::shared_ptr<FileSession> value);
    // The file session let go of at the last reconnect, which the next one takes up again.
    const std::shared_ptr<FileSession> &restingFileSession() const { return m_restingFileSession; }
    void setRestingFileSession(std::shared_ptr<FileSession> value) { m_restingFileSession = std::move(value); }

    bool searchVisible() const { return m_searchVisible; }
    void setSearchVisible(bool value);
    const QString &searchTerm() const { return m_searchTerm; }
    void setSearchTerm(const QString &value);

    // The second, independent session of split mode; compared by identity.
    TerminalSessionController *splitController() const { return m_splitController.get(); }
    const std::shared_ptr<TerminalSessionController> &sharedSplitController() const { return m_splitController; }
    void setSplitController(std::shared_ptr<TerminalSessionController> value);
    const QString &splitStatus() const { return m_splitStatus; }
    void setSplitStatus(const QString &value);

    bool awaitingApproval() const { return m_awaitingApproval; }
    void setAwaitingApproval(bool value);
    bool approvalAllowAlways() const { return m_approvalAllowAlways; }
    void setApprovalAllowAlways(bool value);
    const std::optional<ClaudeApproval> &approval() const { return m_approval; }
    void setApproval(const std::optional<ClaudeApproval> &value);
    const QStringList &recentPaths() const { return m_recentPaths; }
    void setRecentPaths(const QStringList &value);

    bool showDiff() const { return m_showDiff; }
    void setShowDiff(bool value);
    bool diffBusy() const { return m_diffBusy; }
    void setDiffBusy(bool value);
    // The last git diff of the session, written only by the diff sheet's load and never reset, so
    // that it survives closing and reopening the sheet.
    const std::optional<GitDiffResult> &diffResult() const { return m_diffResult; }
    void setDiffResult(const std::optional<GitDiffResult> &value);
    bool showBridge() const { return m_showBridge; }
    void setShowBridge(bool value);
    bool claudeDetected() const { return m_claudeDetected; }
    void setClaudeDetected(bool value);

    bool showAIPanel() const { return m_showAIPanel; }
    void setShowAIPanel(bool value);
    bool aiBusy() const { return m_aiBusy; }
    void setAiBusy(bool value);
    const QString &aiTitle() const { return m_aiTitle; }
    void setAiTitle(const QString &value);
    const QString &aiResult() const { return m_aiResult; }
    void setAiResult(const QString &value);
    const QString &aiSuggestIntent() const { return m_aiSuggestIntent; }
    void setAiSuggestIntent(const QString &value);
    bool showForwards() const { return m_showForwards; }
    void setShowForwards(bool value);

    bool showEditor() const { return m_showEditor; }
    void setShowEditor(bool value);
    const QString &editFileName() const { return m_editFileName; }
    void setEditFileName(const QString &value);
    const QString &editPath() const { return m_editPath; }
    void setEditPath(const QString &value);
    const QString &editContent() const { return m_editContent; }
    void setEditContent(const QString &value);
    bool editBusy() const { return m_editBusy; }
    void setEditBusy(bool value);
    // The file the editor's text was loaded from, with its state at the load; none until a load
    // succeeded. A save writes back over it (the workspace's `saveEdit`).
    const std::shared_ptr<const RemoteTextFile> &editFile() const { return m_editFile; }
    void setEditFile(std::shared_ptr<const RemoteTextFile> value) { m_editFile = std::move(value); }

signals:
    void titleChanged();
    void statusChanged();
    void connectedChanged();
    void modeChanged();
    void healthChanged();
    void statsChanged();
    void failureChanged();
    void browserPathChanged();
    void browserFilesChanged();
    void browserBusyChanged();
    void fileSessionChanged();
    void searchVisibleChanged();
    void searchTermChanged();
    void splitControllerChanged();
    void splitStatusChanged();
    void awaitingApprovalChanged();
    void approvalAllowAlwaysChanged();
    void approvalChanged();
    void recentPathsChanged();
    void showDiffChanged();
    void diffBusyChanged();
    void diffResultChanged();
    void showBridgeChanged();
    void claudeDetectedChanged();
    void showAIPanelChanged();
    void aiBusyChanged();
    void aiTitleChanged();
    void aiResultChanged();
    void aiSuggestIntentChanged();
    void showForwardsChanged();
    void showEditorChanged();
    void editFileNameChanged();
    void editPathChanged();
    void editContentChanged();
    void editBusyChanged();

private:
    const QUuid m_id = QUuid::createUuid();
    const SSHHost m_host;
    const std::shared_ptr<TerminalSessionController> m_controller;

    QString m_title;
    QString m_status = QStringLiteral("verbinde…");
    bool m_connected = false;
    SessionMode m_mode = SessionMode::terminal;
    SessionHealth m_health = SessionHealth::connecting;
    std::optional<ServerStats> m_stats;
    std::optional<ConnectionFailure> m_failure;
    QString m_browserPath;
    QList<RemoteFile> m_browserFiles;
    bool m_browserBusy = false;
    std::shared_ptr<FileSession> m_fileSession;
    std::shared_ptr<FileSession> m_restingFileSession;
    bool m_searchVisible = false;
    QString m_searchTerm;
    std::shared_ptr<TerminalSessionController> m_splitController;
    QString m_splitStatus;
    bool m_awaitingApproval = false;
    bool m_approvalAllowAlways = false;
    std::optional<ClaudeApproval> m_approval;
    QStringList m_recentPaths;
    bool m_showDiff = false;
    bool m_diffBusy = false;
    std::optional<GitDiffResult> m_diffResult;
    bool m_showBridge = false;
    bool m_claudeDetected = false;
    bool m_showAIPanel = false;
    bool m_aiBusy = false;
    QString m_aiTitle;
    QString m_aiResult;
    QString m_aiSuggestIntent;
    bool m_showForwards = false;
    bool m_showEditor = false;
    QString m_editFileName;
    QString m_editPath;
    QString m_editContent;
    bool m_editBusy = false;
    std::shared_ptr<const RemoteTextFile> m_editFile;
};

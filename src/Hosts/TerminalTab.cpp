/*
 * Implements the observable state of one session, plus the text form of its view mode. Nearly all
 * setters take the same path: assign() compares and stores, and the matching signal goes out only
 * after a real change, so a slot that reads the getter already sees the new value. The two setters
 * for shared session objects work on pointers instead and handle repeats in their own ways. Fields
 * are independent, so a caller that changes several of them causes several signals, and slots can
 * see the states in between.
 */
#include "Hosts/TerminalTab.h"

namespace {

// Stores the value and tells whether it differed, so that an equal assignment notifies nobody.
template <typename T> bool assign(T &field, const T &value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

} // namespace

namespace SessionModes {

const QList<SessionMode> &allCases()
{
    // fromRawValue searches this list, so a mode left out here could be written but not read back.
    static const QList<SessionMode> cases{SessionMode::terminal, SessionMode::files, SessionMode::split};
    return cases;
}

QString rawValue(SessionMode mode)
{
    switch (mode) {
    case SessionMode::terminal:
        return QStringLiteral("terminal");
    case SessionMode::files:
        return QStringLiteral("files");
    case SessionMode::split:
        return QStringLiteral("split");
    }
    // Reached only by a value outside the enumerators. Without a default label, compilers can warn
    // when a new mode has no case above.
    return {};
}

std::optional<SessionMode> fromRawValue(const QString &raw)
{
    // Searching through rawValue keeps both directions in step: "files" fails against terminal and
    // matches the second entry, while "Files" matches none.
    for (const SessionMode mode : allCases()) {
        if (rawValue(mode) == raw)
            return mode;
    }
    return std::nullopt;
}

} // namespace SessionModes

// The title merely starts as the host's display name; setTitle later leaves the stored host as it
// was.
TerminalTab::TerminalTab(const SSHHost &host, std::shared_ptr<TerminalSessionController> controller, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_controller(std::move(controller))
    , m_title(host.displayName())
{}

// Gives up only this tab's shares of the controllers and file sessions; an object shared elsewhere
// lives on.
TerminalTab::~TerminalTab() = default;

void TerminalTab::setFileSession(std::shared_ptr<FileSession> value)
{
    // A former session held only by this tab is destroyed by this assignment, before the signal
    // goes out.
    m_fileSession = std::move(value);
    emit fileSessionChanged();
}

void TerminalTab::setSplitController(std::shared_ptr<TerminalSessionController> value)
{
    // Compares pointers, not contents. After a real change the former controller may already be
    // gone when the signal arrives, so slots must not use a raw pointer kept from
    // splitController().
    if (m_splitController == value)
        return;
    m_splitController = std::move(value);
    emit splitControllerChanged();
}

void TerminalTab::setTitle(const QString &value)
{
    if (assign(m_title, value))
        emit titleChanged();
}

void TerminalTab::setStatus(const QString &value)
{
    if (assign(m_status, value))
        emit statusChanged();
}

void TerminalTab::setConnected(bool value)
{
    if (assign(m_connected, value))
        emit connectedChanged();
}

void TerminalTab::setMode(SessionMode value)
{
    if (assign(m_mode, value))
        emit modeChanged();
}

// A new tab already starts as connecting, so setting that value first emits nothing.
void TerminalTab::setHealth(SessionHealth value)
{
    if (assign(m_health, value))
        emit healthChanged();
}

// Two empty optionals are equal, so clearing the stats twice notifies once; empty against filled
// always counts as a change.
void TerminalTab::setStats(const std::optional<ServerStats> &value)
{
    if (assign(m_stats, value))
        emit statsChanged();
}

void TerminalTab::setFailure(const std::optional<ConnectionFailure> &value)
{
    if (assign(m_failure, value))
        emit failureChanged();
}

void TerminalTab::setBrowserPath(const QString &value)
{
    if (assign(m_browserPath, value))
        emit browserPathChanged();
}

// Lists are compared entry by entry in order, so the same files in another order count as a
// change.
void TerminalTab::setBrowserFiles(const QList<RemoteFile> &value)
{
    if (assign(m_browserFiles, value))
        emit browserFilesChanged();
}

void TerminalTab::setBrowserBusy(bool value)
{
    if (assign(m_browserBusy, value))
        emit browserBusyChanged();
}

void TerminalTab::setSearchVisible(bool value)
{
    if (assign(m_searchVisible, value))
        emit searchVisibleChanged();
}

void TerminalTab::setSearchTerm(const QString &value)
{
    if (assign(m_searchTerm, value))
        emit searchTermChanged();
}

void TerminalTab::setSplitStatus(const QString &value)
{
    if (assign(m_splitStatus, value))
        emit splitStatusChanged();
}

void TerminalTab::setAwaitingApproval(bool value)
{
    if (assign(m_awaitingApproval, value))
        emit awaitingApprovalChanged();
}

void TerminalTab::setApprovalAllowAlways(bool value)
{
    if (assign(m_approvalAllowAlways, value))
        emit approvalAllowAlwaysChanged();
}

// Does not touch the awaitingApproval flag, nor does that setter touch this value.
void TerminalTab::setApproval(const std::optional<ClaudeApproval> &value)
{
    if (assign(m_approval, value))
        emit approvalChanged();
}

void TerminalTab::setRecentPaths(const QStringList &value)
{
    if (assign(m_recentPaths, value))
        emit recentPathsChanged();
}

void TerminalTab::setShowDiff(bool value)
{
    if (assign(m_showDiff, value))
        emit showDiffChanged();
}

void TerminalTab::setDiffBusy(bool value)
{
    if (assign(m_diffBusy, value))
        emit diffBusyChanged();
}

void TerminalTab::setDiffResult(const std::optional<GitDiffResult> &value)
{
    if (assign(m_diffResult, value))
        emit diffResultChanged();
}

void TerminalTab::setShowBridge(bool value)
{
    if (assign(m_showBridge, value))
        emit showBridgeChanged();
}

void TerminalTab::setClaudeDetected(bool value)
{
    if (assign(m_claudeDetected, value))
        emit claudeDetectedChanged();
}

// The flag is stored before the signal goes out. AIPanel::reject relies on this: its second call,
// made from within the signal, must find the flag already false.
void TerminalTab::setShowAIPanel(bool value)
{
    if (assign(m_showAIPanel, value))
        emit showAIPanelChanged();
}

// AIPanel refreshes on this signal as well as on title and result. Turning busy off while the
// result is still empty therefore shows a dash there until the result arrives.
void TerminalTab::setAiBusy(bool value)
{
    if (assign(m_aiBusy, value))
        emit aiBusyChanged();
}

void TerminalTab::setAiTitle(const QString &value)
{
    if (assign(m_aiTitle, value))
        emit aiTitleChanged();
}

void TerminalTab::setAiResult(const QString &value)
{
    if (assign(m_aiResult, value))
        emit aiResultChanged();
}

void TerminalTab::setAiSuggestIntent(const QString &value)
{
    if (assign(m_aiSuggestIntent, value))
        emit aiSuggestIntentChanged();
}

void TerminalTab::setShowForwards(bool value)
{
    if (assign(m_showForwards, value))
        emit showForwardsChanged();
}

void TerminalTab::setShowEditor(bool value)
{
    if (assign(m_showEditor, value))
        emit showEditorChanged();
}

void TerminalTab::setEditFileName(const QString &value)
{
    if (assign(m_editFileName, value))
        emit editFileNameChanged();
}

void TerminalTab::setEditPath(const QString &value)
{
    if (assign(m_editPath, value))
        emit editPathChanged();
}

// Compares the full text, so a view that writes back the text it has just received starts no
// endless round of signals.
void TerminalTab::setEditContent(const QString &value)
{
    if (assign(m_editContent, value))
        emit editContentChanged();
}

void TerminalTab::setEditBusy(bool value)
{
    if (assign(m_editBusy, value))
        emit editBusyChanged();
}

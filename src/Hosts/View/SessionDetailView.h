#pragma once

#include "Files/View/FilesPane.h"
#include "Hosts/TerminalTab.h"
#include "Hosts/View/AIPanel.h"
#include "Hosts/View/ApprovalCard.h"
#include "Hosts/View/ClaudeBridgeSheet.h"
#include "Hosts/View/ConnectionFailureBar.h"
#include "Hosts/View/ForwardsSheet.h"
#include "Hosts/View/GitDiffSheet.h"
#include "Hosts/View/SearchBar.h"
#include "Terminal/View/TerminalView.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QSplitter;
class QStackedWidget;
class QVBoxLayout;
class QuorvaneShell;
class SessionManager;

// The detail area's content for one remote session: the find bar while the tab asks for it, the
// card of Claude Code's pending permission request while the tab holds one, why its connection
// failed while that waits for the user, then its terminal, in
// files mode the file manager, or in split mode its terminal beside the second session's. A change
// of the tab's mode opens or closes the second session and loads the file listing; the mode the
// tab has when the view is built triggers nothing. The terminal views belong to their sessions and are handed back when the
// view goes.
//
// The tab's sheet flags decide which sheets are up: a raised flag presents a fresh sheet, closing
// the sheet lowers the flag. A sheet goes with the view; its flag stays, so the tab's next view
// presents it again.
class SessionDetailView : public QWidget {
    Q_OBJECT

public:
    SessionDetailView(QuorvaneShell *shell, SessionManager *sessions, std::shared_ptr<TerminalTab> tab,
                      QWidget *parent = nullptr);
    ~SessionDetailView() override;

    const std::shared_ptr<TerminalTab> &tab() const { return m_tab; }
    TerminalView *mainTerminal() const { return m_main; }
    // The right pane of split mode; none outside it or before the second session exists.
    TerminalView *splitTerminal() const { return m_split; }
    // The find bar, while the tab's `searchVisible` holds.
    SearchBar *searchBar() const { return m_searchBar; }
    AIPanel *aiPanel() const { return m_aiPanel; }
    ForwardsSheet *forwardsSheet() const { return m_forwardsSheet; }
    // The card of the tab's pending approval; none while nothing waits.
    ApprovalCard *approvalCard() const { return m_approvalCard; }
    GitDiffSheet *diffSheet() const { return m_diffSheet; }
    ClaudeBridgeSheet *bridgeSheet() const { return m_bridgeSheet; }
    // The file manager's pane of files mode; none in the other modes.
    FilesPane *filesPane() const { return m_filesPane; }
    // Why the session's connection failed; none while it connects, is connected or retries.
    ConnectionFailureBar *failureBar() const { return m_failureBar; }

    // "Profil bearbeiten" of the failure bar: the owner opens the editor for the profile.
    std::function<void(const SSHHost &)> onEditProfile;

    void handleModeChange(SessionMode mode);

private:
    void showContent();
    void showSearchBar();
    void showApprovalCard();
    void showFailure();
    void presentSheets();
    void lend(QPointer<TerminalView> &slot, TerminalSessionController *controller, int index);
    static void handBack(QPointer<TerminalView> &slot);

    QuorvaneShell *m_shell;
    QPointer<SessionManager> m_sessions;
    std::shared_ptr<TerminalTab> m_tab;
    QVBoxLayout *m_column;
    QSplitter *m_splitter;
    // The terminals' splitter, or the files pane in files mode.
    QStackedWidget *m_pages;
    QPointer<QWidget> m_findRow;
    QPointer<SearchBar> m_searchBar;
    QPointer<AIPanel> m_aiPanel;
    QPointer<ForwardsSheet> m_forwardsSheet;
    QPointer<GitDiffSheet> m_diffSheet;
    QPointer<ClaudeBridgeSheet> m_bridgeSheet;
    QPointer<QWidget> m_approvalRow;
    QPointer<ApprovalCard> m_approvalCard;
    QWidget *m_content;
    QPointer<ConnectionFailureBar> m_failureBar;
    // The scrolling place of the bar in the column, above the terminal.
    QPointer<QWidget> m_failureArea;
    QPointer<TerminalView> m_main;
    QPointer<TerminalView> m_split;
    QPointer<FilesPane> m_filesPane;
};

#pragma once

#include "Hosts/TerminalTab.h"
#include "Terminal/View/TerminalView.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QSplitter;
class QuorvaneShell;
class SessionManager;

// The detail area's content for one remote session: its terminal, or in split mode its terminal
// beside the second session's. A change of the tab's mode opens or closes the second session and
// loads the file listing; the mode the tab has when the view is built triggers nothing. The
// terminal views belong to their sessions and are handed back when the view goes.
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

    void handleModeChange(SessionMode mode);

private:
    void showContent();
    void lend(QPointer<TerminalView> &slot, TerminalSessionController *controller, int index);
    static void handBack(QPointer<TerminalView> &slot);

    QuorvaneShell *m_shell;
    QPointer<SessionManager> m_sessions;
    std::shared_ptr<TerminalTab> m_tab;
    QSplitter *m_splitter;
    QPointer<TerminalView> m_main;
    QPointer<TerminalView> m_split;
};

#pragma once

#include "Terminal/ClaudeApproval.h"

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AppState;
class HubRow;
class QVBoxLayout;
class SessionManager;
class TerminalTab;
struct SSHHost;

// The popover's way into the terminal side: the main window, a local terminal and remote support;
// the Claude Code prompts waiting in open tabs, answered in place; one row per saved server with
// its session's state; the open local terminals; the palette and the profiles. It keeps no state:
// it is rebuilt from the workspace and the coordinator whenever something it shows changes. Controls
// that go on to a window close the popover (DictationController::dismissPopoverRequested); answering a prompt
// and closing a session leave it open.
class SessionHubView : public QWidget {
    Q_OBJECT
public:
    // From six saved servers on, their rows scroll in an area at most this high.
    static constexpr int scrollingProfileCount = 6;
    static constexpr int profileAreaMaxHeight = 282;

    SessionHubView(AppState *appState, SessionManager *sessions, QWidget *parent = nullptr);

    // "Alle Sitzungen, Profile & Dateien", "1 aktive Sitzung", "n aktive Sitzungen"; when fewer
    // than all are connected (`connected` ≥ 0), "n Sitzungen, k verbunden" or "…, keine verbunden".
    static QString sessionCountText(qsizetype count, qsizetype connected = -1);
    // The symbol of a waiting prompt's action; "questionmark.circle" when the prompt is unknown.
    static QString approvalSymbol(const std::optional<ClaudeApproval> &approval);
    // What a row shows as a profile's key: the application chord and the key in upper case; empty
    // without one.
    static QString shortcutText(const std::optional<QString> &shortcut);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void scheduleRebuild();
    void rebuild();
    void watchTabs();
    void dismiss();

    HubRow *launchRow(const QString &symbol, const QString &title, const QString &subtitle, const QString &trailing,
                      bool prominent, std::function<void(SessionManager &)> action);
    QWidget *sectionLabel(const QString &text);
    QWidget *approvalCard(const std::shared_ptr<TerminalTab> &tab);
    HubRow *profileRow(const SSHHost &host);
    QWidget *footerLinks();

    QPointer<AppState> m_appState;
    QPointer<SessionManager> m_sessions;
    QVBoxLayout *m_outer;
    QWidget *m_content = nullptr;
    QList<QMetaObject::Connection> m_tabConnections;
    bool m_rebuildPending = false;
    bool m_stale = false;
};

#pragma once

#include "App/SessionManager.h"
#include "Hosts/SSHHost.h"
#include "Hosts/ServerStats.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <optional>

class HostStore;
class QuorvaneShell;

// What the sidebar lists, row by row: the heading "Profile", the saved profiles (or the note
// "Noch keine Profile"), then, while sessions are open, the heading "Sitzungen" and one row per
// open session. It holds only the short list of open sessions; the profiles are read from the
// store, each row's connection state and vitals from the tabs, when a row is drawn. Every change
// reaches the view as the rows it touches: a profile added, removed or edited, a tab's vitals, the
// selected session.
class SidebarViewModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum class Kind { heading, note, profile, session };
    enum Role {
        KindRole = Qt::UserRole + 1, // Kind, as an int
        // Profile rows.
        HostRole,       // SSHHost
        ConnectedRole,  // bool: an open tab of the profile is connected
        StatsRole,      // ServerStats of the first connected tab of the profile; none without
        SecondLineRole, // the second line as plain text: the vitals while shown, else user@host
        // Session rows.
        SessionIdRole, // QUuid
        SymbolRole,    // the session's symbol name
        HealthRole,    // SessionHealth, as an int
        SelectedRole,  // bool: the selected session
    };

    SidebarViewModel(QuorvaneShell *shell, SessionManager *sessions, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    Kind kind(int row) const;
    // The profile of a profile row; none for other rows.
    std::optional<SSHHost> host(int row) const;
    // The session of a session row; none for other rows.
    std::optional<SessionManager::ActiveSession> session(int row) const;
    // The row of the profile with that id, of the session with that id; -1 when there is none.
    int profileRow(const QUuid &hostId) const;
    int sessionRow(const QUuid &sessionId) const;

    // Whether a profile row shows the vitals rather than user@host.
    static bool showsVitals(bool connected, const std::optional<ServerStats> &stats);

private:
    // Rows before the first profile, and the rows the profiles take (one for the note when none).
    static constexpr int profileBase = 1;
    int profileRows() const;
    int sessionBase() const;
    const QList<SSHHost> &hosts() const;
    struct HostState {
        bool connected = false;
        std::optional<ServerStats> stats;
    };
    HostState state(const SSHHost &host) const;

    void profilesAboutToBeInserted(int first, int last);
    void profilesInserted();
    void profilesAboutToBeRemoved(int first, int last);
    void profilesRemoved();
    void watchTabs();
    void profileStateChanged(const QUuid &hostId);
    void refreshSessions();
    void refreshSelection();

    QPointer<QuorvaneShell> m_shell;
    QPointer<SessionManager> m_sessions;
    HostStore *m_store = nullptr;
    // The store's size as the rows reported so far show it: between a store's "about to" and its
    // pair the two differ.
    int m_hostCount = 0;
    // The rows of the store's change under way.
    int m_pending = 0;
    // "Noch keine Profile" stands where the profiles would.
    bool m_noteShown = false;
    QList<SessionManager::ActiveSession> m_activeSessions;
    std::optional<QUuid> m_selected;
    // Owns the connections to the tabs' vitals and connection states.
    QPointer<QObject> m_tabWatch;
    // The profiles of the tabs watched.
    QSet<QUuid> m_watchedHosts;
};

#pragma once

#include "App/SessionManager.h"
#include "Hosts/SSHHost.h"
#include "Hosts/ServerStats.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class ElidedLabel;
class HealthDot;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class QuorvaneShell;

// One saved profile in the sidebar, with its connection state and, while connected, the vitals.
class ProfileRow : public QWidget {
    Q_OBJECT

public:
    ProfileRow(const SSHHost &host, bool connected, const std::optional<ServerStats> &stats, QWidget *parent = nullptr);

    // Shows the profile's state now; the row itself, and a context menu open on it, stay.
    void setState(const SSHHost &host, bool connected, const std::optional<ServerStats> &stats);

    const SSHHost &host() const { return m_host; }
    bool connected() const { return m_connected; }
    const std::optional<ServerStats> &stats() const { return m_stats; }
    QString secondLine() const;
    QColor iconColour() const { return m_iconColour; }

    std::function<void()> onTap;
    std::function<void(QContextMenuEvent *)> onContextMenu;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    SSHHost m_host;
    bool m_connected;
    std::optional<ServerStats> m_stats;
    QColor m_iconColour;
    QLabel *m_icon;
    ElidedLabel *m_name;
    // The second line: user@host, or the vitals while connected.
    ElidedLabel *m_address;
    QLabel *m_vitals;
    // What the second line says, as plain text.
    QString m_secondText;
};

// One open session in the sidebar.
class SessionRow : public QWidget {
    Q_OBJECT

public:
    SessionRow(const SessionManager::ActiveSession &session, bool selected, QWidget *parent = nullptr);

    // Shows the session's state now; the row itself, and a context menu open on it, stay.
    void setState(const SessionManager::ActiveSession &session, bool selected);

    const SessionManager::ActiveSession &session() const { return m_session; }
    bool selected() const { return m_selected; }
    HealthDot *dot() const { return m_dot; }

    std::function<void()> onTap;
    std::function<void(QContextMenuEvent *)> onContextMenu;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    SessionManager::ActiveSession m_session;
    bool m_selected;
    HealthDot *m_dot;
    QLabel *m_symbol;
    ElidedLabel *m_title;
};

// The left column of the main window: the saved profiles, then the open sessions. It keeps nothing
// of its own and follows the workspace and the coordinator at every change they report, updating
// the rows it already shows (the vitals change every few seconds, and a context menu open on a row
// must not close with it).
class SidebarView : public QWidget {
    Q_OBJECT

public:
    static constexpr int columnWidth = 248;

    SidebarView(QuorvaneShell *shell, SessionManager *sessions, std::function<void(const SSHHost &)> editHost,
                QWidget *parent = nullptr);

    // The rows shown now, top to bottom.
    QList<ProfileRow *> profileRows() const { return m_profileRows; }
    QList<SessionRow *> sessionRows() const { return m_sessionRows; }
    // The section headers and notes shown now, top to bottom.
    QStringList headings() const;

    // The context menus, built as they open; tests trigger their entries directly.
    QMenu *profileMenu(const SSHHost &host, QWidget *parent);
    QMenu *sessionMenu(const QUuid &id, QWidget *parent);

private:
    void scheduleRebuild();
    void rebuild();
    ProfileRow *newProfileRow(const SSHHost &host, bool connected, const std::optional<ServerStats> &stats);
    SessionRow *newSessionRow(const SessionManager::ActiveSession &session, bool selected);

    QuorvaneShell *m_shell;
    QPointer<SessionManager> m_sessions;
    std::function<void(const SSHHost &)> m_editHost;
    QScrollArea *m_scroll;
    QWidget *m_content;
    QList<ProfileRow *> m_profileRows;
    QList<SessionRow *> m_sessionRows;
    // Owns the connections to the tabs of the last build.
    QPointer<QObject> m_tabWatch;
};

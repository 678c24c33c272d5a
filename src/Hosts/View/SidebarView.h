#pragma once

#include "App/SessionManager.h"
#include "Hosts/SSHHost.h"
#include "Hosts/ServerStats.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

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
    QLabel *m_second;
};

// One open session in the sidebar.
class SessionRow : public QWidget {
    Q_OBJECT

public:
    SessionRow(const SessionManager::ActiveSession &session, bool selected, QWidget *parent = nullptr);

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
};

// The left column of the main window: the saved profiles, then the open sessions. It keeps nothing
// of its own and is rebuilt from the workspace and the coordinator at every change they report.
class SidebarView : public QWidget {
    Q_OBJECT

public:
    static constexpr int columnWidth = 248;

    SidebarView(QuorvaneShell *shell, SessionManager *sessions, std::function<void(const SSHHost &)> editHost,
                QWidget *parent = nullptr);

    QList<ProfileRow *> profileRows() const;
    QList<SessionRow *> sessionRows() const;
    // The section headers and notes shown now, top to bottom.
    QStringList headings() const;

    // The context menus, built as they open; tests trigger their entries directly.
    QMenu *profileMenu(const SSHHost &host, QWidget *parent);
    QMenu *sessionMenu(const QUuid &id, QWidget *parent);

private:
    void scheduleRebuild();
    void rebuild();

    QuorvaneShell *m_shell;
    QPointer<SessionManager> m_sessions;
    std::function<void(const SSHHost &)> m_editHost;
    QScrollArea *m_scroll;
    QPointer<QWidget> m_content;
    // Owns the connections to the tabs of the last build.
    QPointer<QObject> m_tabWatch;
};

#pragma once

#include "Hosts/SSHHost.h"

#include <QScrollArea>
#include <QUuid>

class QGridLayout;
class QuorvaneShell;
class SessionManager;

// Every saved profile as a card: whether a session to it is connected, the latest vitals, each open
// session with its health, Claude Code activity and waiting approval (answerable here), and buttons
// to connect or to show a session in the main window. Live: rebuilt, one turn of the event loop
// after any change of the profiles, the tabs or what the cards show.
class FleetView : public QScrollArea {
    Q_OBJECT

public:
    static constexpr int minimumColumnWidth = 270;
    static constexpr int spacing = 14;

    FleetView(QuorvaneShell *shell, SessionManager *sessions, QWidget *parent = nullptr);
    ~FleetView() override;

    // The card of a profile, named "card-<upper-case id>"; none when the profile has none.
    QWidget *card(const QUuid &hostID) const;
    int columnCount() const { return m_columns; }
    // Builds the cards now rather than on the next turn.
    void rebuild();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void schedule();
    void watchTabs();
    QWidget *makeCard(const SSHHost &host);
    int columnsFor(int width) const;

    QuorvaneShell *m_shell;
    SessionManager *m_sessions;
    QWidget *m_content;
    QGridLayout *m_grid;
    int m_columns = 1;
    bool m_scheduled = false;
};

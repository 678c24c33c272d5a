#pragma once

#include <QWidget>

#include <functional>

class QPushButton;
class QuorvaneShell;
class SessionManager;

// What the detail area shows when no session is selected: the program's name and claim, and either
// the first steps with "Erstes Profil anlegen" (no profile yet) or "Lokales Terminal öffnen".
class EmptyStateView : public QWidget {
    Q_OBJECT

public:
    EmptyStateView(QuorvaneShell *shell, SessionManager *sessions, std::function<void()> newHost,
                   QWidget *parent = nullptr);

    QWidget *stepsPanel() const { return m_steps; }
    QPushButton *firstProfileButton() const { return m_firstProfile; }
    QPushButton *localTerminalButton() const { return m_localTerminal; }

private:
    void refresh();

    QuorvaneShell *m_shell;
    QWidget *m_steps;
    QPushButton *m_firstProfile;
    QPushButton *m_localTerminal;
};

#pragma once

#include "Hosts/TerminalTab.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QuorvaneShell;
class SessionManager;

// The controls of the selected remote session in the main window's top bar.
class SessionToolbar : public QWidget {
    Q_OBJECT

public:
    SessionToolbar(QuorvaneShell *shell, SessionManager *sessions, std::shared_ptr<TerminalTab> tab,
                   QWidget *parent = nullptr);

    const std::shared_ptr<TerminalTab> &tab() const { return m_tab; }

private:
    QuorvaneShell *m_shell;
    QPointer<SessionManager> m_sessions;
    std::shared_ptr<TerminalTab> m_tab;
};

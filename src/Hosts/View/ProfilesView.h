#pragma once

#include "Hosts/SSHHost.h"
#include "Hosts/View/HostEditorView.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QStackedWidget;
class QVBoxLayout;
class QuorvaneShell;
class TerminalTab;

// Every saved connection profile, with its actions: connect, files, edit, delete, host-key reset,
// import from ~/.ssh/config and new profile. The view keeps no data of its own beyond the profile
// handed to the editor sheet; sessions are opened through `openSSHSession`, the coordinator's.
class ProfilesView : public QWidget {
    Q_OBJECT

public:
    // `openSSHSession` returns the opened or selected tab, or none when it could not be started.
    ProfilesView(QuorvaneShell *shell, std::function<std::shared_ptr<TerminalTab>(const SSHHost &)> openSSHSession,
                 QWidget *parent = nullptr);

    // The row actions.
    void connectTerminal(const SSHHost &host);
    void openFiles(const SSHHost &host);
    void edit(const SSHHost &host);
    void remove(const SSHHost &host);
    void resetHostKey(const SSHHost &host);
    // The header's actions.
    void importSSHConfig();
    void newProfile();

    // The row's context menu as it stands now (the pin is read when the menu is built).
    QMenu *contextMenu(const SSHHost &host, QWidget *parent);
    // The open editor sheet, or none.
    HostEditorView *editor() const { return m_editor; }
    bool showsEmptyState() const;

private:
    void rebuild();
    void showEditor();
    QWidget *makeRow(const SSHHost &host);

    QPointer<QuorvaneShell> m_shell;
    std::function<std::shared_ptr<TerminalTab>(const SSHHost &)> m_openSSHSession;
    std::optional<SSHHost> m_editingHost;
    QPointer<HostEditorView> m_editor;
    QStackedWidget *m_body = nullptr;
    QVBoxLayout *m_rows = nullptr;
};

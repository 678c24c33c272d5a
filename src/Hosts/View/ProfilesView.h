#pragma once

#include "Hosts/SSHHost.h"
#include "Hosts/View/HostEditorView.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

class HostListModel;
class QListView;
class QMenu;
class QStackedWidget;
class QuorvaneShell;
class TerminalTab;

// Every saved connection profile, with its actions: connect, files, edit, delete, host-key reset,
// import from ~/.ssh/config and new profile. The view keeps no data of its own beyond the profile
// handed to the editor sheet; sessions are opened through `openSSHSession`, the coordinator's.
// The list is an item view on the store's rows: a row is drawn when it is on screen, and a change
// of one profile redraws that row alone, however many profiles there are.
class ProfilesView : public QWidget {
    Q_OBJECT

public:
    // The row's buttons, left to right.
    enum class RowAction { connect, files, edit, remove };

    // `openSSHSession` returns the opened or selected tab, or none when it could not be started.
    ProfilesView(QuorvaneShell *shell, std::function<std::shared_ptr<TerminalTab>(const SSHHost &)> openSSHSession,
                 QWidget *parent = nullptr);

    // The row actions.
    void connectTerminal(const SSHHost &host);
    void openFiles(const SSHHost &host);
    void edit(const SSHHost &host);
    void remove(const SSHHost &host);
    void resetHostKey(const SSHHost &host);
    void trigger(RowAction action, const SSHHost &host);
    // The header's actions. The import adds its profiles when the config has been read.
    QCoro::Task<> importSSHConfig();
    void newProfile();

    // The row's context menu as it stands now (the pin is read when the menu is built).
    QMenu *contextMenu(const SSHHost &host, QWidget *parent);
    // The open editor sheet, or none.
    HostEditorView *editor() const { return m_editor; }
    bool showsEmptyState() const;

    QListView *list() const { return m_list; }
    // Where a row's button lies in the list's viewport; empty for a row that is not laid out.
    QRect actionRect(int row, RowAction action) const;

private:
    void showEditor();
    void showBody();

    QPointer<QuorvaneShell> m_shell;
    std::function<std::shared_ptr<TerminalTab>(const SSHHost &)> m_openSSHSession;
    std::optional<SSHHost> m_editingHost;
    QPointer<HostEditorView> m_editor;
    HostListModel *m_model = nullptr;
    QStackedWidget *m_body = nullptr;
    QListView *m_list = nullptr;
};

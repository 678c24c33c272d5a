#pragma once

#include "App/SessionManager.h"
#include "Hosts/SSHHost.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QListView;
class QMenu;
class QModelIndex;
class QuorvaneShell;
class SidebarViewDelegate;
class SidebarViewModel;

// The left column of the main window: the saved profiles, then the open sessions. It keeps nothing
// of its own: an item view on SidebarViewModel, which follows the workspace and the coordinator
// row by row, so that a change of one profile or one tab's vitals redraws that row, and a context
// menu open on a row stays open.
//
// The rows take the keyboard focus: arrows move between profiles and sessions, Return or Space
// activates the focused row as a click does, the menu key opens its context menu. For assistive
// technology each row is an item whose one action (Qt's "Toggle", which selects the item) activates
// it: the list's selection is the selected session, and the user selects nothing else.
class SidebarView : public QWidget {
    Q_OBJECT

public:
    static constexpr int columnWidth = 248;

    SidebarView(QuorvaneShell *shell, SessionManager *sessions, std::function<void(const SSHHost &)> editHost,
                QWidget *parent = nullptr);

    QListView *list() const { return m_list; }
    SidebarViewModel *model() const { return m_model; }
    SidebarViewDelegate *delegate() const { return m_delegate; }
    // The section headers and notes shown now, top to bottom.
    QStringList headings() const;

    // What a click on the row does: a profile connects (or shows its open tab), a session is shown.
    void activate(const QModelIndex &index);

    // The context menus, built as they open; tests trigger their entries directly.
    QMenu *profileMenu(const SSHHost &host, QWidget *parent);
    QMenu *sessionMenu(const QUuid &id, QWidget *parent);

private:
    // Puts the list's selection on the selected session's row (or none).
    void showSelection();

    QuorvaneShell *m_shell;
    QPointer<SessionManager> m_sessions;
    std::function<void(const SSHHost &)> m_editHost;
    SidebarViewModel *m_model;
    QListView *m_list;
    SidebarViewDelegate *m_delegate;
    // While the view itself moves the selection, a change of it is no user's activation.
    bool m_showingSelection = false;
};

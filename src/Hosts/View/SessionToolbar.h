#pragma once

#include "Hosts/Snippet.h"
#include "Hosts/TerminalTab.h"
#include "Hosts/View/SnippetFillSheet.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QToolButton;
class QuorvaneShell;
class SessionManager;

// The controls of the selected remote session in the main window's top bar: its name and state,
// the mode picker, and every per-session action. It also runs snippets: one without placeholders
// is typed at once, one with placeholders asks for their values first. Nothing it types gets a
// line end added, so a command waits at the prompt for the user's Return.
class SessionToolbar : public QWidget {
    Q_OBJECT

public:
    SessionToolbar(QuorvaneShell *shell, SessionManager *sessions, std::shared_ptr<TerminalTab> tab,
                   QWidget *parent = nullptr);

    const std::shared_ptr<TerminalTab> &tab() const { return m_tab; }

    // In the order of the mode picker: terminal, files, split.
    QList<QToolButton *> modeButtons() const { return m_modeButtons; }
    QToolButton *findButton() const { return m_find; }
    QToolButton *diffButton() const { return m_diff; }
    QToolButton *uploadButton() const { return m_upload; }
    QToolButton *aiButton() const { return m_ai; }
    QMenu *overflowMenu() const { return m_overflow; }

    void runSnippet(const Snippet &snippet);
    SnippetFillSheet *fillSheet() const { return m_fillSheet; }

    // The file-open dialog; tests answer it themselves. Returns a local path, or none.
    std::function<std::optional<QString>()> chooseUploadFile;

private:
    void refreshEnabled();
    void fillOverflowMenu();
    void uploadViaPanel();
    void askForSuggestion();
    void type(const QString &text);

    QuorvaneShell *m_shell;
    QPointer<SessionManager> m_sessions;
    std::shared_ptr<TerminalTab> m_tab;
    QList<QToolButton *> m_modeButtons;
    QToolButton *m_find = nullptr;
    QToolButton *m_upload = nullptr;
    QToolButton *m_diff = nullptr;
    QToolButton *m_ai = nullptr;
    QMenu *m_overflow = nullptr;
    QPointer<SnippetFillSheet> m_fillSheet;
};

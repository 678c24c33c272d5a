#pragma once

#include "Terminal/ClaudeBridge.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QuorvaneShell;
class TerminalTab;

// Checks, installs, reinstalls and removes the Claude Code bridge's hook on the server of one
// session, through the workspace: the two parts' state as icons, one outcome line per operation,
// the status read again afterwards. Each opening starts without status and message. Return, Escape, "Fertig" and the
// window close it by clearing the tab's flag; an operation running then goes on on the server.
class ClaudeBridgeSheet : public QDialog {
    Q_OBJECT

public:
    ClaudeBridgeSheet(QuorvaneShell *shell, std::shared_ptr<TerminalTab> tab, QWidget *parent = nullptr);

    const std::optional<ClaudeBridge::Status> &status() const { return m_status; }
    bool busy() const { return m_busy; }
    const std::optional<QString> &message() const { return m_message; }

    QLabel *activeLabel() const { return m_active; }
    QLabel *messageLabel() const { return m_messageLabel; }
    QProgressBar *busyIndicator() const { return m_spinner; }
    QPushButton *removeButton() const { return m_remove; }
    QPushButton *installButton() const { return m_install; }
    QPushButton *doneButton() const { return m_done; }
    // The symbol each icon shows: "checkmark.circle.fill" or "circle".
    QString hookSymbol() const;
    QString settingsSymbol() const;

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    // The workspace's install or removal of the bridge.
    using Operation =
        QCoro::Task<std::optional<ClaudeBridge::BridgeError>> (QuorvaneShell::*)(std::shared_ptr<TerminalTab>);

    QCoro::Task<> readStatus();
    // Runs one install or removal: busy and no message until it ends, then its outcome line, then
    // the status read again.
    void run(Operation operation);
    QCoro::Task<> perform(Operation operation);
    void sync();

    QuorvaneShell *m_shell;
    std::shared_ptr<TerminalTab> m_tab;
    std::optional<ClaudeBridge::Status> m_status;
    bool m_busy = false;
    std::optional<QString> m_message;
    bool m_started = false;

    QLabel *m_hookIcon = nullptr;
    QLabel *m_settingsIcon = nullptr;
    QLabel *m_active = nullptr;
    QLabel *m_messageLabel = nullptr;
    QProgressBar *m_spinner = nullptr;
    QPushButton *m_remove = nullptr;
    QPushButton *m_install = nullptr;
    QPushButton *m_done = nullptr;
};

#pragma once

#include <QDialog>
#include <QStringList>

#include <memory>

class CodeLinesView;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QuorvaneShell;
class TerminalTab;

// The uncommitted changes of the git repository the session works in, fetched by the workspace
// over the tab's connection and kept in the tab (busy flag and last result), so that a load runs on after the
// sheet closes and its result shows at once when the sheet opens again. "Fertig", Return, Escape
// and the window close it by clearing the tab's flag.
class GitDiffSheet : public QDialog {
    Q_OBJECT

public:
    explicit GitDiffSheet(std::shared_ptr<TerminalTab> tab, QWidget *parent = nullptr);

    // Marks the tab busy and starts a fetch whose result lands in the tab; returns at once.
    void load();

    QLabel *directoryLabel() const { return m_directory; }
    QToolButton *reloadButton() const { return m_reload; }
    QPushButton *doneButton() const { return m_done; }
    // What the content area shows: "empty", "loading", "message" or "diff".
    QString page() const;
    QLabel *messageLabel() const { return m_messageText; }
    QString messageSymbol() const { return m_messageSymbolName; }
    CodeLinesView *diffView() const { return m_lines; }

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    // The stored result was asked for in another working directory than the shell's now.
    bool resultIsOutdated() const;
    void sync();
    void showMessage(const QString &symbol, const QString &text, const QColor &colour);

    std::shared_ptr<TerminalTab> m_tab;
    QLabel *m_directory = nullptr;
    QToolButton *m_reload = nullptr;
    QPushButton *m_done = nullptr;
    QStackedWidget *m_content = nullptr;
    QWidget *m_empty = nullptr;
    QWidget *m_loading = nullptr;
    QWidget *m_message = nullptr;
    QLabel *m_messageSymbol = nullptr;
    QLabel *m_messageText = nullptr;
    QString m_messageSymbolName;
    CodeLinesView *m_lines = nullptr;
    bool m_started = false;
};

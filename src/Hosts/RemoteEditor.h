#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

#include <memory>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QuorvaneShell;
class TerminalTab;

// The in-tab editor sheet for one remote text file. It shows and edits the tab's editor fields;
// saving hands them to the workspace's `saveEdit`. Save is offered only once `load` has read the
// file and found it to be UTF-8 text that survives a round trip unchanged, so a failed or lossy
// load can never overwrite the file on the server.
class RemoteEditor : public QDialog {
    Q_OBJECT

public:
    // The largest file the sheet opens: a text to edit by hand; anything bigger is a log or data.
    static constexpr qsizetype maxFileSize = 8 << 20;

    RemoteEditor(QuorvaneShell *shell, std::shared_ptr<TerminalTab> tab, QWidget *parent = nullptr);

    // Reads the remote file over the tab's connection into the tab's editor fields and shows the
    // sheet. A failure goes to the tab's status line; the text stays read-only and unsaveable.
    // Returns whether the file can be edited.
    QCoro::Task<bool> load(QString remotePath);

    bool loaded() const { return m_loaded; }
    QPushButton *saveButton() const { return m_save; }
    QPlainTextEdit *textArea() const { return m_text; }
    QString shownPath() const;

    void save();

protected:
    void reject() override;

private:
    void sync();

    QPointer<QuorvaneShell> m_shell;
    std::shared_ptr<TerminalTab> m_tab;
    bool m_loaded = false;
    QLabel *m_fileName = nullptr;
    QProgressBar *m_spinner = nullptr;
    QPlainTextEdit *m_text = nullptr;
    QLabel *m_path = nullptr;
    QPushButton *m_save = nullptr;
};

#pragma once

#include "App/QuorvaneShell.h"
#include "Files/RemoteTextFile.h"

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
// the workspace reads the file into them (`openEdit`) and writes them back (`saveEdit`), both by
// the rules of RemoteTextFile that the file manager's editor keeps too. Save is offered only once
// the file was read as UTF-8 text, so a failed or lossy load can never overwrite the file on the
// server. The content changes only when the user edits, and then keeps every character the editor
// shows (no-break spaces, U+2028). What the server refuses that the user may overrule (a change
// made there since the load) is asked here.
class RemoteEditor : public QDialog {
    Q_OBJECT

public:
    static constexpr qsizetype maxFileSize = RemoteTextFile::sizeLimit;

    RemoteEditor(QuorvaneShell *shell, std::shared_ptr<TerminalTab> tab, QWidget *parent = nullptr);

    // Has the workspace read the remote file into the tab's editor fields and shows the sheet.
    // A failure goes to the tab's status line; the text stays read-only and unsaveable.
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
    void showContent();

    QPointer<QuorvaneShell> m_shell;
    std::shared_ptr<TerminalTab> m_tab;
    bool m_loaded = false;
    // Set while the text is replaced from the tab, so that only the user's edits go back to it.
    bool m_updating = false;
    QLabel *m_fileName = nullptr;
    QProgressBar *m_spinner = nullptr;
    QPlainTextEdit *m_text = nullptr;
    QLabel *m_path = nullptr;
    QPushButton *m_save = nullptr;
};

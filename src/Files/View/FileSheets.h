#pragma once

#include "Files/FileSession.h"
#include "SSH/RemoteEntry.h"

#include <QDateTime>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

// The figures a transfer's row shows.
namespace TransferFigures {
// 1 once done; 0 while the total is below one byte; else transferred / total, at most 1.
double fraction(const FileSession::Transfer &transfer);
// The fraction in whole percent, cut toward zero.
int percent(const FileSession::Transfer &transfer);
// Bytes per second since the start, once more than 0.2 s have passed and something has moved.
std::optional<qint64> rate(const FileSession::Transfer &transfer, const QDateTime &now);
} // namespace TransferFigures

// The questions of the file manager: plain text, one button per answer and "Abbrechen", which is
// the default and the Escape answer.
namespace FileQuestions {
// The index of the answer chosen, or -1 for "Abbrechen".
int ask(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
        const QList<std::pair<QString, QMessageBox::ButtonRole>> &answers);
// What a write refused by the server asks, and the answer the user gave.
FileSession::WriteAnswer askWrite(QWidget *parent, FileSession::WriteQuestion question, const QString &name,
                                  const QString &reason);
} // namespace FileQuestions

// A small sheet asking for one text: a title, the field, and "Abbrechen" beside the confirm
// button, which stays disabled while the field is empty. Return in the field confirms like the
// button, and only while it is enabled; the text goes on exactly as typed. Confirming runs the
// action and closes the sheet at once.
class FormSheet final : public QDialog {
    Q_OBJECT

public:
    FormSheet(const QString &title, const QString &placeholder, const QString &text, const QString &confirmLabel,
              std::function<void(const QString &)> onConfirm, QWidget *parent = nullptr);

    QLineEdit *field() const { return m_field; }
    QPushButton *confirmButton() const { return m_confirm; }
    QPushButton *cancelButton() const { return m_cancel; }
    // Adds a note under the field.
    void addNote(const QString &text);

private:
    QVBoxLayout *m_content;
    QLineEdit *m_field;
    QPushButton *m_confirm;
    QPushButton *m_cancel;
};

// The properties of one entry; "Rechte ändern…" hands over to the permissions sheet.
class InfoSheet final : public QDialog {
    Q_OBJECT

public:
    InfoSheet(const RemoteEntry &entry, const QString &folder, std::function<void()> onChangeMode,
              QWidget *parent = nullptr);

    // "Ordner", "Verknüpfung" or "Datei".
    static QString kindText(const RemoteEntry &entry);
    // "—" for a folder, else the size and the exact count: "1,5 kB (1.500 Bytes)".
    static QString sizeText(const RemoteEntry &entry);
    QString rowValue(const QString &label) const;
    QPushButton *changeModeButton() const { return m_changeMode; }
    QPushButton *closeButton() const { return m_close; }

private:
    QList<std::pair<QString, QLabel *>> m_rows;
    QPushButton *m_changeMode;
    QPushButton *m_close;
};

// Edits a remote text file in place. The file is loaded when the sheet opens; "Speichern" (or
// Ctrl+S) writes it back and closes the sheet when the write has ended. Saving is offered only
// after a load that succeeded and decoded cleanly, and goes by the rules of RemoteTextFile:
// unchanged text goes back as the very bytes loaded, changed text keeps the file's line ends, a
// file whose characters the editor cannot hold unchanged is not saved once edited, and a change
// made on the server since the load is asked about. A failed save says why in the sheet.
class EditorSheet final : public QDialog {
    Q_OBJECT

public:
    EditorSheet(FileSession *session, RemoteEntry entry, QWidget *parent = nullptr);

    QPlainTextEdit *editor() const { return m_editor; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }
    QLabel *messageLabel() const { return m_message; }
    bool loading() const { return m_loading; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<> load();
    QCoro::Task<> save();
    void sync();

    QPointer<FileSession> m_session;
    RemoteEntry m_entry;
    QPlainTextEdit *m_editor;
    QProgressBar *m_spinner;
    QLabel *m_message;
    QPushButton *m_save;
    QPushButton *m_cancel;
    RemoteTextFile m_file;
    bool m_started = false;
    bool m_loading = false;
    bool m_saving = false;
};

// The session's uploads and downloads, newest first, following every change of the records.
class TransfersSheet final : public QDialog {
    Q_OBJECT

public:
    explicit TransfersSheet(FileSession *session, QWidget *parent = nullptr);

    // The text of each row's state and detail line, as shown.
    QStringList rowTexts() const;

private:
    void rebuild();

    QPointer<FileSession> m_session;
    QWidget *m_rows;
    QVBoxLayout *m_rowsLayout;
};

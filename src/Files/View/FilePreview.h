#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

// The one preview window: an image as a picture, text read-only up to a size cap, anything else as
// its name, size and type. The file is handed to the desktop's program only by the explicit
// button, never by the preview itself. Each preview replaces the one before.
class FilePreview final : public QWidget {
    Q_OBJECT

public:
    // Text files are shown up to this many bytes.
    static constexpr qint64 textLimit = 512 * 1024;

    static FilePreview *shared();
    void showFile(const QString &localPath);

    const QString &file() const { return m_file; }
    // "image", "text" or "details".
    QString page() const;
    QLabel *imageLabel() const { return m_image; }
    QPlainTextEdit *textView() const { return m_text; }
    QLabel *detailsLabel() const { return m_details; }
    QPushButton *openButton() const { return m_open; }

private:
    FilePreview();

    QString m_file;
    QLabel *m_title;
    QStackedWidget *m_pages;
    QLabel *m_image;
    QPlainTextEdit *m_text;
    QLabel *m_details;
    QPushButton *m_open;
};

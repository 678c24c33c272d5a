#pragma once

#include <QObject>

class QPlainTextEdit;

// Shift+Return in a QPlainTextEdit inserts U+2028, a break inside a paragraph that the editor shows
// like any other line break but that a file keeps as that one character (a shell runs
// `echo A<U+2028>echo B` as one line). In a file's editor Shift+Return breaks the line as Return
// does, so that every line break it shows is a line end of the file.
class LineBreakKey final : public QObject {
    Q_OBJECT
public:
    // Belongs to the editor from then on.
    static void install(QPlainTextEdit *editor);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit LineBreakKey(QPlainTextEdit *editor);
    QPlainTextEdit *m_editor;
};

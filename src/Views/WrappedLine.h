#pragma once

#include <QPlainTextEdit>

// Read-only text that wraps at blanks and, where a word is longer than the line (a key, a
// fingerprint, a path), anywhere inside it: all of it shows at any width, as tall as its lines, and
// it can be selected and copied exactly as it is.
class WrappedLine final : public QPlainTextEdit {
public:
    explicit WrappedLine(const QString &text = QString(), QWidget *parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
};

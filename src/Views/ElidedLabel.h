#pragma once

#include <QLabel>

// A one-line label of plain text that ends in "…" where its room is narrower than the text, instead
// of being cut off at the edge. The whole text stays its accessible name and, while shortened, its
// tool tip. It asks for the whole text's width but takes less: a column of fixed width keeps it.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    // Use these instead of QLabel's text(): the label shows a shortened copy.
    void setFullText(const QString &text);
    const QString &fullText() const { return m_full; }
    // Whether the label now shows less than its whole text.
    bool isElided() const { return text() != m_full; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refit();

    QString m_full;
};

#pragma once

#include <QDateTime>
#include <QDialog>
#include <QStringList>

class QLabel;
class QPlainTextEdit;
class QPushButton;

// The question before a cloud-folder sync file is applied that adds or removes profiles or
// snippets, or changes where a profile connects or what runs: which computer wrote the file and
// when, then every change on a line of its own,
// commands whole and wrapped wherever they must break, in a list that scrolls however long it
// grows. "Verwerfen" is the default; only "Übernehmen" accepts.
class CloudImportReviewView : public QDialog {
    Q_OBJECT

public:
    CloudImportReviewView(const QString &device, const QDateTime &writtenAt, const QStringList &changes,
                          QWidget *parent = nullptr);

    QLabel *introText() const { return m_intro; }

    QPlainTextEdit *changesText() const { return m_changes; }
    QPushButton *applyButton() const { return m_apply; }
    QPushButton *discardButton() const { return m_discard; }

private:
    QLabel *m_intro;
    QPlainTextEdit *m_changes;
    QPushButton *m_apply;
    QPushButton *m_discard;
};

#pragma once

#include "Terminal/TranscriptArchiveIndex.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;

// The browser of the transcript archive: every session's log file, newest first, narrowed by the
// session label and by the files' full text, and the selected one shown read-only (its end, for a
// long one, with a note). It only reads, through its TranscriptArchiveIndex: the list is built anew
// each time the view comes on screen, and a file is read when it is selected.
class TranscriptArchiveView : public QWidget {
    Q_OBJECT

public:
    using Entry = TranscriptArchiveIndex::Entry;

    explicit TranscriptArchiveView(QWidget *parent = nullptr);
    ~TranscriptArchiveView() override;

    const QList<Entry> &entries() const { return m_index->entries(); }
    const QString &query() const { return m_query; }
    const std::optional<Entry> &selected() const { return m_selected; }
    void setSelected(const std::optional<Entry> &entry);
    const QString &content() const { return m_content; }
    bool searching() const { return m_index->searching(); }
    const QSet<QString> &contentMatches() const { return m_index->contentMatches(); }

    // The entries shown for the current query, in list order.
    QList<Entry> filtered() const;
    // Lists the archive again; runs each time the view comes on screen.
    void reload();
    // Starts a full-text search for the trimmed query over the listed files, off the main thread.
    void runSearch();

    static QDateTime distantPast() { return TranscriptArchiveIndex::distantPast(); }

    QLineEdit *searchField() const { return m_search; }
    QListWidget *list() const { return m_list; }
    QPlainTextEdit *viewer() const { return m_viewer; }
    // Says that only the end of a long log is shown; hidden otherwise.
    QLabel *cutNote() const { return m_cutNote; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void setQuery(const QString &text);
    bool shows(const Entry &entry) const;
    void rebuildList();
    void syncCurrentRow();
    void showContent();

    TranscriptArchiveIndex *m_index = nullptr;
    QString m_query;
    std::optional<Entry> m_selected;
    QString m_content;
    bool m_updating = false;

    QLineEdit *m_search = nullptr;
    QProgressBar *m_spinner = nullptr;
    QListWidget *m_list = nullptr;
    QLabel *m_cutNote = nullptr;
    QPlainTextEdit *m_viewer = nullptr;
};

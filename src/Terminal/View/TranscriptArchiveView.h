#pragma once

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class MainThreadQueue;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;

// The browser of the transcript archive: every session's log file, newest first, narrowed by the
// session label and by the files' full text, and the selected one shown read-only. It only reads:
// the list is built anew each time the view comes on screen, and a file is read when it is selected.
class TranscriptArchiveView : public QWidget {
    Q_OBJECT

public:
    // One listed log file; the path is its identity in the list.
    struct Entry {
        QString url; // the file's absolute path
        QString host;
        QString name;
        qint64 size = 0;
        QDateTime date;

        bool operator==(const Entry &) const = default;
    };

    explicit TranscriptArchiveView(QWidget *parent = nullptr);
    ~TranscriptArchiveView() override;

    const QList<Entry> &entries() const { return m_entries; }
    const QString &query() const { return m_query; }
    const std::optional<Entry> &selected() const { return m_selected; }
    void setSelected(const std::optional<Entry> &entry);
    const QString &content() const { return m_content; }
    bool searching() const { return m_searching; }
    const QSet<QString> &contentMatches() const { return m_contentMatches; }

    // The entries shown for the current query, in list order.
    QList<Entry> filtered() const;
    // Lists the archive again; runs each time the view comes on screen.
    void reload();
    // Starts a full-text search for the trimmed query over the listed files, off the main thread.
    void runSearch();

    // The date of a file whose attributes cannot be read; it sorts last.
    static QDateTime distantPast();

    QLineEdit *searchField() const { return m_search; }
    QListWidget *list() const { return m_list; }
    QPlainTextEdit *viewer() const { return m_viewer; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void setQuery(const QString &text);
    void setSearching(bool on);
    bool shows(const Entry &entry) const;
    void rebuildList();
    void syncCurrentRow();
    void showContent();

    QList<Entry> m_entries;
    QString m_query;
    std::optional<Entry> m_selected;
    QString m_content;
    bool m_searching = false;
    QSet<QString> m_contentMatches;
    // Identifies the search whose result the list waits for; an older one's result is dropped.
    quint64 m_searchGeneration = 0;
    bool m_updating = false;

    // Full-text searches run on threads of their own and hand their results back through this
    // queue; `m_searchGate` tells a search that outlives the view to drop its result.
    struct SearchGate;
    std::shared_ptr<MainThreadQueue> m_searchResults;
    std::shared_ptr<SearchGate> m_searchGate;

    QLineEdit *m_search = nullptr;
    QProgressBar *m_spinner = nullptr;
    QListWidget *m_list = nullptr;
    QPlainTextEdit *m_viewer = nullptr;
};

size_t qHash(const TranscriptArchiveView::Entry &entry, size_t seed = 0);

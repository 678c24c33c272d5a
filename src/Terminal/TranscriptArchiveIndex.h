#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <thread>

// The transcript archive as its browser reads it, without a window: every session's log file
// (TranscriptArchive), newest first; a case-insensitive full-text search over them; and the end of
// one log for the viewer. Archives grow without bound, so nothing here reads a log whole: the
// search runs on one worker thread of its own, in blocks, and drops a search as soon as a newer
// one is asked for; the viewer gets at most `viewerLimit` bytes. Main thread only, apart from that
// worker.
class TranscriptArchiveIndex : public QObject {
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

    // The end of a log, as the viewer shows it.
    struct Tail {
        QString text;
        qint64 shownBytes = 0;
        qint64 totalBytes = 0;
        bool cut() const { return shownBytes < totalBytes; }
    };

    // Most of a log the viewer shows: its last 2 MiB. A plain-text view takes about a second per
    // 100,000 short lines to fill on the main thread, so more would freeze the window.
    static constexpr qint64 viewerLimit = 2 * 1024 * 1024;
    // How much of a file the search reads at a time.
    static constexpr qint64 searchBlockSize = 256 * 1024;

    explicit TranscriptArchiveIndex(QObject *parent = nullptr);
    // Stops the worker; a search still running ends at its next block.
    ~TranscriptArchiveIndex() override;

    // The "*.log" files in the label folders of <application support>/Transcripts, newest first.
    const QList<Entry> &entries() const { return m_entries; }
    void reload();

    // Searches the listed files for the text, letter case ignored, on the worker; a search still
    // running is dropped at its next file or block. An empty text ends any search and clears the
    // matches at once. A file that is no UTF-8 text, or no regular file, never matches.
    void search(const QString &text);
    bool searching() const { return m_searching; }
    // The files the last finished search found the text in.
    const QSet<QString> &contentMatches() const { return m_contentMatches; }

    // The last `limit` bytes of the file, started at a character boundary, as text; none when
    // it is no regular file, cannot be read, or that part is not UTF-8.
    static std::optional<Tail> readTail(const QString &path, qint64 limit = viewerLimit);

    // The date of a file whose attributes cannot be read; it sorts last.
    static QDateTime distantPast();

signals:
    // `searching` or `contentMatches` changed.
    void searchChanged();

private:
    struct Worker;
    void finishSearch(quint64 generation, QSet<QString> matches);

    QList<Entry> m_entries;
    bool m_searching = false;
    QSet<QString> m_contentMatches;
    // Identifies the newest search; the worker compares it between blocks.
    quint64 m_generation = 0;
    std::shared_ptr<Worker> m_worker;
    std::thread m_thread;
};

size_t qHash(const TranscriptArchiveIndex::Entry &entry, size_t seed = 0);

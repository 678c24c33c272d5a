#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

class QFile;

// The archive log of one session: the stripped output appended to
// <application support>/Transcripts/<label>/<yyyy-MM-dd_HH-mm-ss>.log, named by the local time of
// the first archived text (with "-2", "-3", … where another session of the label took that name)
// and kept for the archive's whole life (reconnects append to it). Text is batched and written
// when more than 8 KiB wait, on `flush`, and when the archive goes. The session never stops over its
// archive: text that cannot be written (a full disk) is dropped, the archive says once that it
// stopped (SaveFailures) and why (the folder's reason where the folder could not be made), and
// writing resumes only when waiting text was written: a line in the log before that text marks the
// gap, how much is missing, from when to when, and why.
//
// Neither a log nor the archive grows without end: a log that passes the session limit keeps only
// its newest half of it (from a line start where one is near), and when the logs of all labels
// together pass the archive limit, the least recently written ones are deleted until they fit,
// never one that an archive of this run still writes. The archive is checked when a log is
// started and then after every half session limit written. The oldest part is dropped on a thread
// of its own (a copy of half a session limit and its sync take the disk's time); the text that comes
// meanwhile waits in memory, up to a quarter of the session limit, and follows once the log is
// replaced.
class TranscriptArchive {
public:
    struct Limits {
        qint64 session = qint64(64) * 1024 * 1024;
        qint64 archive = qint64(1024) * 1024 * 1024;
    };

    explicit TranscriptArchive(QString label);
    TranscriptArchive(QString label, Limits limits);
    ~TranscriptArchive();

    TranscriptArchive(const TranscriptArchive &) = delete;
    TranscriptArchive &operator=(const TranscriptArchive &) = delete;

    // Text in UTF-8.
    void append(QByteArrayView text);
    // Writes what waits, after the log's oldest part is dropped where that is under way.
    void flush();
    // Whether the log's oldest part is being dropped now: a flush would wait for it.
    bool trimming();

    const QString &label() const { return m_label; }
    // The log file, once the first text arrived; empty before.
    const QString &filePath() const { return m_filePath; }
    qsizetype pendingBytes() const { return m_buffer.size(); }
    // Text dropped since writing stopped; 0 while the log is whole.
    qint64 missingBytes() const { return m_gap ? m_gap->bytes : 0; }

    // The line that marks `bytes` of text missing from `since` to `until` for the reason given
    // ("kein Platz"), with the line breaks around it.
    static QByteArray gapMark(qint64 bytes, const QDateTime &since, const QDateTime &until, const QString &reason);

    // The folder name for a label. The label is a profile's display name, so it must stay one
    // name inside Transcripts: "/" becomes "-" (as the browser expects), so do control characters,
    // and a name of only dots (".", "..") or an empty one cannot point at a parent folder. A long
    // label is cut at a character boundary to at most 200 bytes of UTF-8, so its folder can exist.
    static QString folderName(const QString &label);
    // The file's path for a label and the time of the first text.
    static QString logPath(const QString &label, const QDateTime &firstOutput);

    // More than this many bytes waiting are written at once.
    static constexpr qsizetype flushThreshold = 8192;

    // Deletes the least recently written logs of <application support>/Transcripts, apart from
    // those open in this run, until all logs together take at most `limit` bytes.
    static void keepArchiveWithin(qint64 limit);

private:
    // Appends `text` to the log (after what m_buffer held: the callers write that first), then trims
    // the log and checks the archive when due.
    void write(QByteArrayView text);
    // Appends the bytes to the log whole or not at all; 0, else the errno of the failure.
    int appendToLog(QByteArrayView bytes);
    // Whether the log's disk has that many bytes free (not counting what is left in the log's last
    // block).
    bool hasRoomFor(qint64 bytes) const;
    // `first`, or the first of "<first without .log>-2.log", "-3.log", … that no archive of this run
    // holds and no file has; held for this archive from now on.
    QString unusedLogPath(const QString &first);
    void openFile();
    void closeFile();
    // Starts dropping the log's oldest part; `endTrim` takes the outcome, waiting for it if need be.
    void dropOldest();
    void endTrim();

    QString m_label;
    Limits m_limits;
    QString m_filePath;
    QByteArray m_buffer;
    std::unique_ptr<QFile> m_file;
    // The log's size as this archive knows it, and what it wrote since the archive was checked.
    qint64 m_fileSize = 0;
    qint64 m_sinceArchiveCheck = 0;
    // The size past which the log's oldest part is dropped.
    qint64 m_trimAt = 0;
    // Counts the rewrites of the log (by any archive sharing it), so a handle to the file that a
    // rewrite replaced is opened again.
    quint64 m_rewrites = 0;
    bool m_registered = false;
    bool m_archiveChecked = false;
    // Why the log could not be opened; 0 once it is open.
    int m_openError = 0;
    // Why its folder could not be made (a read-only disk, another user's folder); 0 once it is there.
    int m_folderError = 0;
    // Whether the log's last byte is a line break, so that a gap mark starts a line of its own.
    bool m_atLineStart = true;

    // Text dropped since writing stopped.
    struct Gap {
        qint64 bytes = 0;
        QDateTime since;
        int error = 0;
    };
    std::optional<Gap> m_gap;

    // Dropping the oldest part, while it is under way.
    struct Trim;
    std::unique_ptr<Trim> m_trim;
};

#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <memory>

class QFile;

// The archive log of one session: the stripped output appended to
// <application support>/Transcripts/<label>/<yyyy-MM-dd_HH-mm-ss>.log, named by the local time of
// the first archived text and kept for the archive's whole life (reconnects append to it). Text is
// batched and written when more than 8 KiB wait, on `flush`, and when the archive goes. Every
// file-system failure is silent: the session never stops over its archive.
class TranscriptArchive {
public:
    explicit TranscriptArchive(QString label);
    ~TranscriptArchive();

    TranscriptArchive(const TranscriptArchive &) = delete;
    TranscriptArchive &operator=(const TranscriptArchive &) = delete;

    // Text in UTF-8.
    void append(QByteArrayView text);
    void flush();

    const QString &label() const { return m_label; }
    // The log file, once the first text arrived; empty before.
    const QString &filePath() const { return m_filePath; }
    qsizetype pendingBytes() const { return m_buffer.size(); }

    // The folder name for a label. The label is a profile's display name, so it must stay one
    // name inside Transcripts: "/" becomes "-" (as the browser expects), so do control characters,
    // and a name of only dots (".", "..") or an empty one cannot point at a parent folder. A long
    // label is cut at a character boundary to at most 200 bytes of UTF-8, so its folder can exist.
    static QString folderName(const QString &label);
    // The file's path for a label and the time of the first text.
    static QString logPath(const QString &label, const QDateTime &firstOutput);

    // More than this many bytes waiting are written at once.
    static constexpr qsizetype flushThreshold = 8192;

private:
    QString m_label;
    QString m_filePath;
    QByteArray m_buffer;
    std::unique_ptr<QFile> m_file;
};

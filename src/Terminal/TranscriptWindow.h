#pragma once

#include <QString>
#include <QStringView>

#include <algorithm>
#include <vector>

// The rolling plain-text transcript of a session: the last `limit` user-perceived characters of
// what the server printed. Appending costs in proportion to the appended text, never to the window:
// the front is dropped by moving a start offset, and the storage is compacted only now and then.
// A chunk that holds more than a window's worth replaces it. Given as UTF-8, such a chunk is decoded
// only as far back as the longest tail, and the rest of the window is decoded, and its start
// counted, only when someone asks (never more of the chunk than the window): a stream of large
// reads, where each replaces the last, then costs the decoding and the walk back of the tails alone.
class TranscriptWindow {
public:
    // `tails`: the counts that last() is asked for after each append (ascending, none above
    // `limit`); they are found in one walk back from the end, shared with the cut of a large chunk.
    explicit TranscriptWindow(qsizetype limit = 16000, std::vector<qsizetype> tails = {});

    void append(QStringView text);
    // The same, taking over the chunk's storage when the chunk replaces the whole window.
    void append(QString &&text);
    // The same for text given as well-formed UTF-8 (what TranscriptText::plainUtf8 gives).
    void append(const QByteArray &utf8);

    QStringView view() const
    {
        settle();
        return QStringView(m_buffer).sliced(m_start);
    }
    QString text() const { return view().toString(); }
    bool isEmpty() const { return m_characters == 0; }
    // In user-perceived characters.
    qsizetype characters() const { return m_characters; }
    // The last `count` code units of the output, or fewer: never more than the window holds, but
    // possibly from before its start while that is not counted yet, and possibly only the part of
    // a large chunk that is decoded (at least the longest tail). Never the second half of a
    // surrogate pair alone.
    QStringView lastUnits(qsizetype count) const
    {
        const QStringView held = QStringView(m_buffer).sliced(m_start);
        QStringView units = held.last(std::min(count, held.size()));
        if (!units.isEmpty() && units.front().isLowSurrogate())
            units = units.sliced(1);
        return units;
    }
    qsizetype limit() const { return m_limit; }

    // Code units appended since the start, dropped ones included: a position in the whole output
    // that stays put while the window moves on.
    qint64 endPosition() const { return m_appended; }

    // The last `count` characters (the whole window when it holds fewer).
    QStringView last(qsizetype count) const;

private:
    bool replaceByEndOf(QStringView text, QString *owned);
    bool replaceByEndOf(const QByteArray &utf8);
    void findTails() const;
    // Decodes the rest of a chunk that replaced the window and counts the window's start in it, if
    // not done yet.
    void settle() const;

    qsizetype m_limit;
    mutable QString m_buffer;
    // Where the window starts in m_buffer; while !m_settled, m_buffer holds the decoded end of a
    // chunk that replaced the window, and the chunk's first m_frontBytes bytes (in m_front) are
    // still to be put in front of it.
    mutable qsizetype m_start = 0;
    mutable bool m_settled = true;
    mutable QByteArray m_front;
    mutable qsizetype m_frontBytes = 0;
    qsizetype m_characters = 0;
    qint64 m_appended = 0;
    std::vector<qsizetype> m_tails;
    // Where each tail starts, from m_start on, valid while m_tailsKnown.
    mutable std::vector<qsizetype> m_tailStarts;
    mutable bool m_tailsKnown = false;
};

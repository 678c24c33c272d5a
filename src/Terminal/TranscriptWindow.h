#pragma once

#include <QString>
#include <QStringView>

#include <vector>

// The rolling plain-text transcript of a session: the last `limit` user-perceived characters of
// what the server printed. Appending costs in proportion to the appended text, never to the window:
// the front is dropped by moving a start offset, and the storage is compacted only now and then.
class TranscriptWindow {
public:
    // `tails`: the counts that last() is asked for after each append (ascending, none above
    // `limit`); they are found in one walk back from the end, shared with the cut of a large chunk.
    explicit TranscriptWindow(qsizetype limit = 16000, std::vector<qsizetype> tails = {});

    void append(QStringView text);
    // The same, taking over the chunk's storage when the chunk replaces the whole window.
    void append(QString &&text);

    QStringView view() const { return QStringView(m_buffer).sliced(m_start); }
    QString text() const { return view().toString(); }
    bool isEmpty() const { return m_characters == 0; }
    // In user-perceived characters.
    qsizetype characters() const { return m_characters; }
    qsizetype limit() const { return m_limit; }

    // Code units appended since the start, dropped ones included: a position in the whole output
    // that stays put while the window moves on.
    qint64 endPosition() const { return m_appended; }

    // The last `count` characters (the whole window when it holds fewer).
    QStringView last(qsizetype count) const;

private:
    bool replaceByEndOf(QStringView text, QString *owned);
    void findTails() const;

    qsizetype m_limit;
    QString m_buffer;
    qsizetype m_start = 0;
    qsizetype m_characters = 0;
    qint64 m_appended = 0;
    std::vector<qsizetype> m_tails;
    // Where each tail starts in view(), valid while m_tailsKnown.
    mutable std::vector<qsizetype> m_tailStarts;
    mutable bool m_tailsKnown = false;
};

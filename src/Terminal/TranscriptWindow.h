#pragma once

#include <QString>
#include <QStringView>

// The rolling plain-text transcript of a session: the last `limit` user-perceived characters of
// what the server printed. Appending costs in proportion to the appended text, never to the window:
// the front is dropped by moving a start offset, and the storage is compacted only now and then.
class TranscriptWindow {
public:
    explicit TranscriptWindow(qsizetype limit = 16000);

    void append(QStringView text);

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
    qsizetype m_limit;
    QString m_buffer;
    qsizetype m_start = 0;
    qsizetype m_characters = 0;
    qint64 m_appended = 0;
};

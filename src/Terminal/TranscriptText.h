#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <span>

// The plain-text reading of terminal output that the transcript, the archive and the prompt
// recognition share. Character counts here are user-perceived characters (extended grapheme
// clusters): a carriage return followed by a line feed is one character, so is an emoji sequence.
namespace TranscriptText {

// UTF-8 to text, each run of ill-formed parts (a part being the longest prefix of a sequence that
// could still have been valid, or one stray byte) becoming one U+FFFD: binary output costs three
// bytes a run, not three a byte. The chunk is decoded by itself: a character split between two
// chunks shows as replacement characters on both sides.
QString decodeUtf8(QByteArrayView bytes);

// Removes CSI sequences, OSC strings (up to BEL or ESC) and lone carriage returns; any other ESC
// is dropped alone, so the characters that follow it stay. A sequence cut off by the end of the
// text is removed to the end.
QString stripANSI(QStringView text);

// A chunk as the transcript keeps it: stripANSI(decodeUtf8(bytes)) in one pass over the bytes,
// with the same text also as UTF-8 (replacement characters included) for the archive.
// With `held` given, what the chunk's end leaves unfinished is left out, and `held` receives the
// bytes (at most four) that the caller puts in front of the next chunk, so that where a read ends
// changes nothing: a character cut in text that stays (the start of a well-formed one), an escape
// sequence (its introducer: what it holds is removed whatever it is), a carriage return that a line
// feed may follow, a run of ill-formed parts that may go on (one stray byte, for its one U+FFFD).
// `held` is empty when the chunk ends complete.
struct PlainChunk {
    QString text;
    QByteArray utf8;
};
PlainChunk plainText(QByteArrayView bytes, QByteArray *held = nullptr);
// Its UTF-8 alone, for a chunk whose text is decoded later, where needed (text in other scripts is
// then checked many bytes at a time).
QByteArray plainUtf8(QByteArrayView bytes, QByteArray *held = nullptr);
// The same; a chunk that loses nothing (ASCII without escapes or lone carriage returns, as most
// output is) comes back as itself, sharing its bytes instead of copying them.
QByteArray plainUtf8(const QByteArray &bytes, QByteArray *held = nullptr);

// Output that arrives in reads the network cuts anywhere, read as plainUtf8 reads it whole: what a
// read leaves unfinished is read with the next one.
class PlainReader {
public:
    // The plain UTF-8 of what `bytes` completes.
    QByteArray read(const QByteArray &bytes);
    // The output ended: what is still held, read as the end of the output.
    QByteArray finish();
    bool holding() const { return !m_held.isEmpty(); }

private:
    QByteArray m_held;
};

// Of well-formed UTF-8: the length of its text in UTF-16 code units.
qsizetype utf16Length(QByteArrayView utf8);
// Of well-formed UTF-8, found without decoding it: a lower bound of its characterCount(), counted
// no further than `enough` (the code points that always begin a character of their own); and the
// index of such a code point from which the rest holds at least `count` characters, or -1.
qsizetype charactersAtLeast(QByteArrayView utf8, qsizetype enough);
qsizetype startOfLastCharactersAtLeast(QByteArrayView utf8, qsizetype count);

// Number of user-perceived characters.
qsizetype characterCount(QStringView text);
// Index where the last `count` characters begin (0 when the text is shorter).
qsizetype lastCharactersStart(QStringView text, qsizetype count);
// lastCharactersStart for several counts, in ascending order, in one walk back from the end.
void lastCharactersStarts(QStringView text, std::span<const qsizetype> counts, std::span<qsizetype> starts);
// Index just after the first `count` characters (the text's size when it is shorter).
qsizetype firstCharactersEnd(QStringView text, qsizetype count);
// How many characters `after` adds when appended to `before`: fewer than its own count when its
// start continues the last character of `before` (a combining mark, the second half of a flag, a
// line feed after a carriage return, …).
qsizetype appendedCharacters(QStringView before, QStringView after);

inline QStringView lastCharacters(QStringView text, qsizetype count)
{
    return text.sliced(lastCharactersStart(text, count));
}

} // namespace TranscriptText

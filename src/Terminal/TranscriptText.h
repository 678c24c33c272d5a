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
// text is removed to the end; its rest at the start of the next chunk stays as text.
QString stripANSI(QStringView text);

// A chunk as the transcript keeps it: stripANSI(decodeUtf8(bytes)) in one pass over the bytes,
// with the same text also as UTF-8 (replacement characters included) for the archive.
// With `cut` given, a character that the chunk's end cuts in text that stays (the start of a
// well-formed one, 1 to 3 bytes) is left out instead of becoming U+FFFD, and `cut` receives its
// length: the caller puts those last bytes in front of the next chunk, so that where a read ends
// changes nothing. `cut` is 0 otherwise.
struct PlainChunk {
    QString text;
    QByteArray utf8;
};
PlainChunk plainText(QByteArrayView bytes, qsizetype *cut = nullptr);
// Its UTF-8 alone, for a chunk whose text is decoded later, where needed (text in other scripts is
// then checked many bytes at a time).
QByteArray plainUtf8(QByteArrayView bytes, qsizetype *cut = nullptr);
// The same; a chunk that loses nothing (ASCII without escapes or lone carriage returns, as most
// output is) comes back as itself, sharing its bytes instead of copying them.
QByteArray plainUtf8(const QByteArray &bytes, qsizetype *cut = nullptr);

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

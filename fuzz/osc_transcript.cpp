// The raw output's two other readers: the OSC scanner (titles, working directory, clipboard), fed
// in two reads split where the first byte says, and the transcript's plain-text reading, whose
// one-pass form must agree with its two steps, and whose UTF-8 alone, read without decoding, must
// agree with the text. As the emulator, the transcript reads the same output whole and in pieces
// (in two where the first byte says, and in pieces whose sizes the output's own bytes give), and
// where the reads were cut must change nothing.

#include "Terminal/Engine/TerminalOscScanner.h"
#include "Terminal/TranscriptScan.h"
#include "Terminal/TranscriptText.h"

#include "Require.h"

#include <algorithm>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t split = data[0] % size;
    const char *bytes = reinterpret_cast<const char *>(data) + 1;
    const std::size_t length = size - 1;

    TerminalOscScanner scanner;
    std::vector<TerminalOscScanner::Sequence> found;
    scanner.scan(bytes, std::min(split, length), found);
    scanner.scan(bytes + std::min(split, length), length - std::min(split, length), found);
    for (const TerminalOscScanner::Sequence &sequence : found) {
        require(sequence.payload.size()
                <= (sequence.code == 52 ? TerminalOscScanner::maxClipboardPayload : TerminalOscScanner::maxTextPayload));
    }

    const QByteArrayView view(bytes, qsizetype(length));
    const TranscriptText::PlainChunk plain = TranscriptText::plainText(view);
    require(plain.text == TranscriptText::stripANSI(TranscriptText::decodeUtf8(view)));
    require(plain.utf8 == plain.text.toUtf8());
    require(TranscriptText::plainUtf8(view) == plain.utf8);
    require(TranscriptText::utf16Length(plain.utf8) == plain.text.size());

    const auto readInPieces = [&](auto nextCut) {
        TranscriptText::PlainReader reader;
        QByteArray read;
        for (qsizetype at = 0; at < view.size();) {
            const qsizetype cut = std::min(nextCut(at), view.size());
            read += reader.read(view.sliced(at, cut - at).toByteArray());
            at = cut;
        }
        return read + reader.finish();
    };
    const qsizetype first = qsizetype(std::min(split, length));
    require(readInPieces([&](qsizetype at) { return at < first ? first : view.size(); }) == plain.utf8);
    require(readInPieces([&](qsizetype at) { return at + 1 + uchar(view[at]) % 7; }) == plain.utf8);
    QByteArray held;
    TranscriptText::plainUtf8(view.first(first), &held);
    require(held.size() <= 4);

    const QStringView text = plain.text;
    const qsizetype count = TranscriptText::characterCount(text);
    const qsizetype cut = qsizetype(split) % (text.size() + 1);
    require(TranscriptText::lastCharactersStart(text, count / 2) <= text.size());
    require(TranscriptText::firstCharactersEnd(text, count / 2) <= text.size());
    TranscriptText::appendedCharacters(text.first(cut), text.sliced(cut));
    require(TranscriptText::charactersAtLeast(plain.utf8, count + 1) <= count);
    const qsizetype wanted = qsizetype(split) % (count + 1);
    const qsizetype from = TranscriptText::startOfLastCharactersAtLeast(plain.utf8, wanted);
    require(from < 0 || TranscriptText::characterCount(QString::fromUtf8(plain.utf8.sliced(from))) >= wanted);

    // The UTF-8 search folds ASCII letters alone, the text's search all of Unicode's ("ſ" is an s).
    require(!TranscriptScan::mentionsClaude(QByteArrayView(plain.utf8)) || TranscriptScan::mentionsClaude(text));
    TranscriptScan::showsBusy(text);
    TranscriptScan::recentPaths(text);
    return 0;
}

/*
 * Turns a file name's raw bytes into text to show and edit, and the edited text back into bytes
 * without losing those that are not UTF-8. The name is cut into pieces that pair shown text with
 * the bytes behind it. `text` joins the texts; `apply` matches the edited text against the same
 * pieces from both ends, so it needs the raw name the text came from.
 */
#include "Files/NameBytes.h"

#include <QList>
#include <QStringDecoder>

namespace NameBytes {

namespace {

struct Piece {
    QString text;
    QByteArray bytes;
};

// One piece per character of a valid sequence and per byte outside one.
QList<Piece> pieces(const QByteArray &raw)
{
    QList<Piece> result;
    qsizetype i = 0;
    while (i < raw.size()) {
        const auto lead = uchar(raw[i]);
        // A stray continuation byte such as 0x80 gets length 0 and becomes a piece of its own.
        const int length = lead < 0x80           ? 1
                           : (lead >> 5) == 0x6  ? 2
                           : (lead >> 4) == 0xe  ? 3
                           : (lead >> 3) == 0x1e ? 4
                                                 : 0;
        if (length > 0 && i + length <= raw.size()) {
            const QByteArray sequence = raw.mid(i, length);
            // Without ConvertInitialBom a leading EF BB BF would decode to nothing and vanish from
            // the name.
            QStringDecoder decoder(QStringDecoder::Utf8,
                                   QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
            const QString character = decoder.decode(sequence);
            if (!decoder.hasError() && !character.isEmpty()) {
                result.append({character, sequence});
                i += length;
                continue;
            }
        }
        result.append({QString(QChar::ReplacementCharacter), raw.mid(i, 1)});
        ++i;
    }
    return result;
}

bool isUtf8(const QByteArray &raw)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString decoded = decoder.decode(raw); // decoding happens on conversion only
    return !decoder.hasError();
}

} // namespace

QString text(const QByteArray &raw)
{
    QString shown;
    for (const Piece &piece : pieces(raw))
        shown += piece.text;
    return shown;
}

std::optional<QByteArray> apply(const QByteArray &raw, const QString &edited)
{
    if (isUtf8(raw))
        return edited.toUtf8();
    const QList<Piece> all = pieces(raw);
    qsizetype front = 0;
    qsizetype start = 0;
    while (front < all.size() && QStringView(edited).sliced(start).startsWith(all[front].text)) {
        start += all[front].text.size();
        ++front;
    }
    qsizetype back = all.size();
    qsizetype end = edited.size();
    // The bound on `end` keeps the suffix from claiming characters the prefix already matched, as
    // when one of two equal letters was deleted.
    while (back > front && end - all[back - 1].text.size() >= start &&
           QStringView(edited).first(end).endsWith(all[back - 1].text)) {
        end -= all[back - 1].text.size();
        --back;
    }
    const QString changed = edited.sliced(start, end - start);
    if (changed.contains(QChar::ReplacementCharacter))
        return std::nullopt;
    QByteArray bytes;
    for (qsizetype i = 0; i < front; ++i)
        bytes += all[i].bytes;
    bytes += changed.toUtf8();
    for (qsizetype i = back; i < all.size(); ++i)
        bytes += all[i].bytes;
    return bytes;
}

} // namespace NameBytes

/*
 * Finds the line break a text uses most, and puts a given one back wherever an editor's raw text
 * holds a paragraph separator.
 */
#include "Hosts/EditableText.h"

namespace EditableText {

QString lineEnding(QStringView text)
{
    qsizetype crlf = 0;
    qsizetype cr = 0;
    qsizetype lf = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r') {
            if (i + 1 < text.size() && text[i + 1] == u'\n') {
                ++crlf;
                // Steps over the LF of the pair, so that it is not counted again as a lone LF.
                ++i;
            } else {
                ++cr;
            }
        } else if (text[i] == u'\n') {
            ++lf;
        }
    }
    // Two CR LF and two lone CR give CR LF, but CR LF level with LF gives LF.
    if (crlf > lf && crlf >= cr)
        return QStringLiteral("\r\n");
    if (cr > lf && cr > crlf)
        return QStringLiteral("\r");
    return QStringLiteral("\n");
}

QString fromEditor(QStringView rawText, QStringView lineEnding)
{
    QString text;
    text.reserve(rawText.size());
    for (const QChar c : rawText) {
        if (c == QChar::ParagraphSeparator)
            text += lineEnding;
        else
            text += c;
    }
    return text;
}

} // namespace EditableText

#include "Files/RemoteTextFile.h"

#include <QStringDecoder>

#include <algorithm>

namespace {

// The characters a plain-text editor turns into a line break of its own: a lone CR, the paragraph
// separator and the marks QTextDocument keeps for the start and end of a frame.
bool becomesLineBreak(QChar c)
{
    return c == u'\r' || c == QChar::ParagraphSeparator || c == QChar(0xFDD0) || c == QChar(0xFDD1);
}

} // namespace

RemoteTextFile::RemoteTextFile(QByteArray bytes, QByteArray stamp)
    : m_bytes(std::move(bytes))
    , m_stamp(std::move(stamp))
{
    // A byte-order mark stays a character of the text, so that an edited text keeps it too.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(m_bytes);
    m_isText = !decoder.hasError() && text.toUtf8() == m_bytes;
    const qsizetype crlf = text.count(QStringLiteral("\r\n"));
    m_crlf = crlf > 0 && crlf == text.count(QLatin1Char('\n')) && crlf == text.count(QLatin1Char('\r'));
    if (m_crlf)
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_keepsEdits = m_isText && std::none_of(text.cbegin(), text.cend(), becomesLineBreak);
    if (!m_keepsEdits) {
        // The text as the editor will hold it, so that an unedited text compares equal.
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        for (QChar &c : text) {
            if (becomesLineBreak(c))
                c = u'\n';
        }
    }
    m_text = std::move(text);
}

std::optional<QByteArray> RemoteTextFile::bytesFor(const QString &editorText, QString *reason) const
{
    if (!m_isText) {
        if (reason)
            *reason = QStringLiteral("Die Datei ist kein UTF-8-Text; zurückgeschrieben würde sie verfälscht.");
        return std::nullopt;
    }
    if (editorText == m_text)
        return m_bytes;
    if (!m_keepsEdits) {
        if (reason)
            *reason = QStringLiteral("Die Datei enthält Zeichen, die der Editor nicht unverändert halten kann (ein "
                                     "einzelnes CR, gemischte Zeilenenden oder U+2029); mit einer Änderung würden sie "
                                     "alle zu Zeilenumbrüchen. Ungeändert bleibt sie, wie sie ist.");
        return std::nullopt;
    }
    QByteArray bytes = editorText.toUtf8();
    if (m_crlf)
        bytes.replace('\n', QByteArrayLiteral("\r\n"));
    return bytes;
}

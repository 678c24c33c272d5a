#pragma once

#include <QString>
#include <QStringView>

// Text as a plain-text editor holds it, and back. The editor's document knows paragraphs only: it
// turns CR LF, a lone CR, LF and U+2029 into paragraph breaks, and gives them back as U+2029 in its
// raw text (QTextDocument::toRawText), every other character untouched. Its plain text
// (toPlainText) would also turn no-break spaces into spaces and U+2028 into line feeds, so editors
// that hand text on read the raw text through `fromEditor`, with the line break of the text they
// were given.
namespace EditableText {

// The line break the text uses most: "\r\n", "\r" or "\n"; "\n" for a text without one or a tie.
QString lineEnding(QStringView text);

// The editor's raw text with each paragraph break written as `lineEnding`.
QString fromEditor(QStringView rawText, QStringView lineEnding);

} // namespace EditableText

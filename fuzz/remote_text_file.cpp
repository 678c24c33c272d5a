// A remote file's bytes as an editor takes them: the text it is given, and what goes back.

#include "Files/RemoteTextFile.h"

#include "Require.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const RemoteTextFile file(bytes, "stamp");
    const QString &text = file.text();
    // The editor holds the text as given: nothing in it becomes a line break of the editor's own.
    for (const QChar c : text)
        require(c != u'\r' && c != QChar::ParagraphSeparator && c != QChar(0xFDD0) && c != QChar(0xFDD1));
    // Unedited, a text goes back as the very bytes read; anything else never goes back.
    require(file.bytesFor(text) == (file.isText() ? std::optional(bytes) : std::nullopt));
    require(!file.keepsEdits() || file.isText());
    // An edit goes back only where it changes nothing else, and reads back as the text edited.
    const QString edited = text + QStringLiteral("\nx\u00a0\u2028");
    const std::optional<QByteArray> written = file.bytesFor(edited);
    require(written.has_value() == file.keepsEdits());
    if (written) {
        const RemoteTextFile again(*written, "stamp");
        require(again.isText() && again.keepsEdits() && again.text() == edited);
    }
    return 0;
}

#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A server's name as text to edit, and the edited text back as the server's bytes. A name that is
// not valid UTF-8 shows each byte that is not part of a valid sequence as U+FFFD; whatever of the
// name the user left as it was keeps its bytes.
namespace NameBytes {

// The name as text: each valid UTF-8 sequence as its character, each other byte as U+FFFD.
QString text(const QByteArray &raw);
// The bytes of the edited text: the unchanged start and end of `text(raw)` as the raw bytes they
// stand for, the changed part between them in UTF-8. None when the changed part holds U+FFFD in a
// name that is not UTF-8: which bytes it should stand for is not known.
std::optional<QByteArray> apply(const QByteArray &raw, const QString &edited);

} // namespace NameBytes

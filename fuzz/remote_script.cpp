// A remote command's output as the server sends it: standard output up to the script's start line
// in pieces cut anywhere, and the end of standard error with the script's end line.

#include "SSH/RemoteScript.h"

#include "Require.h"

#include <cstdint>

namespace {

void checkEnd(const QByteArray &input)
{
    QByteArray standardError = input;
    const std::optional<int> status = RemoteScript::takeEnd(standardError, "m4rk");
    if (!status) {
        require(standardError == input);
        return;
    }
    // A status of sh's (at most three digits) on the line that ends the input, taken off whole;
    // what is left stood between the start line (if any) and the end line.
    require(*status >= 0 && *status <= 999);
    const QByteArray tag = "quorvane-end:m4rk:";
    const qsizetype end = input.lastIndexOf(tag);
    require(end >= 0 && input.endsWith('\n'));
    require(input.sliced(end + tag.size()).chopped(1).toInt() == *status);
    const QByteArray start = RemoteScript::startLine("m4rk");
    const qsizetype begin = input.first(end).indexOf(start);
    require(standardError ==
            input.sliced(begin < 0 ? 0 : begin + start.size(), end - (begin < 0 ? 0 : begin + start.size())));
}

// The first byte says where the stream is cut; pieces of that length follow one another.
void checkStart(const QByteArray &input)
{
    if (input.isEmpty())
        return;
    const qsizetype piece = qsizetype(static_cast<unsigned char>(input[0]) % 23) + 1;
    const QByteArray stream = input.sliced(1);
    const QByteArray line = RemoteScript::startLine("m4rk");
    RemoteScript::OutputStart whole(line);
    const QByteArray once = whole.take(stream).toByteArray();
    RemoteScript::OutputStart cut(line);
    QByteArray pieces;
    for (qsizetype at = 0; at < stream.size(); at += piece)
        pieces += cut.take(QByteArrayView(stream).sliced(at, std::min(piece, stream.size() - at))).toByteArray();
    require(once == pieces);
    require(whole.found() == cut.found() && whole.dropped() == cut.dropped());
    const qsizetype at = stream.indexOf(line);
    require(whole.found() == (at >= 0));
    require(once == (at >= 0 ? stream.sliced(at + line.size()) : QByteArray()));
    require(whole.dropped() == stream.size() - once.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    checkEnd(input);
    checkStart(input);
    return 0;
}

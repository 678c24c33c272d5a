// What a login prints before and around its start-up line: the probe's answer, the output the
// start-up filter reads, and the output in which a prompt is looked for. The first byte picks the
// part; for the filter and the prompt, the second byte cuts the output into two reads.

#include "Terminal/ShellStartup.h"

#include "Require.h"

#include <QRegularExpression>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const QString suffix = QStringLiteral("Ab3dE6gH9k");
    const QByteArrayView input(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    if (data[0] % 3 == 2) {
        // A sign of a line editor is found wherever a read cut it, and only where it is.
        const qsizetype cut = qsizetype(data[1]) % (input.size() + 1);
        ShellStartup::PromptWatch watch;
        watch.feed(input.first(cut));
        watch.feed(input.sliced(cut));
        const bool sign = input.contains("\x1b[?2004h") || input.contains("\x1b]133;A") || input.contains("\x1b]133;B");
        require(watch.signalled() == sign);
        ShellStartup::looksLikePrompt(QString::fromUtf8(input));
        return 0;
    }
    if (data[0] % 3 == 0) {
        if (const std::optional<ShellStartup::Probe> probe = ShellStartup::parseProbe(input, suffix)) {
            require(probe->shell.startsWith(u'/'));
            const QString folder = ShellStartup::folder(probe->tempFolder, suffix);
            require(folder.startsWith(u'/') && !folder.contains(QStringLiteral("/../")));
            for (const QChar c : probe->tempFolder)
                require(c.isLetterOrNumber() || c == u'/' || c == u'.' || c == u'_' || c == u'-');
        }
        return 0;
    }
    const QString folder = ShellStartup::folder(QStringLiteral("/tmp"), suffix);
    const QByteArray line = ShellStartup::typedLine(folder, ShellStartup::Language::posix);
    const QByteArray marker = ShellStartup::markerPrefix(suffix);
    const qsizetype cut = qsizetype(data[1]) % (input.size() + 1);
    ShellStartup::OutputFilter filter(line, marker);
    QByteArray shown = filter.feed(input.first(cut));
    shown += filter.feed(input.sliced(cut));
    shown += filter.finish();
    // Nothing is invented but the clearing of a first prompt's rows, "ESC [ n A CR ESC [ J": what
    // is shown without it is the input with pieces taken out, in order.
    static const QRegularExpression cleared(QStringLiteral("\x1b\\[[0-9]+A\r\x1b\\[J"));
    shown = QString::fromLatin1(shown).remove(cleared).toLatin1();
    require(shown.size() <= input.size());
    qsizetype at = 0;
    for (const char c : shown) {
        while (at < input.size() && input[at] != c)
            ++at;
        require(at < input.size());
        ++at;
    }
    // Output without an echo or the marker passes whole. An echo drawn across rows has carriage
    // returns, line feeds, backspaces or control sequences between its characters; without any of
    // them, an echo can only stand in the output as the line itself.
    const bool drawsRows =
        input.contains('\r') || input.contains('\n') || input.contains('\b') || input.contains('\x1b');
    if (!drawsRows && !input.contains(QByteArrayView(line).chopped(1)) && !input.contains(marker))
        require(shown == input);
    return 0;
}

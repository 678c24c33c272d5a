// The server's answer to the git diff command: the diff, the untracked marker and paths, or the
// no-repository marker. The first byte picks the exit status.

#include "Terminal/GitDiffService.h"

#include "Require.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const int exitStatus = data[0] % 5;
    const QString output = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const GitDiffResult result = GitDiffService::result(output, exitStatus, u"fatal: boom", true);
    if (exitStatus != 0)
        require(result.kind == GitDiffResult::Kind::error);
    if (result.kind == GitDiffResult::Kind::diff)
        require(!result.lines.isEmpty() || !result.untracked.isEmpty());
    for (const DiffHunkLine &line : result.lines)
        require(!line.text.contains(u'\n'));
    return 0;
}

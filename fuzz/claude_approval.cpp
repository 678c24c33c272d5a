// The permission prompt read out of a session's transcript, whether its options still end it, and
// the agreement of a logged call with it: a command made of the same bytes, a file they name, and
// rows made of them.

#include "Terminal/ClaudeApproval.h"

#include "Require.h"

#include <nlohmann/json.hpp>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString transcript = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    ClaudeApproval::optionsLast(transcript);
    const std::optional<ClaudeApproval> screen = ClaudeApproval::parse(transcript);
    if (!screen)
        return 0;
    require(!screen->exact);
    const std::string text = transcript.toStdString();
    for (const char *tool : {"Bash", "Edit", "Write", "Read"}) {
        const ClaudeApproval logged =
            ClaudeApproval::fromTool(QString::fromLatin1(tool), {{"command", text},
                                                                 {"file_path", text},
                                                                 {"old_string", text},
                                                                 {"new_string", text.substr(text.size() / 2)},
                                                                 {"content", text}});
        logged.agreesWith(*screen);
    }
    // An empty command agrees with no prompt.
    require(!ClaudeApproval::fromTool(QStringLiteral("Bash"), {{"command", ""}}).agreesWith(*screen));
    return 0;
}

// The permission prompt read out of a session's transcript.

#include "Terminal/ClaudeApproval.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString transcript = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    ClaudeApproval::parse(transcript);
    return 0;
}

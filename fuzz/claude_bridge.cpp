// What the Claude Code bridge reads from a server: the status probe's output, the event log's
// newest line after the two clocks, and Claude Code's settings file, merged and unmerged. The
// logged call is then held against the prompt parsed from the same bytes.

#include "Terminal/ClaudeBridge.h"

#include "Require.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    ClaudeBridge::parseStatus(bytes);
    const std::optional<ClaudeApproval> logged = ClaudeBridge::approvalFromLog("1000\n999\n" + bytes);
    ClaudeBridge::approvalFromLog(bytes);
    if (logged) {
        require(logged->exact);
        if (const std::optional<ClaudeApproval> screen = ClaudeApproval::parse(QString::fromUtf8(bytes)))
            logged->agreesWith(*screen);
        // A call agrees with nothing it is not: not with itself taken as exact.
        require(!logged->agreesWith(*logged));
    }

    try {
        const QByteArray merged = ClaudeBridge::mergedSettings(bytes, QStringLiteral("/home/u v"));
        // Adding is idempotent, and taking the entry out again always finds it.
        require(ClaudeBridge::mergedSettings(merged, QStringLiteral("/home/u v")) == merged);
        require(ClaudeBridge::settingsWithoutBridge(merged).has_value());
    } catch (const ClaudeBridge::BridgeError &) {
    }
    try {
        ClaudeBridge::settingsWithoutBridge(bytes);
    } catch (const ClaudeBridge::BridgeError &) {
    }
    return 0;
}

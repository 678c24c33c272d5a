// What the Claude Code bridge reads from a server: the status probe's output, the event log's
// newest line after the two clocks, and Claude Code's settings file, merged and unmerged.

#include "Terminal/ClaudeBridge.h"

#include "Require.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    ClaudeBridge::parseStatus(bytes);
    ClaudeBridge::approvalFromLog("1000\n999\n" + bytes);
    ClaudeBridge::approvalFromLog(bytes);

    const QString settings = QString::fromUtf8(bytes);
    try {
        const QByteArray merged = ClaudeBridge::mergedSettings(settings, QStringLiteral("/home/u"));
        // Adding is idempotent, and taking the entry out again always finds it.
        require(ClaudeBridge::mergedSettings(QString::fromUtf8(merged), QStringLiteral("/home/u")) == merged);
        require(ClaudeBridge::settingsWithoutBridge(QString::fromUtf8(merged)).has_value());
    } catch (const ClaudeBridge::BridgeError &) {
    }
    try {
        ClaudeBridge::settingsWithoutBridge(settings);
    } catch (const ClaudeBridge::BridgeError &) {
    }
    return 0;
}

#pragma once

#include <QList>
#include <QString>

#include <optional>

// How the dictation hotkeys drive a workflow: held down for the recording, or pressed once to
// start and once more to stop. Stored as "hold" or "toggle".
enum class HotkeyMode { hold, toggle };

namespace HotkeyModes {
inline QString rawValue(HotkeyMode mode)
{
    return mode == HotkeyMode::hold ? QStringLiteral("hold") : QStringLiteral("toggle");
}
inline std::optional<HotkeyMode> fromRawValue(const QString &raw)
{
    if (raw == QLatin1String("hold"))
        return HotkeyMode::hold;
    if (raw == QLatin1String("toggle"))
        return HotkeyMode::toggle;
    return std::nullopt;
}
inline const QList<HotkeyMode> &allCases()
{
    static const QList<HotkeyMode> cases = {HotkeyMode::hold, HotkeyMode::toggle};
    return cases;
}
} // namespace HotkeyModes

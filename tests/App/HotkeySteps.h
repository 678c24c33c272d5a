#pragma once

#include "App/HotkeyService.h"

#include "fixtures/Spin.h"

#include <QStringList>

#include <functional>

// How the hotkey tests play a user's keys and read back what was reported.
namespace HotkeySteps {

// An event as the tests write it: "reached transcription", "down …", "up …", "discard …", "cancel".
inline QString describe(const HotkeyEvent &event)
{
    const QString type = event.type ? WorkflowTypes::rawValue(*event.type) : QString();
    switch (event.kind) {
    case HotkeyEvent::Kind::reached:
        return QStringLiteral("reached ") + type;
    case HotkeyEvent::Kind::withdrawn:
        return QStringLiteral("withdrawn ") + type;
    case HotkeyEvent::Kind::tooShort:
        return QStringLiteral("too short ") + type;
    case HotkeyEvent::Kind::down:
        return QStringLiteral("down ") + type;
    case HotkeyEvent::Kind::up:
        return QStringLiteral("up ") + type;
    case HotkeyEvent::Kind::discard:
        return QStringLiteral("discard ") + type;
    case HotkeyEvent::Kind::cancel:
        break;
    }
    return QStringLiteral("cancel");
}

// Plays the steps: "+name" presses and "-name" lets go (through `press`), "~" holds longer than a
// combination takes to settle, "300ms" holds that long. Then gives the last step a moment to be
// reported.
inline void play(const QStringList &steps, const std::function<void(const QString &name, bool down)> &press)
{
    for (const QString &step : steps) {
        if (step == QLatin1String("~"))
            Spin::wait(HotkeyService::settleDelayMs + 500); // past the settling
        else if (step.endsWith(QLatin1String("ms")))
            Spin::wait(step.chopped(2).toInt()); // the user holds the keys
        else
            press(step.mid(1), step.startsWith(u'+'));
    }
    Spin::wait(150); // for the last step's report
}

} // namespace HotkeySteps

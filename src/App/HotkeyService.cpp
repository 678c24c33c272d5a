#include "App/HotkeyService.h"


HotkeyService::HotkeyService(QObject *parent)
    : QObject(parent)
{
}

HotkeyService::~HotkeyService() = default;

bool HotkeyService::start()
{
    if (m_watcher)
        return m_watcher->isRunning();
    m_watcher = new X11KeyWatcher(this);
    connect(m_watcher, &X11KeyWatcher::modifiersChanged, this, &HotkeyService::handleModifiers);
    connect(m_watcher, &X11KeyWatcher::escapePressed, this, [this] {
        if (isOwnWindowActive && isOwnWindowActive())
            return;
        handleEscape();
    });
    return m_watcher->start();
}

QString HotkeyService::errorText() const { return m_watcher ? m_watcher->errorText() : QString(); }

std::optional<WorkflowType> HotkeyService::workflowForModifiers(unsigned modifiers)
{
    switch (modifiers & (shift | control | alt | super)) {
    case control | alt:
        return WorkflowType::textImprover;
    case shift | control | alt:
        return WorkflowType::localTranscription;
    case control | alt | super:
        return WorkflowType::transcription;
    case shift | control | alt | super:
        return WorkflowType::emojiText;
    default:
        return std::nullopt;
    }
}

QString HotkeyService::label(WorkflowType type)
{
    switch (type) {
    case WorkflowType::transcription:
        return QStringLiteral("Strg + Alt + Super");
    case WorkflowType::localTranscription:
        return QStringLiteral("Strg + Alt + Umschalt");
    case WorkflowType::textImprover:
        return QStringLiteral("Strg + Alt");
    case WorkflowType::emojiText:
        return QStringLiteral("Strg + Alt + Umschalt + Super");
    case WorkflowType::dampfAblassen:
        break;
    }
    return {};
}

void HotkeyService::handleModifiers(unsigned modifiers)
{
    if (const std::optional<WorkflowType> type = workflowForModifiers(modifiers)) {
        // Moving from one combination to another while held keeps the first one.
        if (!m_activeCombo) {
            m_activeCombo = type;
            emitEvent(HotkeyEvent::down(*type));
        }
        return;
    }
    if (const std::optional<WorkflowType> held = std::exchange(m_activeCombo, std::nullopt))
        emitEvent(HotkeyEvent::up(*held));
}

void HotkeyService::handleEscape()
{
    // The combination is forgotten without an `up`: the cancel replaces it.
    m_activeCombo.reset();
    emitEvent(HotkeyEvent::cancel());
}

void HotkeyService::emitEvent(const HotkeyEvent &event)
{
    if (onHotkeyEvent)
        onHotkeyEvent(event);
}

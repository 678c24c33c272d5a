#include "App/HotkeyService.h"


HotkeyService::HotkeyService(QObject *parent)
    : QObject(parent)
{
    m_settle.setSingleShot(true);
    m_settle.setTimerType(Qt::PreciseTimer);
    m_settle.setInterval(settleDelayMs);
    connect(&m_settle, &QTimer::timeout, this, &HotkeyService::settled);
}

HotkeyService::~HotkeyService() = default;

bool HotkeyService::start()
{
    if (m_watcher)
        return m_watcher->isRunning();
    m_watcher = new X11KeyWatcher(this);
    connect(m_watcher, &X11KeyWatcher::modifiersChanged, this, &HotkeyService::handleModifiers);
    connect(m_watcher, &X11KeyWatcher::otherKeyPressed, this, &HotkeyService::handleOtherKey);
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
    const unsigned previous = std::exchange(m_modifiers, modifiers & (shift | control | alt | super));
    const std::optional<WorkflowType> type = workflowForModifiers(m_modifiers);
    if (m_blocked) {
        m_blocked = m_modifiers != 0;
        return;
    }
    if (m_activeCombo) {
        // Moving from one combination to another while held keeps the first one.
        if (!type)
            emitEvent(HotkeyEvent::up(*std::exchange(m_activeCombo, std::nullopt)));
        return;
    }
    const bool released = (m_modifiers & previous) == m_modifiers && m_modifiers != previous;
    if (m_candidate && released) {
        // Let go before it settled: the set held until now is what was meant.
        m_settle.stop();
        const WorkflowType tapped = *std::exchange(m_candidate, std::nullopt);
        if (m_mode == HotkeyMode::toggle) {
            emitEvent(HotkeyEvent::down(tapped));
            emitEvent(HotkeyEvent::up(tapped));
        }
        return;
    }
    if (type == m_candidate)
        return;
    m_candidate = type;
    if (type)
        m_settle.start();
    else
        m_settle.stop();
}

void HotkeyService::settled()
{
    if (!m_candidate || m_blocked || m_activeCombo)
        return;
    m_activeCombo = std::exchange(m_candidate, std::nullopt);
    emitEvent(HotkeyEvent::down(*m_activeCombo));
}

void HotkeyService::handleOtherKey()
{
    if (m_modifiers == 0)
        return;
    m_blocked = true;
    m_settle.stop();
    m_candidate.reset();
    if (const std::optional<WorkflowType> held = std::exchange(m_activeCombo, std::nullopt))
        emitEvent(HotkeyEvent::discard(*held));
}

void HotkeyService::handleEscape()
{
    // The combination is forgotten without an `up`: the cancel replaces it.
    m_settle.stop();
    m_candidate.reset();
    m_activeCombo.reset();
    emitEvent(HotkeyEvent::cancel());
}

void HotkeyService::emitEvent(const HotkeyEvent &event)
{
    if (onHotkeyEvent)
        onHotkeyEvent(event);
}

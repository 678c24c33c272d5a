/*
 * Turns held modifier keys into hotkey events. The keys come from an X11 watcher or, on Wayland,
 * from the desktop's shortcuts portal, whose signals are translated into modifier sets so that
 * both run through handleModifiers. A combination is first a candidate (`reached`) and becomes the
 * active one when the settle timer runs out (`down`). Until then it can be withdrawn or count as a
 * tap; afterwards it ends with `up`, `discard` or `cancel`. Candidate and active combination are
 * never set at the same time.
 */
#include "App/HotkeyService.h"

#include "Platform/DesktopSession.h"
#include "Platform/GlobalShortcutsPortal.h"
#include "Logging/Logging.h"

HotkeyService::HotkeyService(QObject *parent)
    : QObject(parent)
{
    m_settle.setSingleShot(true);
    // Qt's default coarse timer may be off by some percent; the settle time decides between a tap
    // and a hold.
    m_settle.setTimerType(Qt::PreciseTimer);
    m_settle.setInterval(settleDelayMs);
    connect(&m_settle, &QTimer::timeout, this, &HotkeyService::settled);
}

HotkeyService::~HotkeyService() = default;

bool HotkeyService::start()
{
    // The first call chooses the source; later calls only report how that one is doing.
    if (m_portal)
        return m_portal->errorText().isEmpty();
    if (!m_watcher && DesktopSession::isWayland())
        return startWithPortal(QDBusConnection::sessionBus());
    if (m_watcher)
        return m_watcher->isRunning();
    m_watcher = new X11KeyWatcher(this);
    connect(m_watcher, &X11KeyWatcher::modifiersChanged, this, &HotkeyService::handleModifiers);
    connect(m_watcher, &X11KeyWatcher::otherKeyPressed, this, &HotkeyService::handleOtherKey);
    connect(m_watcher, &X11KeyWatcher::escapePressed, this, [this] {
        // Escape pressed in a window of ours belongs to that window and cancels nothing here.
        if (isOwnWindowActive && isOwnWindowActive())
            return;
        handleEscape();
    });
    return m_watcher->start();
}

bool HotkeyService::startWithPortal(const QDBusConnection &bus)
{
    // Two sources would report the same keys twice. start() returns before it could come back
    // here, because one of the two pointers is set.
    if (m_portal || m_watcher)
        return start();
    m_portal = new GlobalShortcutsPortal(bus, this);
    connect(m_portal, &GlobalShortcutsPortal::activated, this, [this](const QString &id) { portalShortcut(id, true); });
    connect(m_portal, &GlobalShortcutsPortal::deactivated, this, [this](const QString &id) { portalShortcut(id, false); });
    connect(m_portal, &GlobalShortcutsPortal::bound, this, &HotkeyService::availabilityChanged);
    connect(m_portal, &GlobalShortcutsPortal::shortcutsChanged, this, &HotkeyService::availabilityChanged);
    connect(m_portal, &GlobalShortcutsPortal::failed, this, [this] {
        qCInfo(lcApp) << "no global hotkeys:" << m_portal->errorText();
        // What was held is let go: the desktop will not say so any more.
        handleModifiers(0);
        emit availabilityChanged();
    });
    QList<GlobalShortcutsPortal::Shortcut> shortcuts;
    // The id is the type's raw value, which portalShortcut turns back into the type. A type
    // without a trigger is not offered to the desktop.
    for (const WorkflowType type : WorkflowTypes::allCases())
        if (!portalTrigger(type).isEmpty())
            shortcuts.append({WorkflowTypes::rawValue(type),
                              QStringLiteral("Diktat: %1").arg(WorkflowTypes::defaultName(type)),
                              portalTrigger(type),
                              {}});
    m_portal->bind(shortcuts);
    // Says only that the request went out; how it ended arrives through the portal's signals, and
    // errorText tells of a failure.
    return true;
}

QString HotkeyService::errorText() const
{
    if (m_portal)
        return m_portal->errorText();
    return m_watcher ? m_watcher->errorText() : QString();
}

QString HotkeyService::keysLabel(WorkflowType type) const
{
    // Once bound, the desktop's own description comes first, since the keys it assigned may differ
    // from the trigger asked for.
    if (m_portal && m_portal->isBound())
        for (const GlobalShortcutsPortal::Shortcut &shortcut : m_portal->shortcuts())
            if (shortcut.id == WorkflowTypes::rawValue(type) && !shortcut.triggerDescription.isEmpty())
                return shortcut.triggerDescription;
    return label(type);
}

void HotkeyService::portalShortcut(const QString &id, bool down)
{
    const std::optional<WorkflowType> type = WorkflowTypes::fromRawValue(id);
    if (!type || portalTrigger(*type).isEmpty())
        return;
    if (down) {
        // Stands for the whole combination at once: an activated textImprover arrives as control
        // and alt held, whatever keys the desktop bound to it.
        handleModifiers(modifiersFor(*type));
        return;
    }
    // Letting go of a shortcut other than the one that counts changes nothing.
    if (m_candidate == type || m_activeCombo == type)
        handleModifiers(0);
}

std::optional<WorkflowType> HotkeyService::workflowForModifiers(unsigned modifiers)
{
    // The whole set has to match, so control + alt + super is transcription and not textImprover
    // with a key too many. Bits outside the four modifiers are ignored.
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

unsigned HotkeyService::modifiersFor(WorkflowType type)
{
    // Searches workflowForModifiers backwards, so the mapping is kept in one place. A type without
    // a combination gives 0, which handleModifiers would take as all keys released; portalShortcut
    // filters such types out first.
    for (unsigned modifiers = 0; modifiers <= (shift | control | alt | super); ++modifiers)
        if (workflowForModifiers(modifiers) == type)
            return modifiers;
    return 0;
}

QString HotkeyService::portalTrigger(WorkflowType type)
{
    // The portal's notation: the modifiers held, then the key that completes the combination.
    switch (type) {
    case WorkflowType::transcription:
        return QStringLiteral("CTRL+ALT+Super_L");
    case WorkflowType::localTranscription:
        return QStringLiteral("CTRL+ALT+Shift_L");
    case WorkflowType::textImprover:
        return QStringLiteral("CTRL+Alt_L");
    case WorkflowType::emojiText:
        return QStringLiteral("CTRL+ALT+SHIFT+Super_L");
    case WorkflowType::dampfAblassen:
        break;
    }
    return {};
}

// The keys as shown to the user; they have to name the same sets as workflowForModifiers.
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
    // The set before this change is kept to tell a released key from an added one.
    const unsigned previous = std::exchange(m_modifiers, modifiers & (shift | control | alt | super));
    const std::optional<WorkflowType> type = workflowForModifiers(m_modifiers);
    if (m_blocked) {
        // The block ends only when all modifiers are up, and the change that ends it raises no
        // event.
        m_blocked = m_modifiers != 0;
        return;
    }
    if (m_activeCombo) {
        // Moving from one combination to another while held keeps the first one.
        if (!type)
            emitEvent(HotkeyEvent::up(*std::exchange(m_activeCombo, std::nullopt)));
        return;
    }
    // True when keys only went up: from shift + control + alt to control + alt the new set lies
    // within the old one and differs from it. The candidate localTranscription then counts as
    // tapped, although control + alt is a combination too.
    const bool released = (m_modifiers & previous) == m_modifiers && m_modifiers != previous;
    if (m_candidate && released) {
        // Let go before it settled: the set held until now is what was meant.
        m_settle.stop();
        const WorkflowType tapped = *std::exchange(m_candidate, std::nullopt);
        if (m_mode == HotkeyMode::toggle) {
            // In toggle mode a tap is a complete press, so both events go out together; otherwise
            // the hold was too short to dictate.
            emitEvent(HotkeyEvent::down(tapped));
            emitEvent(HotkeyEvent::up(tapped));
        } else {
            emitEvent(HotkeyEvent::tooShort(tapped));
        }
        return;
    }
    // An unchanged candidate keeps its running timer; the same holds when there was none and still
    // is none.
    if (type == m_candidate)
        return;
    // Keys pressed one by one pass through smaller combinations: control + alt reaches
    // textImprover, and adding super withdraws it before transcription is reached.
    if (const std::optional<WorkflowType> left = std::exchange(m_candidate, type))
        emitEvent(HotkeyEvent::withdrawn(*left));
    if (type) {
        // Restarts a running timer, so the settle time counts from the last change of combination.
        m_settle.start();
        emitEvent(HotkeyEvent::reached(*type));
    } else {
        m_settle.stop();
    }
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
    // Plain typing must not block: with no modifier held, the block would last into the next
    // combination and swallow it.
    if (m_modifiers == 0)
        return;
    // The modifiers belong to some other shortcut, such as control + alt + T. An unsettled
    // combination is withdrawn, one already reported as down is discarded.
    m_blocked = true;
    m_settle.stop();
    if (const std::optional<WorkflowType> reached = std::exchange(m_candidate, std::nullopt))
        emitEvent(HotkeyEvent::withdrawn(*reached));
    if (const std::optional<WorkflowType> held = std::exchange(m_activeCombo, std::nullopt))
        emitEvent(HotkeyEvent::discard(*held));
}

void HotkeyService::handleEscape()
{
    // The combination is forgotten without an `up`: the cancel replaces it.
    m_settle.stop();
    if (const std::optional<WorkflowType> reached = std::exchange(m_candidate, std::nullopt))
        emitEvent(HotkeyEvent::withdrawn(*reached));
    m_activeCombo.reset();
    // Sent even when no combination is held, as after a tap in toggle mode, where `up` has already
    // gone out.
    emitEvent(HotkeyEvent::cancel());
}

void HotkeyService::emitEvent(const HotkeyEvent &event)
{
    if (onHotkeyEvent)
        onHotkeyEvent(event);
}

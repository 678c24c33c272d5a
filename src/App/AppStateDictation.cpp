// The dictation side of the application state: launching a workflow, its phases on the status
// item, the delayed steps, and delivering its text to a terminal or another program's window.

#include "App/AppState.h"
#include "Services/LocalTranscriptionModels.h"

#include "Services/GraphemeCount.h"
#include "Services/KeychainService.h"
#include "Services/Logging.h"

#include <QCoreApplication>
#include <QPointer>

#include <unistd.h>

namespace {

const QString recordingStatus = QStringLiteral("Aufnahme läuft ...");

} // namespace

bool AppState::isWorkflowAvailable(WorkflowType type) const
{
    const bool modelInstalled = isSelectedLocalModelInstalled();
    const bool keyStored = KeychainService::load(KeychainKey::openAIAPIKey).has_value();
    switch (type) {
    case WorkflowType::localTranscription:
        return modelInstalled;
    case WorkflowType::transcription:
        return m_appSettings.secureLocalModeEnabled ? modelInstalled : keyStored;
    case WorkflowType::textImprover:
    case WorkflowType::dampfAblassen:
    case WorkflowType::emojiText:
        return !m_appSettings.secureLocalModeEnabled && keyStored;
    }
    return false;
}

QString AppState::unavailableReason(WorkflowType type) const
{
    const bool local = m_appSettings.secureLocalModeEnabled;
    if (type == WorkflowType::localTranscription || (type == WorkflowType::transcription && local))
        return QStringLiteral("Kein lokales Sprachmodell ist installiert. In den Einstellungen lässt sich eines "
                              "installieren.");
    if (local)
        return QStringLiteral("Im lokalen Modus gibt es nur das Diktat ohne Umschreiben.");
    return QStringLiteral("Kein OpenAI-Schlüssel ist hinterlegt. In den Einstellungen lässt er sich eintragen.");
}

void AppState::startWorkflow(WorkflowType type, WorkflowLaunchSource source)
{
    if (!isWorkflowAvailable(type)) {
        if (source == WorkflowLaunchSource::manual) {
            setPage(PopoverPage::settings);
            return;
        }
        // A hotkey with no window of ours open: the user hears why nothing records.
        if (!m_activeWorkflow) {
            setMenuBarStatus(MenuBarStatus::error(type));
            scheduleMenuBarStatusReset(statusResetDelay);
        }
        emit dictationNotice(unavailableReason(type));
        return;
    }
    // A workflow that still records is stopped, not reset: it goes on to transcribe and deliver.
    // One that already processes is left to finish: its text still arrives where its dictation
    // began (only an explicit stop or cancel ends it).
    if (const std::shared_ptr<Workflow> previous = m_activeWorkflow; previous && previous->isRecording())
        previous->stop();
    cancelStep(m_menuBarStatusResetStep);
    cancelStep(m_workflowCleanupStep);
    m_activeLaunchSource = source;
    m_activePasteTarget =
        source == WorkflowLaunchSource::hotkeyBackground ? captureCurrentFrontmostApp() : m_lastPopoverPasteTarget;

    const DictationSettings settings{m_appSettings, m_transcriptionSettings, m_textImprovementSettings,
                                     m_dampfAblassenSettings, m_emojiTextSettings};
    std::shared_ptr<Workflow> workflow =
        makeWorkflow ? makeWorkflow(type, settings) : WorkflowFactory::make(type, settings);
    if (!workflow)
        return;
    const Workflow *key = workflow.get();
    m_pasteTargets[key] = m_activePasteTarget;
    connect(workflow.get(), &QObject::destroyed, this, [this, key] { m_pasteTargets.erase(key); });
    configureWorkflowHandlers(*workflow);
    setActiveWorkflow(workflow);
    workflow->start();
    if (m_appSettings.soundFeedbackEnabled && playSound)
        playSound(QStringLiteral("Pop"));
    setPage(source == WorkflowLaunchSource::manual ? PopoverPage::workflow : PopoverPage::main);
}

void AppState::setActiveWorkflow(std::shared_ptr<Workflow> workflow)
{
    if (m_activeWorkflow == workflow)
        return;
    m_activeWorkflow = std::move(workflow);
    emit activeWorkflowChanged();
}

void AppState::configureWorkflowHandlers(Workflow &workflow)
{
    QPointer self(this);
    workflow.setOnOutput([self](Workflow *sender, const QString &text) {
        if (self)
            self->handleWorkflowOutput(sender, text);
    });
    workflow.setOnPhaseChange([self](Workflow *sender, const WorkflowPhase &phase) {
        if (self)
            self->handleWorkflowPhaseChange(sender, phase);
    });
}

void AppState::handleWorkflowPhaseChange(Workflow *sender, const WorkflowPhase &phase)
{
    // A superseded workflow finishes on its own; it must not touch the status, the page or the
    // fields of the workflow that replaced it.
    if (sender != m_activeWorkflow.get())
        return;
    cancelStep(m_menuBarStatusResetStep);
    const WorkflowType type = sender->type();
    switch (phase.kind) {
    case WorkflowPhase::Kind::running:
        setMenuBarStatus(sender->isRecording() ? MenuBarStatus::recording(type) : MenuBarStatus::processing(type));
        break;
    case WorkflowPhase::Kind::done:
        setMenuBarStatus(MenuBarStatus::success(type));
        break;
    case WorkflowPhase::Kind::error:
        setMenuBarStatus(MenuBarStatus::error(type));
        if (m_appSettings.soundFeedbackEnabled && playSound)
            playSound(QStringLiteral("Basso"));
        if (m_activeLaunchSource == WorkflowLaunchSource::hotkeyBackground) {
            // No window of ours shows the message of a background run.
            emit dictationNotice(phase.text);
            // Kept alive until this call returns: the workflow is in the middle of setting its phase.
            // The workflow is in the middle of setting its phase: its last reference goes on the
            // next turn of the event loop, not under its feet.
            QMetaObject::invokeMethod(this, [keep = m_activeWorkflow] {}, Qt::QueuedConnection);
            setActiveWorkflow(nullptr);
            m_activePasteTarget.reset();
            setPage(PopoverPage::main);
        }
        scheduleMenuBarStatusReset(statusResetDelay);
        break;
    case WorkflowPhase::Kind::idle:
        if (!m_activeWorkflow)
            setMenuBarStatus(MenuBarStatus::idle());
        break;
    }
}

void AppState::handleWorkflowOutput(Workflow *sender, const QString &text)
{
    const bool active = sender == m_activeWorkflow.get();
    // The history entry and the count belong to the sender, whichever workflow is active now.
    m_history->record(text, sender->type());
    m_usage->recordDictation(graphemeCount(text));
    const auto target = m_pasteTargets.find(sender);
    const std::optional<PasteTarget> pasteTarget =
        active ? m_activePasteTarget : (target != m_pasteTargets.end() ? target->second : std::nullopt);
    const std::weak_ptr<Workflow> workflow = sender->weak_from_this();
    const WorkflowType type = sender->type();
    if (directTextSink && directTextSink(text)) {
        finishDelivery(workflow, type, std::nullopt);
    } else {
        QPointer self(this);
        pasteAtCursor(text, pasteTarget, [self, workflow, type](const std::optional<QString> &failure) {
            if (self)
                self->finishDelivery(workflow, type, failure);
        });
    }
    if (!active || sender != m_activeWorkflow.get())
        return;
    if (m_activeLaunchSource == WorkflowLaunchSource::hotkeyBackground)
        setPage(PopoverPage::main);
    // A failure reported already has replaced the success and its clean-up.
    if (sender->phase().kind == WorkflowPhase::Kind::done)
        scheduleWorkflowCleanup(cleanupDelay);
}

void AppState::finishDelivery(const std::weak_ptr<Workflow> &workflow, WorkflowType type,
                              const std::optional<QString> &failure)
{
    if (!failure) {
        if (m_appSettings.soundFeedbackEnabled && playSound)
            playSound(QStringLiteral("Glass"));
        return;
    }
    qCInfo(lcApp) << "dictated text not delivered:" << *failure;
    const std::shared_ptr<Workflow> sender = workflow.lock();
    // The popover closed for the paste; a background run's failure is told by its phase below.
    if (!sender || sender != m_activeWorkflow || m_activeLaunchSource != WorkflowLaunchSource::hotkeyBackground)
        emit dictationNotice(*failure);
    if (sender && sender == m_activeWorkflow) {
        // The run ends as a failure: its message on the workflow page, the failure sound, and a
        // background run is dropped (all through the phase).
        cancelStep(m_workflowCleanupStep);
        sender->setPhase(WorkflowPhase::error(*failure));
        return;
    }
    if (m_appSettings.soundFeedbackEnabled && playSound)
        playSound(QStringLiteral("Basso"));
    // Another dictation runs now: its status stays.
    if (m_activeWorkflow)
        return;
    setMenuBarStatus(MenuBarStatus::error(type));
    scheduleMenuBarStatusReset(statusResetDelay);
}

void AppState::cancelStep(std::optional<StepClock::Id> &step)
{
    if (step)
        m_clock->cancel(*step);
    step.reset();
}

void AppState::scheduleMenuBarStatusReset(double seconds)
{
    cancelStep(m_menuBarStatusResetStep);
    QPointer self(this);
    m_menuBarStatusResetStep = m_clock->schedule(seconds, [self] {
        if (!self)
            return;
        self->m_menuBarStatusResetStep.reset();
        // A popover-started workflow that failed keeps its error until it is reset.
        if (!self->m_activeWorkflow || self->m_activeWorkflow->phase().isIdle())
            self->setMenuBarStatus(MenuBarStatus::idle());
    });
}

void AppState::scheduleWorkflowCleanup(double seconds)
{
    if (!m_activeWorkflow)
        return;
    cancelStep(m_workflowCleanupStep);
    QPointer self(this);
    m_workflowCleanupStep = m_clock->schedule(seconds, [self, workflow = m_activeWorkflow] {
        if (!self)
            return;
        self->m_workflowCleanupStep.reset();
        if (self->m_activeWorkflow != workflow)
            return;
        workflow->reset();
        self->setActiveWorkflow(nullptr);
        self->m_activePasteTarget.reset();
        self->m_activeLaunchSource = WorkflowLaunchSource::manual;
        if (!self->m_isPopoverShown)
            self->setPage(PopoverPage::main);
        self->setMenuBarStatus(MenuBarStatus::idle());
    });
}

void AppState::resetCurrentWorkflow()
{
    if (const std::shared_ptr<Workflow> workflow = m_activeWorkflow)
        workflow->reset();
    setActiveWorkflow(nullptr);
    m_activePasteTarget.reset();
    m_activeLaunchSource = WorkflowLaunchSource::manual;
    cancelStep(m_menuBarStatusResetStep);
    cancelStep(m_workflowCleanupStep);
    setMenuBarStatus(MenuBarStatus::idle());
    setPage(PopoverPage::main);
}

QString AppState::workflowSubtitle(WorkflowType type) const
{
    const bool local = m_appSettings.secureLocalModeEnabled;
    switch (type) {
    case WorkflowType::textImprover:
        return local ? QStringLiteral("Im lokalen Modus pausiert.") : QStringLiteral("Geschrieben sprechen.");
    case WorkflowType::dampfAblassen:
        return local ? QStringLiteral("Im lokalen Modus pausiert.") : QStringLiteral("Frust rein. Entspannt raus.");
    case WorkflowType::emojiText:
        return local ? QStringLiteral("Im lokalen Modus pausiert.") : QStringLiteral("Text rein. Emojis dazu.");
    case WorkflowType::localTranscription:
        return QStringLiteral("Nur lokal. Kein Server.");
    case WorkflowType::transcription:
        if (!local)
            return QStringLiteral("Online: Whisper über OpenAI.");
        return isSelectedLocalModelInstalled()
                   ? QStringLiteral("Lokal: ") + LocalTranscriptionModel::displayName(selectedLocalModelName()) +
                         QLatin1Char('.')
                   : QStringLiteral("Lokales Whisper-Modell fehlt.");
    }
    return {};
}

void AppState::setAccessibilityPermissionGranted(bool granted)
{
    if (m_accessibilityPermissionGranted == granted)
        return;
    m_accessibilityPermissionGranted = granted;
    emit accessibilityPermissionGrantedChanged();
}

void AppState::requestAccessibilityPermission()
{
    if (!m_desktop)
        return;
    setAccessibilityPermissionGranted(m_desktop->isTrusted(true));
    QPointer self(this);
    for (const double seconds : {1.0, 3.0}) {
        m_clock->schedule(seconds, [self] {
            if (self && self->m_desktop)
                self->setAccessibilityPermissionGranted(self->m_desktop->isTrusted(false));
        });
    }
}

void AppState::refreshAccessibilityPermission()
{
    setAccessibilityPermissionGranted(m_desktop && m_desktop->isTrusted(false));
}

std::optional<PasteTarget> AppState::captureCurrentFrontmostApp()
{
    if (!m_desktop)
        return std::nullopt;
    std::optional<PasteTarget> active = m_desktop->activeWindow();
    if (active && active->processIdentifier == qint64(::getpid()))
        active->own = true;
    return active;
}

void AppState::writeSensitiveTextToPasteboard(const QString &text)
{
    if (m_desktop)
        m_desktop->writeSensitiveText(text);
}

void AppState::pasteAtCursor(const QString &text, const std::optional<PasteTarget> &target, DeliveryDone done)
{
    writeSensitiveTextToPasteboard(text);
    // The popover closes before the paste, so the target can come to the front.
    if (m_isPopoverShown)
        emit dismissPopoverRequested();
    if (!done) {
        const std::optional<WorkflowType> type =
            m_activeWorkflow ? std::optional<WorkflowType>(m_activeWorkflow->type()) : std::nullopt;
        QPointer self(this);
        done = [self, type](const std::optional<QString> &failure) {
            if (self && failure)
                self->setMenuBarStatus(MenuBarStatus::error(type));
        };
    }
    if (!target) {
        done(QStringLiteral("Kein Fenster war zum Einfügen gewählt. Der Text liegt in der Zwischenablage."));
        return;
    }
    if (target->own) {
        // Our own window: its selected terminal tab takes the text the safe way, no keystrokes.
        if (ownWindowTextSink && ownWindowTextSink(text, target->window))
            done(std::nullopt);
        else
            done(QStringLiteral("Im Hauptfenster ist kein verbundenes Terminal gewählt. Der Text liegt in der "
                                "Zwischenablage."));
        return;
    }
    setAccessibilityPermissionGranted(m_desktop && m_desktop->isTrusted(true));
    if (!m_accessibilityPermissionGranted) {
        done(QStringLiteral("Tippen in andere Programme ist nicht erlaubt. Der Text liegt in der Zwischenablage."));
        return;
    }
    attemptPasteTrusted(text, *target, pasteAttempts, done);
}

double AppState::pasteRetryDelay(int attemptsRemaining)
{
    if (attemptsRemaining >= 16)
        return 0.015;
    if (attemptsRemaining >= 8)
        return 0.025;
    return 0.04;
}

void AppState::attemptPasteTrusted(const QString &text, const PasteTarget &target, int attemptsRemaining,
                                   const DeliveryDone &done)
{
    if (!m_desktop) {
        done(QStringLiteral("Der Text ließ sich nicht einfügen. Er liegt in der Zwischenablage."));
        return;
    }
    const std::optional<PasteTarget> active = m_desktop->activeWindow();
    // The window, not only the program: a paste into another window of the same program would put
    // the text where the user did not dictate it.
    if (active && active->window == target.window) {
        if (m_desktop->paste(target, text))
            done(std::nullopt);
        else
            done(QStringLiteral("Der Text ließ sich nicht einfügen. Er liegt in der Zwischenablage."));
        return;
    }
    m_desktop->activate(target);
    if (attemptsRemaining <= 0) {
        // The target never came to the front: nothing typed anywhere.
        done(QStringLiteral("Das Zielfenster kam nicht nach vorn. Der Text liegt in der Zwischenablage."));
        return;
    }
    QPointer self(this);
    m_clock->schedule(pasteRetryDelay(attemptsRemaining), [self, text, target, attemptsRemaining, done] {
        if (self)
            self->attemptPasteTrusted(text, target, attemptsRemaining - 1, done);
    });
}

#include "App/DictationController.h"
#include "App/AppState.h"

#include "Services/GraphemeCount.h"
#include "Services/KeychainService.h"
#include "Logging/Logging.h"

#include <QPointer>

#include <algorithm>
#include <vector>

#include <unistd.h>

DictationController::DictationController(AppState &state)
    : m_state(state)
{
}

DictationController::~DictationController()
{
    // Nothing is delivered any more; while the list of paste targets still exists: the workflow's
    // end removes its entry.
    m_dictations.clear();
    cancelStep(m_orderWaitStep);
    dropEarlyMicrophone();
    m_activeWorkflow.reset();
    cancelStep(m_menuBarStatusResetStep);
    cancelStep(m_workflowCleanupStep);
}

bool DictationController::soundFeedbackEnabled() const { return m_state.appSettings().soundFeedbackEnabled; }

void DictationController::setDesktop(DesktopPaste *desktop)
{
    m_desktop = desktop;
    setAccessibilityPermissionGranted(desktop && desktop->isTrusted(false));
}

void DictationController::notePopoverPasteTarget() { m_lastPopoverPasteTarget = captureCurrentFrontmostApp(); }

bool DictationController::isWorkflowAvailable(WorkflowType type) const
{
    const bool modelInstalled = m_state.isSelectedLocalModelInstalled();
    // A key the keyring has not told about yet may be there: the run says so if it is not.
    const bool keyStored = !m_state.apiKey()->isAbsent();
    switch (type) {
    case WorkflowType::localTranscription:
        return modelInstalled;
    case WorkflowType::transcription:
        return m_state.appSettings().secureLocalModeEnabled ? modelInstalled : keyStored;
    case WorkflowType::textImprover:
    case WorkflowType::dampfAblassen:
    case WorkflowType::emojiText:
        return !m_state.appSettings().secureLocalModeEnabled && keyStored;
    }
    return false;
}

QString DictationController::unavailableReason(WorkflowType type) const
{
    const bool local = m_state.appSettings().secureLocalModeEnabled;
    if (type == WorkflowType::localTranscription || (type == WorkflowType::transcription && local))
        return QStringLiteral("Kein lokales Sprachmodell ist installiert. In den Einstellungen lässt sich eines "
                              "installieren.");
    if (local)
        return QStringLiteral("Im lokalen Modus gibt es nur das Diktat ohne Umschreiben.");
    return QStringLiteral("Kein OpenAI-Schlüssel ist hinterlegt. In den Einstellungen lässt er sich eintragen.");
}

void DictationController::startWorkflow(WorkflowType type, WorkflowLaunchSource source)
{
    if (!isWorkflowAvailable(type)) {
        if (source == WorkflowLaunchSource::manual) {
            m_state.setPage(PopoverPage::settings);
            return;
        }
        // A hotkey with no window of ours open: the user hears why nothing records.
        if (!m_activeWorkflow) {
            m_state.setMenuBarStatus(MenuBarStatus::error(type));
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

    // A workflow that records since its keys were complete is taken up with what it heard.
    std::shared_ptr<Workflow> workflow;
    if (m_earlyWorkflow && m_earlyWorkflow->type() == type)
        workflow = std::exchange(m_earlyWorkflow, nullptr);
    dropEarlyMicrophone();
    const bool early = workflow != nullptr;
    if (!workflow)
        workflow = newWorkflow(type);
    if (!workflow)
        return;
    const Workflow *key = workflow.get();
    m_dictations.push_back({key, type, workflow, std::nullopt, m_activePasteTarget, false, false});
    connect(workflow.get(), &QObject::destroyed, this, [this, key] { dictationEnded(key); });
    configureWorkflowHandlers(*workflow);
    setActiveWorkflow(workflow);
    if (early)
        handleWorkflowPhaseChange(workflow.get(), workflow->phase());
    else
        workflow->start();
    if (soundFeedbackEnabled() && playSound)
        playSound(QStringLiteral("Pop"));
    m_state.setPage(source == WorkflowLaunchSource::manual ? PopoverPage::workflow : PopoverPage::main);
}

std::shared_ptr<Workflow> DictationController::newWorkflow(WorkflowType type) const
{
    const DictationSettings settings{m_state.appSettings(), m_state.transcriptionSettings(),
                                     m_state.textImprovementSettings(), m_state.dampfAblassenSettings(),
                                     m_state.emojiTextSettings()};
    return makeWorkflow ? makeWorkflow(type, settings) : WorkflowFactory::make(type, settings);
}

void DictationController::openMicrophoneEarly(WorkflowType type)
{
    dropEarlyMicrophone();
    if (!isWorkflowAvailable(type))
        return;
    // No callbacks yet: its phases show once a start takes it up.
    m_earlyWorkflow = newWorkflow(type);
    if (m_earlyWorkflow)
        m_earlyWorkflow->start();
}

void DictationController::dropEarlyMicrophone()
{
    if (const std::shared_ptr<Workflow> workflow = std::exchange(m_earlyWorkflow, nullptr))
        workflow->reset();
}

void DictationController::setActiveWorkflow(std::shared_ptr<Workflow> workflow)
{
    if (m_activeWorkflow == workflow)
        return;
    m_activeWorkflow = std::move(workflow);
    emit activeWorkflowChanged();
}

void DictationController::configureWorkflowHandlers(Workflow &workflow)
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

void DictationController::handleWorkflowPhaseChange(Workflow *sender, const WorkflowPhase &phase)
{
    if (phase.kind == WorkflowPhase::Kind::error || phase.kind == WorkflowPhase::Kind::idle) {
        const auto pending = std::find_if(m_dictations.begin(), m_dictations.end(), [sender](const Dictation &each) {
            return each.workflow == sender && !each.text && !each.ended;
        });
        // No window of ours shows the failure of a superseded dictation.
        if (pending != m_dictations.end() && sender != m_activeWorkflow.get() &&
            phase.kind == WorkflowPhase::Kind::error)
            emit dictationNotice(QStringLiteral("Ein früheres Diktat ist fehlgeschlagen: ") + phase.text);
        dictationEnded(sender);
    }
    // A superseded workflow finishes on its own; it must not touch the status, the page or the
    // fields of the workflow that replaced it.
    if (sender != m_activeWorkflow.get())
        return;
    cancelStep(m_menuBarStatusResetStep);
    const WorkflowType type = sender->type();
    switch (phase.kind) {
    case WorkflowPhase::Kind::running:
        m_state.setMenuBarStatus(sender->isRecording() ? MenuBarStatus::recording(type) : MenuBarStatus::processing(type));
        break;
    case WorkflowPhase::Kind::done:
        m_state.setMenuBarStatus(MenuBarStatus::success(type));
        break;
    case WorkflowPhase::Kind::error:
        m_state.setMenuBarStatus(MenuBarStatus::error(type));
        if (soundFeedbackEnabled() && playSound)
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
            m_state.setPage(PopoverPage::main);
        }
        scheduleMenuBarStatusReset(statusResetDelay);
        break;
    case WorkflowPhase::Kind::idle:
        if (!m_activeWorkflow)
            m_state.setMenuBarStatus(MenuBarStatus::idle());
        break;
    }
}

void DictationController::handleWorkflowOutput(Workflow *sender, const QString &text)
{
    const bool active = sender == m_activeWorkflow.get();
    const auto dictation = std::find_if(m_dictations.begin(), m_dictations.end(),
                                        [sender](const Dictation &each) { return each.workflow == sender; });
    if (dictation != m_dictations.end() && !dictation->text) {
        // Recorded now, not when its turn comes: an earlier dictation may keep it waiting until the
        // program ends.
        m_state.history()->record(text, dictation->type);
        m_state.usage()->recordDictation(graphemeCount(text));
        dictation->text = text;
        deliverInOrder();
    }
    if (!active || sender != m_activeWorkflow.get())
        return;
    if (m_activeLaunchSource == WorkflowLaunchSource::hotkeyBackground)
        m_state.setPage(PopoverPage::main);
    // A failure reported already has replaced the success and its clean-up.
    if (sender->phase().kind == WorkflowPhase::Kind::done)
        scheduleWorkflowCleanup(cleanupDelay);
}

void DictationController::dictationEnded(const Workflow *workflow)
{
    for (Dictation &each : m_dictations) {
        if (each.workflow == workflow && !each.text)
            each.ended = true;
    }
    deliverInOrder();
}

void DictationController::deliverInOrder()
{
    std::vector<Dictation> ready;
    for (auto each = m_dictations.begin(); each != m_dictations.end();) {
        if (each->text) {
            ready.push_back(std::move(*each));
            each = m_dictations.erase(each);
        } else if (each->ended) {
            each = m_dictations.erase(each);
        } else if (each->overtaken) {
            ++each;
        } else {
            break;
        }
    }
    // A text behind a dictation still at work waits, for a while.
    const bool waiting = std::any_of(m_dictations.begin(), m_dictations.end(),
                                     [](const Dictation &each) { return each.text.has_value(); });
    if (!waiting) {
        cancelStep(m_orderWaitStep);
    } else if (!m_orderWaitStep) {
        QPointer self(this);
        m_orderWaitStep = m_clock->schedule(orderWaitDelay, [self] {
            if (!self)
                return;
            self->m_orderWaitStep.reset();
            for (Dictation &each : self->m_dictations) {
                if (each.text)
                    break;
                each.overtaken = true;
            }
            emit self->dictationNotice(QStringLiteral("Ein früheres Diktat wird noch verarbeitet. Der Text des "
                                                      "späteren kommt zuerst."));
            self->deliverInOrder();
        });
    }
    for (const Dictation &dictation : ready) {
        // Where the dictation began, whichever window or tab is in front now: a window of ours that
        // came up meanwhile (a first start that restores its tabs) is not where the user was.
        const std::weak_ptr<Workflow> workflow = dictation.weak;
        const WorkflowType type = dictation.type;
        QPointer self(this);
        pasteAtCursor(*dictation.text, dictation.target, [self, workflow, type](const std::optional<QString> &failure) {
            if (self)
                self->finishDelivery(workflow, type, failure);
        });
    }
}

void DictationController::finishDelivery(const std::weak_ptr<Workflow> &workflow, WorkflowType type,
                              const std::optional<QString> &failure)
{
    if (!failure) {
        if (soundFeedbackEnabled() && playSound)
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
    if (soundFeedbackEnabled() && playSound)
        playSound(QStringLiteral("Basso"));
    // Another dictation runs now: its status stays.
    if (m_activeWorkflow)
        return;
    m_state.setMenuBarStatus(MenuBarStatus::error(type));
    scheduleMenuBarStatusReset(statusResetDelay);
}

void DictationController::cancelStep(std::optional<StepClock::Id> &step)
{
    if (step)
        m_clock->cancel(*step);
    step.reset();
}

void DictationController::scheduleMenuBarStatusReset(double seconds)
{
    cancelStep(m_menuBarStatusResetStep);
    QPointer self(this);
    m_menuBarStatusResetStep = m_clock->schedule(seconds, [self] {
        if (!self)
            return;
        self->m_menuBarStatusResetStep.reset();
        // A popover-started workflow that failed keeps its error until it is reset.
        if (!self->m_activeWorkflow || self->m_activeWorkflow->phase().isIdle())
            self->m_state.setMenuBarStatus(MenuBarStatus::idle());
    });
}

void DictationController::scheduleWorkflowCleanup(double seconds)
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
        if (!self->m_state.isPopoverShown())
            self->m_state.setPage(PopoverPage::main);
        self->m_state.setMenuBarStatus(MenuBarStatus::idle());
    });
}

void DictationController::resetCurrentWorkflow()
{
    if (const std::shared_ptr<Workflow> workflow = m_activeWorkflow)
        workflow->reset();
    setActiveWorkflow(nullptr);
    m_activePasteTarget.reset();
    m_activeLaunchSource = WorkflowLaunchSource::manual;
    cancelStep(m_menuBarStatusResetStep);
    cancelStep(m_workflowCleanupStep);
    m_state.setMenuBarStatus(MenuBarStatus::idle());
    m_state.setPage(PopoverPage::main);
}

void DictationController::setAccessibilityPermissionGranted(bool granted)
{
    if (m_accessibilityPermissionGranted == granted)
        return;
    m_accessibilityPermissionGranted = granted;
    emit accessibilityPermissionGrantedChanged();
}

void DictationController::requestAccessibilityPermission()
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

void DictationController::refreshAccessibilityPermission()
{
    setAccessibilityPermissionGranted(m_desktop && m_desktop->isTrusted(false));
}

std::optional<PasteTarget> DictationController::captureCurrentFrontmostApp()
{
    if (!m_desktop)
        return std::nullopt;
    std::optional<PasteTarget> active = m_desktop->activeWindow();
    if (active && active->processIdentifier == qint64(::getpid())) {
        active->own = true;
        if (const std::optional<QUuid> session = sessionShownIn ? sessionShownIn(active->window) : std::nullopt)
            active->session = *session;
    }
    return active;
}

void DictationController::writeSensitiveTextToPasteboard(const QString &text)
{
    if (m_desktop)
        m_desktop->writeSensitiveText(text);
}

void DictationController::pasteAtCursor(const QString &text, const std::optional<PasteTarget> &target, DeliveryDone done)
{
    if (!done) {
        const std::optional<WorkflowType> type =
            m_activeWorkflow ? std::optional<WorkflowType>(m_activeWorkflow->type()) : std::nullopt;
        QPointer self(this);
        done = [self, type](const std::optional<QString> &failure) {
            if (self && failure)
                self->m_state.setMenuBarStatus(MenuBarStatus::error(type));
        };
    }
    // One text at a time, in the order they came: a second dictation finished while the first still
    // waits for its window or its keys must neither overtake it nor replace it on the clipboard.
    m_deliveries.push_back({text, target, std::move(done)});
    if (!m_delivering)
        deliverNext();
}

void DictationController::deliverNext()
{
    if (m_deliveries.empty())
        return;
    Delivery delivery = std::move(m_deliveries.front());
    m_deliveries.pop_front();
    m_delivering = true;
    m_keystrokeSent = false;
    QPointer self(this);
    deliver(delivery.text, delivery.target,
            [self, done = std::move(delivery.done)](const std::optional<QString> &failure) {
                done(failure);
                if (!self)
                    return;
                if (!self->m_keystrokeSent) {
                    self->m_delivering = false;
                    self->deliverNext();
                    return;
                }
                // The target fetches the clipboard when it handles the paste keystroke, a moment
                // after it was sent: the next text takes the clipboard only after that, also one
                // that comes while this hold runs (a second dictation that ends right after the
                // first was pasted).
                self->m_clock->schedule(clipboardHoldDelay, [self] {
                    if (!self)
                        return;
                    self->m_delivering = false;
                    self->deliverNext();
                });
            });
}

void DictationController::deliver(const QString &text, const std::optional<PasteTarget> &target,
                                  const DeliveryDone &reported)
{
    if (target && target->own) {
        deliverToSession(text, *target, reported);
        return;
    }
    // The clipboard holds this text from here on, whatever an earlier delivery put there, unless the
    // desktop refused it: then a failure says where the text really is.
    writeSensitiveTextToPasteboard(text);
    const bool onClipboard = m_desktop && m_desktop->clipboardHolds(text);
    const DeliveryDone done = [reported, onClipboard](const std::optional<QString> &failure) {
        if (!failure || onClipboard) {
            reported(failure);
            return;
        }
        QString message = *failure;
        for (const QLatin1String note : {QLatin1String(" Der Text liegt in der Zwischenablage."),
                                         QLatin1String(" Er liegt in der Zwischenablage.")}) {
            if (message.endsWith(note))
                message = message.chopped(note.size()) + QStringLiteral(" Der Text steht im Verlauf.");
        }
        reported(message);
    };
    // The popover closes before the paste, so the target can come to the front.
    if (m_state.isPopoverShown())
        emit dismissPopoverRequested();
    if (!target) {
        reported(QStringLiteral("Wo du beim Start des Diktats warst, ist nicht bekannt, darum wurde nichts eingefügt. "
                                "Der Text steht im Verlauf") +
                 (onClipboard ? QStringLiteral(" und liegt in der Zwischenablage.") : QStringLiteral(".")));
        return;
    }
    setAccessibilityPermissionGranted(m_desktop && m_desktop->isTrusted(true));
    if (!m_accessibilityPermissionGranted) {
        done(QStringLiteral("Tippen in andere Programme ist nicht erlaubt. Der Text liegt in der Zwischenablage."));
        return;
    }
    awaitModifiersUp(text, *target, int(modifiersWait / modifiersPoll), done);
}

void DictationController::deliverToSession(const QString &text, const PasteTarget &target, const DeliveryDone &done)
{
    // The popover was in front of the window the dictation began over.
    if (m_state.isPopoverShown())
        emit dismissPopoverRequested();
    // The session takes the text the safe way, no keystrokes: the tab where the dictation began,
    // not the one shown now.
    const SessionDelivery delivered =
        target.session.isNull() || !sessionTextSink ? SessionDelivery::closed : sessionTextSink(text, target.session);
    if (delivered == SessionDelivery::typed) {
        done(std::nullopt);
        return;
    }
    const QString reason = target.session.isNull() ? QStringLiteral("Beim Start des Diktats war kein Terminal gewählt.")
                           : delivered == SessionDelivery::closed
                               ? QStringLiteral("Der Tab, in dem das Diktat begann, ist geschlossen.")
                               : QStringLiteral("Der Tab, in dem das Diktat begann, ist nicht verbunden.");
    writeSensitiveTextToPasteboard(text);
    const bool onClipboard = m_desktop && m_desktop->clipboardHolds(text);
    done(reason + (onClipboard ? QStringLiteral(" Der Text steht im Verlauf und liegt in der Zwischenablage.")
                               : QStringLiteral(" Der Text steht im Verlauf.")));
}

void DictationController::awaitModifiersUp(const QString &text, const PasteTarget &target, int checksRemaining,
                                           const DeliveryDone &done)
{
    // The hotkey's keys still down would join the paste keystroke (Ctrl+Alt+V pastes nothing) or
    // the typed characters.
    if (!m_desktop || !m_desktop->modifiersHeld()) {
        attemptPasteTrusted(text, target, pasteAttempts, done);
        return;
    }
    if (checksRemaining <= 0) {
        done(QStringLiteral("Strg, Alt, Umschalt oder Super blieben gedrückt. Der Text liegt in der Zwischenablage."));
        return;
    }
    QPointer self(this);
    m_clock->schedule(modifiersPoll, [self, text, target, checksRemaining, done] {
        if (self)
            self->awaitModifiersUp(text, target, checksRemaining - 1, done);
    });
}

double DictationController::pasteRetryDelay(int attemptsRemaining)
{
    if (attemptsRemaining >= 16)
        return 0.015;
    if (attemptsRemaining >= 8)
        return 0.025;
    return 0.04;
}

void DictationController::attemptPasteTrusted(const QString &text, const PasteTarget &target, int attemptsRemaining,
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
        DesktopPaste *desktop = m_desktop;
        desktop->paste(target, text, [self = QPointer(this), desktop, done](bool delivered) {
            if (delivered && self)
                self->m_keystrokeSent = true;
            if (delivered)
                done(std::nullopt);
            else if (const QString reason = self && self->m_desktop == desktop ? desktop->failureText() : QString();
                     !reason.isEmpty())
                done(reason);
            else
                done(QStringLiteral("Der Text ließ sich nicht einfügen. Er liegt in der Zwischenablage."));
        });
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

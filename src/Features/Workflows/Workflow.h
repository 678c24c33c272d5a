#pragma once

#include "Features/Workflows/WorkflowPhase.h"
#include "Features/Workflows/WorkflowType.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class AudioRecording;

// What every dictation workflow offers the application state, the hotkeys, the status item and the
// popover, so that they drive and show any of them alike. A workflow lives for one run. Main thread
// only.
//
// Create workflows with std::make_shared: a run that is still processing keeps its workflow alive
// until it ends, so a workflow dropped by its owner (a new start supersedes it) still finishes and
// still reaches its callbacks. Both callbacks name their sender, so the owner can tell a superseded
// workflow's late result from the active one's.
class Workflow : public QObject, public std::enable_shared_from_this<Workflow> {
    Q_OBJECT
public:
    using OutputCallback = std::function<void(Workflow *sender, const QString &text)>;
    using PhaseCallback = std::function<void(Workflow *sender, const WorkflowPhase &phase)>;

    ~Workflow() override;

    WorkflowType type() const { return m_type; }
    const WorkflowPhase &phase() const { return m_phase; }
    // Stores the phase; `phaseChanged` only when it differs, `onPhaseChange` on every assignment,
    // before this returns. Written by the workflow itself and by the popover's retry.
    void setPhase(const WorkflowPhase &phase);

    // Whether the microphone is being recorded right now.
    virtual bool isRecording() const = 0;
    // The recorder of a recording workflow, for the level shown while it records; none otherwise.
    virtual AudioRecording *recorder() const { return nullptr; }

    const OutputCallback &onOutput() const { return m_onOutput; }
    // Set once by the owner, right after construction and before start().
    void setOnOutput(OutputCallback callback);
    void setOnPhaseChange(PhaseCallback callback);

    // Begins recording (or listening).
    virtual void start() = 0;
    // Ends recording and starts processing; or, when not recording, cancels processing and shows idle.
    virtual void stop() = 0;
    // Abandons the run: processing cancelled, recording stopped and deleted, idle.
    virtual void reset() = 0;

signals:
    // The phase changed (equal assignments stay silent).
    void phaseChanged();
    void callbacksChanged();

protected:
    explicit Workflow(WorkflowType type, QObject *parent = nullptr);

    // A successful run: done(text) first, then onOutput(text), once.
    void deliver(const QString &text);

private:
    const WorkflowType m_type;
    WorkflowPhase m_phase;
    OutputCallback m_onOutput;
    PhaseCallback m_onPhaseChange;
};

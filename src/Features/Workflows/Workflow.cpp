/*
 * Holds the phase of a run and reports it by Qt signal and by callback. deliver() is the path for
 * a successful run and goes through setPhase() before it hands out the text.
 */
#include "Features/Workflows/Workflow.h"

Workflow::Workflow(WorkflowType type, QObject *parent)
    : QObject(parent)
    , m_type(type)
{}

Workflow::~Workflow() = default;

void Workflow::setPhase(const WorkflowPhase &phase)
{
    const bool changed = !(m_phase == phase);
    m_phase = phase;
    if (changed)
        emit phaseChanged();
    if (m_onPhaseChange) {
        // A copy: the callback may replace itself or reset the owner's state.
        const PhaseCallback callback = m_onPhaseChange;
        callback(this, m_phase);
    }
}

void Workflow::setOnOutput(OutputCallback callback)
{
    m_onOutput = std::move(callback);
    emit callbacksChanged();
}

void Workflow::setOnPhaseChange(PhaseCallback callback)
{
    m_onPhaseChange = std::move(callback);
    emit callbacksChanged();
}

void Workflow::deliver(const QString &text)
{
    setPhase(WorkflowPhase::done(text));
    // Looked up after setPhase() has returned, so a phase callback that swaps the output callback
    // decides who gets the text. The copy keeps the function alive if it replaces itself while
    // running.
    if (m_onOutput) {
        const OutputCallback callback = m_onOutput;
        callback(this, text);
    }
}

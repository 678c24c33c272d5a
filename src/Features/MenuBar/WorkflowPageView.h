#pragma once

#include "Features/MenuBar/RecordingHintView.h"
#include "Features/MenuBar/RunningWorkflowView.h"
#include "Features/Workflows/WorkflowType.h"

#include <QPointer>
#include <QWidget>

class AppState;
class QVBoxLayout;

// The popover's page while a dictation runs: a back button, the workflow's symbol and name, and
// the running workflow's view. Empty while no workflow is active. The popover's footer is the
// root's.
class WorkflowPageView : public QWidget {
    Q_OBJECT
public:
    explicit WorkflowPageView(AppState *appState, QWidget *parent = nullptr);

    // The clock of the elapsed time; the system's wall clock unless a test puts its own.
    void setClock(RecordingHintView::Clock clock);

    // The colour of the workflow's symbol in the page header.
    static QColor symbolColour(WorkflowType type);

    RunningWorkflowView *runningView() const { return m_running; }

private:
    void rebuild();

    QPointer<AppState> m_appState;
    RecordingHintView::Clock m_clock;
    QVBoxLayout *m_layout;
    QWidget *m_content = nullptr;
    QPointer<RunningWorkflowView> m_running;
};

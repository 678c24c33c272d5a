/*
 * Shows the active workflow by throwing the whole page away and building a new one, instead of
 * updating widgets in place. The constructor, a change of the active workflow and a new clock all
 * end in rebuild(), which reads the dictation controller afresh. The back button only resets the
 * controller's workflow; the page itself goes when the change signal comes back here.
 */
#include "Features/MenuBar/WorkflowPageView.h"

#include "App/AppState.h"
#include "Features/MenuBar/HubStyle.h"
#include "Features/MenuBar/PopoverChrome.h"
#include "Features/MenuBar/RunningWorkflowView.h"
#include "Features/MenuBar/WorkflowRowView.h"
#include "Platform/SymbolIcons.h"
#include "Views/StatusDot.h"
#include "Views/SubtleButton.h"
#include "Views/ViewStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

WorkflowPageView::WorkflowPageView(AppState *appState, QWidget *parent)
    : QWidget(parent)
    , m_appState(appState)
    , m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("workflowPage"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    if (appState)
        connect(appState->dictation(), &DictationController::activeWorkflowChanged, this, &WorkflowPageView::rebuild);
    // The signal reports changes only, so a workflow that is already active needs this first
    // build.
    rebuild();
}

void WorkflowPageView::setClock(RecordingHintView::Clock clock)
{
    // The running view takes its clock when it is constructed, so a new clock reaches it only
    // through a rebuild.
    m_clock = std::move(clock);
    rebuild();
}

QColor WorkflowPageView::symbolColour(WorkflowType type)
{
    switch (type) {
    case WorkflowType::transcription:
        return HubStyle::blue();
    case WorkflowType::localTranscription:
        return StatusDot::green();
    case WorkflowType::textImprover:
        return HubStyle::purple();
    case WorkflowType::dampfAblassen:
        return StatusDot::orange();
    case WorkflowType::emojiText:
        return HubStyle::cyan();
    }
    // Reached only by a value outside the cases above; the result is an invalid QColor.
    return {};
}

void WorkflowPageView::rebuild()
{
    if (m_content) {
        // Later, not now: the back button that dropped the workflow is still in its click.
        m_content->hide();
        m_content->deleteLater();
        m_content = nullptr;
    }
    // The old view lives until its deferred deletion, so the QPointer would not clear itself yet
    // and runningView() would return a view that is on its way out.
    m_running = nullptr;
    Workflow *workflow = m_appState ? m_appState->dictation()->activeWorkflow() : nullptr;
    if (!workflow)
        return;
    m_content = new QWidget;
    auto *page = new QVBoxLayout(m_content);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 10, 16, 10);
    SubtleButton *back = pageBackButton();
    QPointer<AppState> state = m_appState;
    // The guarded copy turns null when the application state is destroyed, so a later click does
    // nothing.
    connect(back, &SubtleButton::clicked, this, [state] {
        if (state)
            state->dictation()->resetCurrentWorkflow();
    });
    header->addWidget(back);
    header->addStretch(1);
    auto *icon = new QLabel;
    icon->setObjectName(QStringLiteral("workflowSymbol"));
    icon->setAccessibleName(WorkflowRowView::symbol(workflow->type()));
    icon->setPixmap(SymbolIcons::pixmap(WorkflowRowView::symbol(workflow->type()), symbolColour(workflow->type()), 11,
                                        devicePixelRatioF()));
    header->addWidget(icon);
    header->addSpacing(5);
    auto *name = ViewStyle::text(m_appState->displayName(workflow->type()), 12, QFont::Medium,
                               ViewStyle::primary);
    name->setObjectName(QStringLiteral("workflowName"));
    header->addWidget(name);
    page->addLayout(header);
    page->addWidget(ViewStyle::divider());

    // A workflow of a kind its type does not call for shows no content.
    if (const std::optional<RunningWorkflowView::Variant> variant = RunningWorkflowView::variantFor(*workflow)) {
        m_running = new RunningWorkflowView(workflow, *variant, m_clock);
        page->addWidget(m_running);
    }
    page->addStretch(1);
    // Adding it to the layout also gives the parentless content its parent, which then owns it.
    m_layout->addWidget(m_content);
}

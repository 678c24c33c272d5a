/*
 * Shows a tab's terminal views, which it only borrows, side by side in a splitter. A mode change
 * goes through handleModeChange, which has the shell open or close the second session and then
 * calls showContent; a changed split controller calls showContent directly. For each pane, lend
 * gives the earlier view back before it inserts another.
 */
#include "Hosts/SessionDetailView.h"

#include "App/QuorvaneShell.h"
#include "App/QuorvaneShellAppearance.h"
#include "App/SessionManager.h"
#include "Hosts/ThemedChrome.h"
#include "Terminal/View/QuorvaneTerminalView.h"

#include <QSplitter>
#include <QVBoxLayout>

namespace {

// Marks a view that already follows the shell's appearance, so that lending it again does not
// connect it twice.
constexpr auto followsKey = "quorvaneFollowsShell";

} // namespace

SessionDetailView::SessionDetailView(QuorvaneShell *shell, SessionManager *sessions, std::shared_ptr<TerminalTab> tab,
                                     QWidget *parent)
    : QWidget(parent)
    , m_shell(shell)
    , m_sessions(sessions)
    , m_tab(std::move(tab))
    , m_splitter(new QSplitter(Qt::Horizontal))
{
    // The margin around the terminal shows the terminal's own background.
    ThemedChrome::follow(shell, this, ThemedChrome::Fill::background);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(0);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setMinimumSize(480, 300);
    layout->addWidget(m_splitter);

    connect(m_tab.get(), &TerminalTab::modeChanged, this, [this] { handleModeChange(m_tab->mode()); });
    connect(m_tab.get(), &TerminalTab::splitControllerChanged, this, &SessionDetailView::showContent);
    showContent();
}

SessionDetailView::~SessionDetailView()
{
    // Must happen here: the base destructor deletes child widgets, and views still in the splitter
    // would go with it.
    handBack(m_split);
    handBack(m_main);
}

void SessionDetailView::handBack(QPointer<TerminalView> &slot)
{
    if (!slot)
        return;
    slot->hide();
    slot->setParent(nullptr);
    slot = nullptr;
}

void SessionDetailView::lend(QPointer<TerminalView> &slot, TerminalSessionController *controller, int index)
{
    TerminalView *view = controller ? QuorvaneTerminalView::forController(controller) : nullptr;
    // Keeping the same view in place avoids needless reparenting; this also covers an empty slot
    // with no controller.
    if (view == slot)
        return;
    handBack(slot);
    if (!view)
        return;
    if (!view->property(followsKey).toBool()) {
        QuorvaneShellAppearance::follow(m_shell, view);
        view->setProperty(followsKey, true);
    }
    m_splitter->insertWidget(index, view);
    view->show();
    slot = view;
}

void SessionDetailView::showContent()
{
    // Until the files pane exists, files mode keeps showing the terminal.
    lend(m_main, m_tab->controller(), 0);
    // Outside split mode the null controller makes lend hand the second view back.
    lend(m_split, m_tab->mode() == SessionMode::split ? m_tab->splitController() : nullptr, 1);
    if (m_main)
        m_main->setFocus(Qt::OtherFocusReason);
}

void SessionDetailView::handleModeChange(SessionMode mode)
{
    switch (mode) {
    case SessionMode::terminal:
        // toggleSplit flips the state, so it is called only when the present state differs from
        // the one the mode wants.
        if (m_tab->splitController())
            m_shell->toggleSplit(m_tab);
        break;
    case SessionMode::files:
        // A listing already loaded is kept; only an empty one is fetched.
        if (m_tab->browserFiles().isEmpty())
            QCoro::connect(m_shell->refreshBrowser(m_tab), this, [] {});
        if (m_tab->splitController())
            m_shell->toggleSplit(m_tab);
        break;
    case SessionMode::split:
        if (!m_tab->splitController())
            m_shell->toggleSplit(m_tab);
        break;
    }
    showContent();
}

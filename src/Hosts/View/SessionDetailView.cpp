#include "Hosts/View/SessionDetailView.h"

#include "App/QuorvaneShell.h"
#include "Terminal/View/QuorvaneShellAppearance.h"
#include "App/SessionManager.h"
#include "Hosts/HostStore.h"
#include "Hosts/View/AIPanel.h"
#include "Hosts/View/ForwardsSheet.h"
#include "Hosts/View/SearchBar.h"
#include "Hosts/View/ThemedChrome.h"
#include "Platform/ScreenFit.h"
#include "Terminal/TerminalSessionController.h"
#include "Terminal/View/QuorvaneTerminalView.h"
#include "Views/ViewStyle.h"

#include <QApplication>
#include <QLineEdit>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

constexpr auto followsKey = "quorvaneFollowsShell";

// The column's terminal part: it asks for no more than its minimum, so that the failure bar above
// it gets the room its texts need first and the terminal takes what is left (and all that is left).
class TerminalColumn final : public QWidget {
public:
    QSize sizeHint() const override { return minimumSizeHint(); }
};

// The failure bar's place in the column: as tall as the bar at the column's width, while that
// leaves the terminal below its minimum height; in a window too small for both, the bar's texts
// scroll inside the place rather than reach over the terminal.
class FailureBarArea final : public QScrollArea {
public:
    explicit FailureBarArea(ConnectionFailureBar *bar)
        : m_bar(bar)
    {
        setObjectName(QStringLiteral("failureArea"));
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWidgetResizable(true);
        viewport()->setAutoFillBackground(false);
        setWidget(bar);
        m_wanted = bar->sizeHint().height();
    }

    QSize sizeHint() const override { return {m_bar->minimumSizeHint().width(), m_wanted}; }

    // At least the title's line, the rest to scroll to.
    QSize minimumSizeHint() const override
    {
        return {m_bar->minimumSizeHint().width(), std::min(m_wanted, 3 * fontMetrics().lineSpacing() + 24)};
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QScrollArea::resizeEvent(event);
        // A width the bar can be laid out for: its height at that width is the place's wish.
        const int wanted = m_bar->heightAt(event->size().width());
        if (wanted != m_wanted) {
            m_wanted = wanted;
            updateGeometry();
        }
        // Back to the bar's own width, which is narrower while a scroll bar stands beside it.
        if (m_bar->width() > 0 && m_bar->width() != event->size().width())
            m_bar->heightAt(m_bar->width());
    }

private:
    ConnectionFailureBar *m_bar;
    int m_wanted = 0;
};

} // namespace

SessionDetailView::SessionDetailView(QuorvaneShell *shell, SessionManager *sessions, std::shared_ptr<TerminalTab> tab,
                                     QWidget *parent)
    : QWidget(parent)
    , m_shell(shell)
    , m_sessions(sessions)
    , m_tab(std::move(tab))
    , m_column(new QVBoxLayout(this))
    , m_splitter(new QSplitter(Qt::Horizontal))
    , m_pages(new QStackedWidget)
{
    // The margin around the terminal shows the terminal's own background.
    ThemedChrome::follow(shell, this, ThemedChrome::Fill::background);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    auto *content = new TerminalColumn;
    m_content = content;
    auto *padding = new QVBoxLayout(content);
    padding->setContentsMargins(10, 10, 10, 10);
    padding->setSpacing(0);
    m_splitter->setChildrenCollapsible(false);
    // As in the local shell's detail: at most half the screen, so the window still fits on it.
    m_splitter->setMinimumSize(ScreenFit::bounded(QSize(480, 300), this, 0.5));
    m_pages->addWidget(m_splitter);
    padding->addWidget(m_pages);
    m_column->addWidget(content, 1);

    TerminalTab *tabObject = m_tab.get();
    connect(tabObject, &TerminalTab::modeChanged, this, [this] { handleModeChange(m_tab->mode()); });
    connect(tabObject, &TerminalTab::splitControllerChanged, this, &SessionDetailView::showContent);
    connect(tabObject, &TerminalTab::searchVisibleChanged, this, &SessionDetailView::showSearchBar);
    connect(tabObject, &TerminalTab::showAIPanelChanged, this, &SessionDetailView::presentSheets);
    connect(tabObject, &TerminalTab::showForwardsChanged, this, &SessionDetailView::presentSheets);
    connect(tabObject, &TerminalTab::showDiffChanged, this, &SessionDetailView::presentSheets);
    connect(tabObject, &TerminalTab::showBridgeChanged, this, &SessionDetailView::presentSheets);
    connect(tabObject, &TerminalTab::approvalChanged, this, &SessionDetailView::showApprovalCard);
    connect(tabObject, &TerminalTab::failureChanged, this, &SessionDetailView::showFailure);
    showContent();
    showSearchBar();
    showApprovalCard();
    showFailure();
    // A flag raised before this view existed: the sheet waits until the view sits in its window,
    // which it has to block.
    QMetaObject::invokeMethod(this, &SessionDetailView::presentSheets, Qt::QueuedConnection);
}

SessionDetailView::~SessionDetailView()
{
    // Now, while the slots they report to still exist; their flags stay raised for the next view.
    delete m_aiPanel;
    delete m_forwardsSheet;
    delete m_diffSheet;
    delete m_bridgeSheet;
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
    if (m_tab->mode() == SessionMode::files) {
        handBack(m_split);
        // The terminal stays in its place behind the file manager: taken out and put back, it
        // would pass through a tiny size, which its session would take as the screen's width.
        lend(m_main, m_tab->controller(), 0);
        if (!m_filesPane) {
            m_filesPane = new FilesPane(m_sessions, m_tab);
            m_pages->addWidget(m_filesPane);
        }
        m_pages->setCurrentWidget(m_filesPane);
        return;
    }
    // The file session lives in the tab; the pane goes, and a return to files mode shows the same
    // folder and listing. The switch may come from inside the pane (a menu of its list): it is
    // deleted once that has returned.
    if (m_filesPane) {
        m_pages->removeWidget(m_filesPane);
        m_filesPane->hide();
        m_filesPane->deleteLater();
        m_filesPane = nullptr;
    }
    m_pages->setCurrentWidget(m_splitter);
    lend(m_main, m_tab->controller(), 0);
    lend(m_split, m_tab->mode() == SessionMode::split ? m_tab->splitController() : nullptr, 1);
    if (m_main)
        m_main->setFocus(Qt::OtherFocusReason);
}

void SessionDetailView::showSearchBar()
{
    const bool wanted = m_tab->searchVisible();
    if (wanted == !m_findRow.isNull())
        return;
    if (wanted) {
        m_searchBar = new SearchBar(m_tab);
        ThemedChrome::follow(m_shell, m_searchBar, ThemedChrome::Fill::chrome);
        m_findRow = SearchBar::insertRow(m_searchBar, m_column);
        return;
    }
    SearchBar::removeRow(m_findRow, m_main);
    m_findRow = nullptr;
    m_searchBar = nullptr;
}

void SessionDetailView::showApprovalCard()
{
    // Rebuilt on every change: the exact approval from the server hook replaces the one read from
    // the screen in place.
    const bool hadFocus = m_approvalRow && m_approvalRow->isAncestorOf(QApplication::focusWidget());
    if (m_approvalRow) {
        // Later, not now: the card's own button may still be delivering its click.
        m_approvalRow->hide();
        m_approvalRow->deleteLater();
        m_approvalRow = nullptr;
        m_approvalCard = nullptr;
    }
    const std::optional<ClaudeApproval> &approval = m_tab->approval();
    if (!approval) {
        if (hadFocus && m_main)
            m_main->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The answers go only to the prompt this card shows: a click that arrives after that prompt was
    // answered, or after the next one took its place, types nothing.
    const QPointer<QuorvaneShell> shell = m_shell;
    const QUuid tabID = m_tab->id();
    const quint64 approvalId = m_tab->controller()->approvalId();
    const auto answer = [shell, tabID, approvalId](const QString &key) {
        return [shell, tabID, approvalId, key] {
            if (shell)
                shell->answerApproval(tabID, approvalId, key);
        };
    };
    const std::weak_ptr<TerminalTab> weakTab = m_tab;
    m_approvalRow = new QWidget;
    auto *rows = new QVBoxLayout(m_approvalRow);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    m_approvalCard = new ApprovalCard(*approval, answer(TerminalSessionController::allowOnce),
                                      answer(TerminalSessionController::allowAlways),
                                      answer(TerminalSessionController::deny), [weakTab] {
                                          if (const std::shared_ptr<TerminalTab> tab = weakTab.lock())
                                              tab->setShowDiff(true);
                                      });
    rows->addWidget(m_approvalCard);
    rows->addWidget(ViewStyle::divider());
    m_column->insertWidget(m_findRow ? 1 : 0, m_approvalRow);
    if (hadFocus)
        m_approvalCard->setFocus(Qt::OtherFocusReason);
}

void SessionDetailView::showFailure()
{
    const bool hadFocus = m_failureArea && m_failureArea->isAncestorOf(QApplication::focusWidget());
    if (m_failureArea) {
        // Later, not now: its own button may still be delivering the click that retries.
        m_failureArea->hide();
        m_failureArea->deleteLater();
        m_failureArea = nullptr;
        m_failureBar = nullptr;
    }
    const std::optional<ConnectionFailure> &failure = m_tab->failure();
    // While the failure waits, the terminal gives up room for it down to a few rows: it holds
    // nothing new before the next attempt, and on a small screen the bar would otherwise scroll.
    const QSize terminalMinimum = ScreenFit::bounded(QSize(480, 300), this, 0.5);
    m_splitter->setMinimumSize(failure ? QSize(terminalMinimum.width(), std::min(terminalMinimum.height(), 120))
                                       : terminalMinimum);
    if (!failure) {
        if (hadFocus && m_main)
            m_main->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The profile as saved now, which is what the hint is about and what a new attempt uses.
    SSHHost profile = m_tab->host();
    for (const SSHHost &saved : m_shell->hostStore()->hosts()) {
        if (saved.id == profile.id) {
            profile = saved;
            break;
        }
    }
    const QPointer<QuorvaneShell> shell = m_shell;
    const QPointer<SessionManager> sessions = m_sessions;
    const std::weak_ptr<TerminalTab> weakTab = m_tab;
    const QPointer<SessionDetailView> self = this;
    ConnectionFailureBar::Actions actions;
    actions.retry = [shell, weakTab] {
        if (const std::shared_ptr<TerminalTab> tab = weakTab.lock(); shell && tab)
            shell->retryConnection(tab);
    };
    actions.editProfile = [self, shell, weakTab] {
        const std::shared_ptr<TerminalTab> tab = weakTab.lock();
        if (!self || !shell || !tab || !self->onEditProfile)
            return;
        SSHHost edited = tab->host();
        for (const SSHHost &saved : shell->hostStore()->hosts()) {
            if (saved.id == edited.id) {
                edited = saved;
                break;
            }
        }
        self->onEditProfile(edited);
    };
    actions.openProfiles = [sessions] {
        if (sessions)
            sessions->openProfilesWindow();
    };
    m_failureBar = new ConnectionFailureBar(*failure, profile.authKind, std::move(actions));
    m_failureArea = new FailureBarArea(m_failureBar);
    m_column->insertWidget(m_column->indexOf(m_content), m_failureArea);
    if (isVisible())
        m_failureArea->show();
}

void SessionDetailView::presentSheets()
{
    // A sheet that has finished is gone even before its deletion comes round, so a flag raised
    // again at once presents a fresh one.
    const auto present = [this](auto *sheet, auto &slot) {
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        slot = sheet;
        connect(sheet, &QDialog::finished, this, [&slot, sheet] {
            if (slot == sheet)
                slot = nullptr;
        });
        sheet->open();
    };
    if (m_tab->showAIPanel() && !m_aiPanel)
        present(new AIPanel(m_tab, this), m_aiPanel);
    if (m_tab->showForwards() && !m_forwardsSheet)
        present(new ForwardsSheet(m_shell, m_tab, QStringLiteral("8080"), QStringLiteral("localhost"),
                                  QStringLiteral("80"), this),
                m_forwardsSheet);
    if (m_tab->showDiff() && !m_diffSheet)
        present(new GitDiffSheet(m_tab, this), m_diffSheet);
    if (m_tab->showBridge() && !m_bridgeSheet)
        present(new ClaudeBridgeSheet(m_shell, m_tab, this), m_bridgeSheet);
}

void SessionDetailView::handleModeChange(SessionMode mode)
{
    switch (mode) {
    case SessionMode::terminal:
        if (m_tab->splitController())
            m_shell->toggleSplit(m_tab);
        break;
    case SessionMode::files:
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

/*
 * Assembles the main window from bars, sidebar and detail area and decides which of them are
 * visible. applyChromeVisibility() derives that from m_sidebarVisible and m_fullscreen; it runs at
 * the end of the constructor, from setSidebarVisible() and when full screen is entered or left.
 * Requests to edit a profile from the sidebar, the detail area and the bottom bar meet in
 * showEditor(), which closes the previous editor before it opens the next. The frame and the
 * sidebar setting are kept in QSettings.
 */
#include "Hosts/View/MainWindowView.h"

#include "App/QuorvaneShell.h"
#include "App/SessionManager.h"
#include "Hosts/HostStore.h"
#include "Hosts/View/DetailHost.h"
#include "Hosts/View/EmptyStateView.h"
#include "Hosts/View/HostEditorView.h"
#include "Hosts/View/MainWindowBottomBar.h"
#include "Hosts/View/MainWindowTopBar.h"
#include "Hosts/View/SidebarView.h"
#include "Hosts/View/ThemedChrome.h"
#include "Views/WindowChromeStyler.h"
#include "Platform/ScreenFit.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QPropertyAnimation>
#include <QSettings>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

// The divider is one pixel thick and free to stretch along its length. It has no parent until a
// layout takes it in.
QWidget *line(QFrame::Shape shape)
{
    auto *divider = new QFrame;
    divider->setFrameShape(shape);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet(QStringLiteral("color: rgba(128, 128, 128, 0.35);"));
    if (shape == QFrame::HLine)
        divider->setFixedHeight(1);
    else
        divider->setFixedWidth(1);
    return divider;
}

} // namespace

MainWindowView::MainWindowView(QuorvaneShell *shell, SessionManager *sessions, const QList<QMenu *> &menus,
                               QWidget *parent)
    : QMainWindow(parent)
    , m_shell(shell)
    , m_sessions(sessions)
    , m_topBar(new MainWindowTopBar(shell, sessions))
    , m_topDivider(line(QFrame::HLine))
    , m_sidebar(new SidebarView(shell, sessions, [this](const SSHHost &host) { showEditor(host); }))
    , m_sidebarDivider(line(QFrame::VLine))
    , m_detail(new DetailHost(
          shell, sessions, [this] { showEditor(std::nullopt); }, [this](const SSHHost &host) { showEditor(host); }))
    , m_bottomDivider(line(QFrame::HLine))
    , m_bottomBar(new MainWindowBottomBar(shell, sessions))
    , m_sidebarAnimation(new QPropertyAnimation(m_sidebar, "maximumWidth", this))
    , m_sidebarVisible(QSettings().value(QLatin1String(sidebarVisibleKey), true).toBool())
{
    setWindowTitle(QStringLiteral("QUORVANE"));
    // The usual sizes where the screen has them; a remembered frame that no longer fits (another
    // screen, another scale) is brought back inside when the window shows (ScreenFit).
    setMinimumSize(ScreenFit::bounded(QSize(760, 440), this));
    resize(ScreenFit::bounded(QSize(1040, 660), this));
    // Comes after resize(), so that a saved frame wins over the default size. With nothing saved
    // the value is empty, restoreGeometry() returns false and the default stands.
    restoreGeometry(QSettings().value(QLatin1String(frameKey)).toByteArray());
    for (QMenu *menu : menus)
        menuBar()->addMenu(menu);

    auto *central = new QWidget;
    ThemedChrome::follow(shell, central, ThemedChrome::Fill::background);
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_topBar);
    column->addWidget(m_topDivider);
    auto *middle = new QHBoxLayout;
    middle->setSpacing(0);
    m_sidebar->setFixedWidth(SidebarView::columnWidth);
    middle->addWidget(m_sidebar);
    middle->addWidget(m_sidebarDivider);
    middle->addWidget(m_detail, 1);
    column->addLayout(middle, 1);
    column->addWidget(m_bottomDivider);
    column->addWidget(m_bottomBar);
    setCentralWidget(central);

    m_sidebarAnimation->setDuration(180);
    m_sidebarAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    // Runs when a slide reaches its end; stop() does not emit finished(), so a slide cut short
    // leaves the sidebar to its successor. After a slide out the sidebar is hidden only now, as it
    // had to stay visible while it moved. After a slide in the fixed width is set again, because
    // the slide had lowered the minimum to 0.
    connect(m_sidebarAnimation, &QPropertyAnimation::finished, this, [this] {
        if (!m_sidebarVisible || m_fullscreen)
            m_sidebar->hide();
        else
            m_sidebar->setFixedWidth(SidebarView::columnWidth);
    });
    connect(m_topBar, &MainWindowTopBar::sidebarToggleRequested, this,
            [this] { setSidebarVisible(!m_sidebarVisible); });
    m_bottomBar->onNewProfile = [this] { showEditor(std::nullopt); };
    // Between sessions with the keys of the desktop's terminals; the terminal leaves these two
    // chords to its window.
    for (const auto &[key, step] : {std::pair{Qt::Key_PageUp, -1}, std::pair{Qt::Key_PageDown, 1}}) {
        auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | key), this);
        connect(shortcut, &QShortcut::activated, this, [this, step] {
            if (m_sessions)
                m_sessions->showNeighbourSession(step);
        });
    }
    applyChromeVisibility(false);
}

MainWindowView::~MainWindowView() = default;

TerminalView *MainWindowView::currentTerminal() const
{
    return m_detail->currentTerminal();
}

QWidget *MainWindowView::emptyState() const
{
    return m_detail->emptyState();
}

void MainWindowView::setShowSettings(std::function<void()> action)
{
    m_bottomBar->onShowSettings = std::move(action);
}

// In full screen the new value is stored but the sidebar stays away; leaving full screen then
// applies it.
void MainWindowView::setSidebarVisible(bool visible)
{
    if (visible == m_sidebarVisible)
        return;
    m_sidebarVisible = visible;
    QSettings().setValue(QLatin1String(sidebarVisibleKey), visible);
    applyChromeVisibility(true);
}

void MainWindowView::applyChromeVisibility(bool animated)
{
    const bool bars = !m_fullscreen;
    m_topBar->setVisible(bars);
    m_topDivider->setVisible(bars);
    m_bottomDivider->setVisible(bars);
    m_bottomBar->setVisible(bars);

    const bool sidebar = m_sidebarVisible && !m_fullscreen;
    m_sidebarDivider->setVisible(sidebar);
    // Stopped first, so that a slide still under way cannot write its maximumWidth over the width
    // set below.
    m_sidebarAnimation->stop();
    // Shown before the slide, since a hidden widget takes no room in the layout and nothing would
    // be seen to move.
    if (sidebar)
        m_sidebar->show();
    // A window that is not on screen has nothing to slide, so the final state is set at once.
    if (!animated || !isVisible()) {
        m_sidebar->setFixedWidth(SidebarView::columnWidth);
        m_sidebar->setVisible(sidebar);
        return;
    }
    // Slides in from the leading edge and out to it.
    m_sidebarAnimation->setStartValue(sidebar ? 0 : m_sidebar->width());
    m_sidebarAnimation->setEndValue(sidebar ? SidebarView::columnWidth : 0);
    // The animation drives the maximum width alone. setFixedWidth() had raised the minimum to
    // columnWidth as well, and with that left in place the sidebar could not get narrower.
    m_sidebar->setMinimumWidth(0);
    m_sidebarAnimation->start();
}

void MainWindowView::showEditor(const std::optional<SSHHost> &host)
{
    m_editingHost = host;
    if (m_editor)
        m_editor->close();
    SSHHost edited;
    if (m_editingHost) {
        edited = *m_editingHost;
    } else {
        edited.id = QUuid::createUuid();
        edited.port = 22;
        edited.authKind = AuthKind::managedKey;
    }
    // The save handler runs after this method has returned, so it holds the shell through a
    // QPointer of its own and does nothing if the shell is gone.
    const QPointer<QuorvaneShell> shell = m_shell;
    // Opened from the main window, the editor offers no jump host.
    auto *editor = new HostEditorView(
        edited, {},
        [shell](const SSHHost &saved) {
            if (!shell)
                return;
            HostStore *store = shell->hostStore();
            // The id decides, not how the editor was opened: a new profile has a fresh id and is
            // added, an existing one is updated, and one removed from the store while its editor
            // was open is added again.
            const bool known = std::any_of(store->hosts().cbegin(), store->hosts().cend(),
                                           [&](const SSHHost &h) { return h.id == saved.id; });
            if (known)
                store->update(saved);
            else
                store->add(saved);
        },
        this);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    m_editor = editor;
    editor->open();
}

void MainWindowView::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // WindowStateChange also comes for minimising and maximising; the comparison lets only
    // entering and leaving full screen through.
    if (event->type() == QEvent::WindowStateChange && isFullScreen() != m_fullscreen) {
        m_fullscreen = isFullScreen();
        applyChromeVisibility(false);
    }
}

void MainWindowView::saveFrame() const
{
    QSettings().setValue(QLatin1String(frameKey), saveGeometry());
}

void MainWindowView::closeEvent(QCloseEvent *event)
{
    saveFrame();
    QMainWindow::closeEvent(event);
}

void MainWindowView::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    // Moves from before the window shows, such as those of the constructor's restoreGeometry(),
    // must not overwrite the saved frame.
    if (isVisible())
        saveFrame();
}

void MainWindowView::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (isVisible())
        saveFrame();
}

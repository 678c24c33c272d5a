#include "Features/MenuBar/MenuBarPopover.h"

#include "Platform/WindowAppearance.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

MenuBarPopover::MenuBarPopover(QWidget *content, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setFixedSize(contentWidth, contentHeight);
    // A panel without a title: screen readers announce it by the program's name.
    setAccessibleName(QStringLiteral("Quorvane"));
    setWindowTitle(QStringLiteral("Quorvane"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &MenuBarPopover::focusWindowChanged);
}

QPoint MenuBarPopover::workAreaCorner()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    return QPoint(area.right() - contentWidth / 2 - 8, area.top());
}

void MenuBarPopover::showAt(const QPoint &anchor, bool activate)
{
    const QScreen *screen =
        QGuiApplication::screenAt(anchor) ? QGuiApplication::screenAt(anchor) : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    // Its size where the screen has the room; on a smaller one the session list gives up height.
    setFixedSize(area.isEmpty() ? QSize(contentWidth, contentHeight)
                                : QSize(contentWidth, contentHeight).boundedTo(area.size()));
    QRect frame(anchor, size());
    frame.moveLeft(anchor.x() - width() / 2);
    if (!area.isEmpty()) {
        // Panels sit at the top or the bottom: open away from the edge the anchor is on.
        if (anchor.y() > area.center().y())
            frame.moveBottom(anchor.y());
        frame.moveLeft(std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() - width() + 1)));
        frame.moveTop(std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() - height() + 1)));
    }
    m_hadFocus = false;
    m_closedByFocus.invalidate();
    setAttribute(Qt::WA_ShowWithoutActivating, !activate);
    move(frame.topLeft());
    // A panel of the tray, not a window of the task list. Before each showing: the window
    // manager drops the states of a window that was hidden.
    (void)winId();
    WindowAppearance::skipTaskbar(windowHandle());
    show();
    raise();
    if (activate)
        activateWindow();
}

bool MenuBarPopover::closedJustNow() const
{
    return m_closedByFocus.isValid() && m_closedByFocus.elapsed() < 400;
}

bool MenuBarPopover::isOurs(const QWindow *window) const
{
    // Its own dialogs and menus stand on it (their transient parent is the popover).
    for (const QWindow *w = window; w; w = w->transientParent()) {
        if (w == windowHandle())
            return true;
    }
    return false;
}

void MenuBarPopover::focusWindowChanged(QWindow *window)
{
    if (!isVisible() || QApplication::activePopupWidget())
        return;
    if (window && isOurs(window)) {
        m_hadFocus = true;
        return;
    }
    // Another window of ours took the focus, or the program lost it while the popover had it.
    if (window || m_hadFocus) {
        m_closedByFocus.start();
        hide();
    }
}

void MenuBarPopover::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Cancel)) {
        hide();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MenuBarPopover::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    qApp->installEventFilter(this);
}

bool MenuBarPopover::eventFilter(QObject *watched, QEvent *event)
{
    // A click into another window of ours while the popover had no focus to lose.
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType() && isVisible()) {
        const QWidget *window = static_cast<QWidget *>(watched)->window();
        if (window != this && !isOurs(window->windowHandle()) && window->windowType() != Qt::Popup)
            hide();
    }
    return QWidget::eventFilter(watched, event);
}

void MenuBarPopover::hideEvent(QHideEvent *event)
{
    qApp->removeEventFilter(this);
    QWidget::hideEvent(event);
    emit closed();
}

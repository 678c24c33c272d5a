#include "Features/MenuBar/MenuBarPopover.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

MenuBarPopover::MenuBarPopover(QWidget *content, QWidget *parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint)
{
    setFixedSize(contentWidth, contentHeight);
    // A popup has no title: screen readers announce it by the program's name.
    setAccessibleName(QStringLiteral("quorvane"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
}

void MenuBarPopover::showAt(const QPoint &anchor)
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
    move(frame.topLeft());
    show();
    raise();
    activateWindow();
}

void MenuBarPopover::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    emit closed();
}

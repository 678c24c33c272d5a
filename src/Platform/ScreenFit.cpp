#include "Platform/ScreenFit.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <memory>

namespace ScreenFit {

namespace {

const char *const frameUnknown = "quorvaneFrameUnknown";

// Fits each window as it is shown: the show event comes before the window is mapped, so the
// window appears at its fitted frame. The window manager tells the size of its title bar and
// borders only once it has framed the window; the first move or resize that brings that news
// fits the window again, frame and all.
class Fitter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if ((type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize) && watched->isWidgetType()) {
            auto *widget = static_cast<QWidget *>(watched);
            // Menus, tooltips and the tray popover place themselves beside what opened them.
            const Qt::WindowType kind = widget->windowType();
            if (!widget->isWindow() || kind == Qt::Popup || kind == Qt::ToolTip)
                return QObject::eventFilter(watched, event);
            const bool framed = widget->frameGeometry().size() != widget->geometry().size();
            if (type == QEvent::Show) {
                widget->setProperty(frameUnknown, !framed);
                fit(widget);
                if (!framed)
                    awaitFrame(widget);
            } else if (framed && widget->property(frameUnknown).toBool()) {
                widget->setProperty(frameUnknown, false);
                // Maximised and full-screen windows are the window manager's to place.
                if (!(widget->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
                    fit(widget);
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // The frame's size may arrive after the last move or resize the window manager sends (it is
    // a property of the window, not a change of its place): a short watch fits the window once
    // the frame is known.
    static void awaitFrame(QWidget *widget)
    {
        auto *timer = new QTimer(widget);
        timer->setInterval(100);
        auto tries = std::make_shared<int>(30);
        QObject::connect(timer, &QTimer::timeout, widget, [widget, timer, tries] {
            const bool framed = widget->frameGeometry().size() != widget->geometry().size();
            if (framed && widget->property(frameUnknown).toBool() && widget->isVisible()) {
                widget->setProperty(frameUnknown, false);
                if (!(widget->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
                    fit(widget);
            }
            if (framed || !widget->property(frameUnknown).toBool() || --*tries <= 0) {
                timer->stop();
                timer->deleteLater();
            }
        });
        timer->start();
    }
};

} // namespace

QRect availableArea(const QWidget *widget)
{
    const QScreen *screen = nullptr;
    if (widget && widget->isWindow() && widget->testAttribute(Qt::WA_WState_Created))
        screen = QGuiApplication::screenAt(widget->frameGeometry().center());
    if (!screen && widget)
        screen = widget->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QSize bounded(const QSize &wanted, const QWidget *widget, qreal fraction)
{
    const QRect area = availableArea(widget);
    if (area.isEmpty())
        return wanted;
    return wanted.boundedTo(QSize(int(area.width() * fraction), int(area.height() * fraction)));
}

void fit(QWidget *window)
{
    const QRect area = availableArea(window);
    if (area.isEmpty())
        return;
    // The frame the window manager adds, once it has told; before that the window alone.
    const QRect frame = window->frameGeometry();
    const QSize decoration = frame.size() - window->geometry().size();
    const QSize room = (area.size() - decoration).expandedTo(QSize(1, 1));
    if (window->minimumWidth() > room.width() || window->minimumHeight() > room.height())
        window->setMinimumSize(window->minimumSize().boundedTo(room));
    if (window->maximumWidth() > room.width() || window->maximumHeight() > room.height())
        window->setMaximumSize(window->maximumSize().boundedTo(room).expandedTo(window->minimumSize()));
    if (window->width() > room.width() || window->height() > room.height())
        window->resize(window->size().boundedTo(room));
    const QSize outer = window->size() + decoration;
    const int x = std::clamp(frame.x(), area.left(), std::max(area.left(), area.left() + area.width() - outer.width()));
    const int y = std::clamp(frame.y(), area.top(), std::max(area.top(), area.top() + area.height() - outer.height()));
    if (x != frame.x() || y != frame.y())
        window->move(x, y);
}

void fitEveryWindow()
{
    static Fitter *fitter = [] {
        auto *installed = new Fitter(qApp);
        qApp->installEventFilter(installed);
        return installed;
    }();
    Q_UNUSED(fitter)
}

} // namespace ScreenFit

#include "Platform/ScreenFit.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace ScreenFit {

namespace {

// Fits each window as it is shown: the show event comes before the window is mapped, so the
// window appears at its fitted frame.
class Fitter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto *widget = static_cast<QWidget *>(watched);
            // Menus, tooltips and the tray popover place themselves beside what opened them.
            const Qt::WindowType type = widget->windowType();
            if (widget->isWindow() && type != Qt::Popup && type != Qt::ToolTip)
                fit(widget);
        }
        return QObject::eventFilter(watched, event);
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

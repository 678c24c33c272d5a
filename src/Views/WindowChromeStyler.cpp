#include "Views/WindowChromeStyler.h"

#include "Platform/WindowAppearance.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

WindowChromeStyler::WindowChromeStyler(bool dark, QObject *parent)
    : QObject(parent)
    , m_wanted(dark)
{
    // Every window, also those made later by other owners (menus, sheets, dialogs of Qt's own).
    qApp->installEventFilter(this);
    schedule();
}

WindowChromeStyler::~WindowChromeStyler()
{
    qApp->removeEventFilter(this);
}

bool WindowChromeStyler::eventFilter(QObject *watched, QEvent *event)
{
    if ((event->type() == QEvent::Show || event->type() == QEvent::WinIdChange) && m_applied &&
        watched->isWidgetType()) {
        const auto *widget = static_cast<QWidget *>(watched);
        if (widget->isWindow())
            WindowAppearance::setDarkFrame(widget->windowHandle(), m_dark);
    }
    return QObject::eventFilter(watched, event);
}

void WindowChromeStyler::setDark(bool dark)
{
    m_wanted = dark;
    schedule();
}

void WindowChromeStyler::schedule()
{
    if (std::exchange(m_scheduled, true))
        return;
    QTimer::singleShot(0, this, [this] {
        m_scheduled = false;
        apply();
    });
}

void WindowChromeStyler::apply()
{
    const bool dark = m_wanted;
    if (m_applied && dark == m_dark)
        return;
    m_dark = dark;
    m_applied = true;
    // The application's palette reaches every widget that sets no colour of its own, in windows
    // that exist and in those still to come.
    QApplication::setPalette(WindowAppearance::palette(dark));
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->isVisible())
            WindowAppearance::setDarkFrame(window->windowHandle(), dark);
    }
}

/*
 * Brings a window's palette and frame in line with the terminal theme. Theme changes and the
 * window's events both end in schedule(), which merges requests into one apply() on the next turn
 * of the event loop.
 */
#include "Hosts/View/WindowChromeStyler.h"

#include "App/QuorvaneShell.h"
#include "Platform/WindowAppearance.h"
#include "Terminal/TerminalTheme.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

WindowChromeStyler::WindowChromeStyler(QuorvaneShell *shell, QWidget *widget)
    : QObject(widget)
    , m_shell(shell)
    , m_widget(widget)
{
    widget->window()->installEventFilter(this);
    connect(shell, &QuorvaneShell::terminalThemeApplied, this, &WindowChromeStyler::schedule);
    schedule();
}

bool WindowChromeStyler::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange)
        schedule();
    return QObject::eventFilter(watched, event);
}

void WindowChromeStyler::schedule()
{
    // exchange() returns the old value: true means that a run is already waiting.
    if (std::exchange(m_scheduled, true))
        return;
    QTimer::singleShot(0, this, [this] {
        // Cleared first, so a request made during apply() gets a run of its own.
        m_scheduled = false;
        apply();
    });
}

void WindowChromeStyler::apply()
{
    if (!m_shell || !m_widget)
        return;
    const bool dark = TerminalTheme::by(m_shell->selectedThemeID()).isDark();
    QWidget *window = m_widget->window();
    // m_dark starts as light, so a first light theme would look unchanged; the missing attribute
    // shows that no palette has been set yet.
    if (m_dark != dark || !window->testAttribute(Qt::WA_SetPalette))
        window->setPalette(WindowAppearance::palette(dark));
    m_dark = dark;
    WindowAppearance::setDarkFrame(window->windowHandle(), dark);
}

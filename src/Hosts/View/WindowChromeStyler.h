#pragma once

#include <QObject>
#include <QPointer>

class QuorvaneShell;
class QWidget;

// Keeps the light or dark look of the window that hosts a widget in step with the active terminal
// theme: the standard controls take that look's palette and the window manager draws the frame to
// match. Applied one turn of the event loop after each theme change, and again whenever the window
// is shown or gets a new native handle (before that there is no frame to tell about).
class WindowChromeStyler : public QObject {
    Q_OBJECT

public:
    WindowChromeStyler(QuorvaneShell *shell, QWidget *widget);

    // The look last applied; none applied yet counts as light.
    bool isDark() const { return m_dark; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void schedule();
    void apply();

    QPointer<QuorvaneShell> m_shell;
    QPointer<QWidget> m_widget;
    bool m_dark = false;
    bool m_scheduled = false;
};

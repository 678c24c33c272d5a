#pragma once

#include <QObject>
#include <QPointer>

class QuorvaneShell;
class QWidget;

// Keeps the light or dark look of every window of the application in step with the active
// terminal theme: the standard controls of all windows, sheets, menus and popups take that look's
// palette, and the window manager draws each window's frame to match. Applied one turn of the
// event loop after each theme change, and to a window's frame again whenever it is shown or gets
// a new native handle (before that there is no frame to tell about). One per application; the
// session coordinator holds it.
class WindowChromeStyler : public QObject {
    Q_OBJECT

public:
    explicit WindowChromeStyler(QuorvaneShell *shell, QObject *parent = nullptr);
    ~WindowChromeStyler() override;

    // The look last applied; none applied yet counts as light.
    bool isDark() const { return m_dark; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void schedule();
    void apply();

    QPointer<QuorvaneShell> m_shell;
    bool m_dark = false;
    bool m_applied = false;
    bool m_scheduled = false;
};

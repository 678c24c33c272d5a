#pragma once

#include <QObject>

class QWidget;

// Keeps the light or dark look of every window of the application in step with the active
// terminal theme: the standard controls of all windows, sheets, menus and popups take that look's
// palette, and the window manager draws each window's frame to match. Applied one turn of the
// event loop after each theme change, and to a window's frame again whenever it is shown or gets
// a new native handle (before that there is no frame to tell about). One per application; the
// session coordinator holds it and tells it the look of each theme it applies.
class WindowChromeStyler : public QObject {
    Q_OBJECT

public:
    explicit WindowChromeStyler(bool dark, QObject *parent = nullptr);
    ~WindowChromeStyler() override;

    // The look to take, applied one turn of the event loop later (a burst of changes applies once).
    void setDark(bool dark);

    // The look last applied; none applied yet counts as light.
    bool isDark() const { return m_dark; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void schedule();
    void apply();

    bool m_wanted = false;
    bool m_dark = false;
    bool m_applied = false;
    bool m_scheduled = false;
};

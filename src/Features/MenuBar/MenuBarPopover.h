#pragma once

#include <QElapsedTimer>
#include <QWidget>

class QWindow;

// The popover under the tray icon: a frameless panel of 360 × 480. It is a window of its own, not
// a grabbing popup: the other windows keep their keys and the first click elsewhere counts. It
// closes on Escape, on a click into another window of ours, when another of them takes the focus, and, once it had the focus, when
// the focus leaves the program.
class MenuBarPopover : public QWidget {
    Q_OBJECT

public:
    static constexpr int contentWidth = 360;
    static constexpr int contentHeight = 480;

    explicit MenuBarPopover(QWidget *content, QWidget *parent = nullptr);

    // Opens near `anchor` (the tray icon or the pointer), kept on that screen. With `activate`
    // false it comes up without taking the focus from the active window.
    void showAt(const QPoint &anchor, bool activate = true);

    // The anchor at the top-right corner of the work area of the primary screen: where tray
    // icons usually are, for when the tray does not tell.
    static QPoint workAreaCorner();

    // Whether it closed a moment ago because the focus left it: a click on the tray icon that
    // took the focus away then means "close", not "open again".
    bool closedJustNow() const;

signals:
    void closed();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void focusWindowChanged(QWindow *window);
    bool isOurs(const QWindow *window) const;

    bool m_hadFocus = false;
    QElapsedTimer m_closedByFocus;
};

#pragma once

#include <QWidget>

// The popover under the tray icon: a frameless popup of 360 × 480 that closes when the user clicks
// elsewhere, and says so.
class MenuBarPopover : public QWidget {
    Q_OBJECT

public:
    static constexpr int contentWidth = 360;
    static constexpr int contentHeight = 480;

    explicit MenuBarPopover(QWidget *content, QWidget *parent = nullptr);

    // Opens near `anchor` (the tray icon or the pointer), kept on that screen.
    void showAt(const QPoint &anchor);

signals:
    void closed();

protected:
    void hideEvent(QHideEvent *event) override;
};

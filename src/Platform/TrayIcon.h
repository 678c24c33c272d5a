#pragma once

#include <QIcon>
#include <QObject>
#include <QRect>

class QMenu;
class QSystemTrayIcon;

// The status item: an icon in the system tray with a context menu. Where the desktop has no tray
// (bare X server, GNOME without extension) `isAvailable` is false and the owner keeps a window reachable.
class TrayIcon : public QObject {
    Q_OBJECT

public:
    // `idle` is the picture until the status drawing replaces it.
    explicit TrayIcon(const QIcon &idle, QObject *parent = nullptr);
    ~TrayIcon() override;

    static bool isAvailable();

    void setMenu(QMenu *menu);
    void show();
    void setToolTip(const QString &text);
    QString toolTip() const;
    // The picture in the panel; the idle icon until the status drawing replaces it.
    void setIcon(const QIcon &icon);
    QIcon icon() const;
    // Where the panel shows the icon; invalid when it does not say.
    QRect geometry() const;

signals:
    // A left click: the owner toggles its popup panel.
    void activated();

private:
    QSystemTrayIcon *m_icon = nullptr;
};

#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class QMainWindow;
class QMenu;
class TrayIcon;

// Owns what lives for the whole run and runs the start-up sequence.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    explicit AppDelegate(QObject *parent = nullptr);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();

    // The main window, built on first use.
    void showMainWindow();

private:
    std::unique_ptr<QMenu> m_trayMenu;
    TrayIcon *m_tray = nullptr;
    QPointer<QMainWindow> m_mainWindow;
};

#include "App/AppDelegate.h"

#include "Platform/TrayIcon.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>

AppDelegate::AppDelegate(QObject *parent)
    : QObject(parent)
{
}

AppDelegate::~AppDelegate()
{
    delete m_mainWindow;
}

void AppDelegate::applicationDidFinishLaunching()
{
    m_trayMenu = std::make_unique<QMenu>();
    m_trayMenu->addAction(QStringLiteral("Hauptfenster öffnen"), this, &AppDelegate::showMainWindow);
    m_trayMenu->addSeparator();
    m_trayMenu->addAction(QStringLiteral("Quorvane beenden"), qApp, &QCoreApplication::quit);

    if (TrayIcon::isAvailable()) {
        m_tray = new TrayIcon(this);
        m_tray->setMenu(m_trayMenu.get());
        connect(m_tray, &TrayIcon::activated, this, &AppDelegate::showMainWindow);
        m_tray->show();
    } else {
        // Without a tray the main window is the only way in: show it, and let closing it end the run.
        QApplication::setQuitOnLastWindowClosed(true);
        showMainWindow();
    }
}

void AppDelegate::showMainWindow()
{
    if (!m_mainWindow) {
        m_mainWindow = new QMainWindow;
        m_mainWindow->setWindowTitle(QStringLiteral("Quorvane"));
        m_mainWindow->setWindowIcon(TrayIcon::idleIcon());
        auto *empty = new QLabel(QStringLiteral("Keine Sitzung geöffnet"));
        empty->setAlignment(Qt::AlignCenter);
        m_mainWindow->setCentralWidget(empty);
        m_mainWindow->resize(1100, 720);
    }
    m_mainWindow->show();
    m_mainWindow->raise();
    m_mainWindow->activateWindow();
}

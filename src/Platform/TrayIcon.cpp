#include "Platform/TrayIcon.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>
#include <QWindow>

TrayIcon::TrayIcon(const QIcon &idle, QObject *parent)
    : QObject(parent)
    , m_icon(new QSystemTrayIcon(idle, this))
{
    m_icon->setToolTip(QStringLiteral("Quorvane"));
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            emit activated();
    });
}

TrayIcon::~TrayIcon() = default;

bool TrayIcon::isAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TrayIcon::setMenu(QMenu *menu) { m_icon->setContextMenu(menu); }

void TrayIcon::show() { m_icon->show(); }

void TrayIcon::setToolTip(const QString &text)
{
    // The status drawing sets it with every frame; the panel hears only of a change.
    if (m_icon->toolTip() != text)
        m_icon->setToolTip(text);
}

QString TrayIcon::toolTip() const { return m_icon->toolTip(); }

void TrayIcon::setIcon(const QIcon &icon) { m_icon->setIcon(icon); }

QIcon TrayIcon::icon() const { return m_icon->icon(); }

QRect TrayIcon::geometry() const
{
    // On X11 the icon is a small window of Qt's own that is mapped only once a tray has embedded
    // it; until then (a tray that does not embed) its geometry is where it was made, the screen's
    // top-left corner, and not a place in any panel.
    for (const QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("QSystemTrayIconSys") &&
            !(widget->windowHandle() && widget->windowHandle()->isExposed()))
            return {};
    }
    return m_icon->geometry();
}

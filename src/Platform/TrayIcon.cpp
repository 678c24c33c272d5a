#include "Platform/TrayIcon.h"

#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSystemTrayIcon>

TrayIcon::TrayIcon(QObject *parent)
    : QObject(parent)
    , m_icon(new QSystemTrayIcon(idleIcon(), this))
{
    m_icon->setToolTip(QStringLiteral("Quorvane"));
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            emit activated();
    });
}

TrayIcon::~TrayIcon() = default;

bool TrayIcon::isAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

QIcon TrayIcon::idleIcon()
{
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal s = size;
        // A terminal window with a prompt chevron, legible on light and dark panels.
        QPainterPath frame;
        frame.addRoundedRect(QRectF(s * 0.08, s * 0.16, s * 0.84, s * 0.68), s * 0.12, s * 0.12);
        p.fillPath(frame, QColor(0x2b, 0x2f, 0x36));
        p.setPen(QPen(QColor(0xe6, 0xe6, 0xe6), qMax(1.0, s * 0.08), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(s * 0.26, s * 0.36), QPointF(s * 0.42, s * 0.5), QPointF(s * 0.26, s * 0.64)}));
        p.drawLine(QPointF(s * 0.5, s * 0.66), QPointF(s * 0.72, s * 0.66));
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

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

QRect TrayIcon::geometry() const { return m_icon->geometry(); }

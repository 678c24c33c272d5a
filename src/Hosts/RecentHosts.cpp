/*
 * Keeps a duplicate-free list of ids in QSettings, read once at construction and written back
 * whole by each change before changed() is emitted.
 */
#include "Hosts/RecentHosts.h"

#include <QSettings>

RecentHosts::RecentHosts(QObject *parent)
    : QObject(parent)
{
    const QStringList stored = QSettings().value(QLatin1String(settingsKey)).toStringList();
    for (const QString &text : stored) {
        const QUuid id(text);
        // Text that is no UUID parses to a null id and is dropped.
        if (!id.isNull() && !m_ids.contains(id) && m_ids.size() < limit)
            m_ids.append(id);
    }
}

void RecentHosts::note(const QUuid &id)
{
    if (id.isNull() || (!m_ids.isEmpty() && m_ids.constFirst() == id))
        return;
    // Noting C in A, B, C gives C, A, B.
    m_ids.removeAll(id);
    m_ids.prepend(id);
    if (m_ids.size() > limit)
        m_ids.resize(limit);
    QStringList texts;
    for (const QUuid &each : std::as_const(m_ids))
        texts.append(each.toString(QUuid::WithoutBraces).toUpper());
    QSettings().setValue(QLatin1String(settingsKey), texts);
    emit changed();
}

#pragma once

#include <QList>
#include <QObject>
#include <QUuid>

// The profiles the user opened last, newest first, kept in the user defaults so that the sessions
// menu offers them again after a restart. Ids of profiles deleted since stay until they age out;
// readers skip what the store no longer has.
class RecentHosts : public QObject {
    Q_OBJECT

public:
    static constexpr int limit = 8;
    static constexpr auto settingsKey = "quorvane.recentProfiles";

    explicit RecentHosts(QObject *parent = nullptr);

    const QList<QUuid> &ids() const { return m_ids; }
    // Puts the profile first; an id already first changes nothing.
    void note(const QUuid &id);

signals:
    void changed();

private:
    QList<QUuid> m_ids;
};

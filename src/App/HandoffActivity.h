#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

// The user activity that offers the selected terminal session to the user's other devices. Linux
// has no such service, so this layer only keeps the state the program relies on: which activity is
// current and whether it was invalidated. Nothing leaves the process. Main thread only.
class HandoffActivity {
public:
    // The one activity type the program publishes and accepts.
    static const QString sessionActivityType; // "app.quorvane.session"

    explicit HandoffActivity(QString activityType);
    ~HandoffActivity();

    HandoffActivity(const HandoffActivity &) = delete;
    HandoffActivity &operator=(const HandoffActivity &) = delete;

    const QString &activityType() const { return m_activityType; }
    QString title;
    QVariantMap userInfo;
    bool eligibleForHandoff = false;

    // Makes this the current activity; the previous one is superseded without being invalidated.
    void becomeCurrent();
    // Stops offering it for good; it is no longer current.
    void invalidate();
    bool isValid() const { return m_valid; }
    bool isCurrent() const;

    // The activity currently offered, if any (the process-wide state a desktop service would hold).
    static HandoffActivity *current();

private:
    QString m_activityType;
    bool m_valid = true;
};

struct SSHHost;

namespace Handoff {

// The activity that offers the terminal session of that profile.
std::unique_ptr<HandoffActivity> sessionActivity(const SSHHost &host);
// The saved profile that an activity handed over from another device names: only the session type
// is accepted, and its user-info text "hostID" (the upper-case id) is tried first, then "hostName"
// (the display name). None when the type is another or no profile matches.
std::optional<SSHHost> sessionHost(const QString &activityType, const QVariantMap &userInfo,
                                   const QList<SSHHost> &hosts);

} // namespace Handoff

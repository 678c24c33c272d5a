#pragma once

#include <QString>
#include <QVariantMap>

#include <memory>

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

class QuorvaneShell;

namespace Handoff {

// An activity handed over from another device: only the session type is accepted, and continues
// the session named by the user-info texts "hostID" and "hostName". Returns whether it was taken.
bool continueUserActivity(const QString &activityType, const QVariantMap &userInfo, QuorvaneShell &shell);

} // namespace Handoff

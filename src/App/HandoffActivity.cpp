/*
 * Describes a terminal session as an activity and finds the saved profile that such an activity
 * names. One process-wide pointer tells which activity is current; becomeCurrent sets it, and
 * invalidation or destruction of that same activity clears it. The pointer owns nothing.
 * sessionActivity only builds the object and hands it to its caller, who still has to make it
 * current.
 */
#include "App/HandoffActivity.h"

#include "Hosts/SSHHost.h"
#include "Services/JsonCoding.h"

namespace {

HandoffActivity *g_current = nullptr;

// A value of another type counts as missing and is not converted, so a number under "hostID" never
// matches.
std::optional<QString> textValue(const QVariantMap &userInfo, const QString &key)
{
    const auto it = userInfo.constFind(key);
    if (it == userInfo.constEnd() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

} // namespace

const QString HandoffActivity::sessionActivityType = QStringLiteral("app.quorvane.session");

HandoffActivity::HandoffActivity(QString activityType)
    : m_activityType(std::move(activityType))
{}

HandoffActivity::~HandoffActivity()
{
    // Destroying a superseded activity must leave the newer one current.
    if (g_current == this)
        g_current = nullptr;
}

void HandoffActivity::becomeCurrent()
{
    // An invalidated activity cannot come back; the call then leaves the current one in place.
    if (m_valid)
        g_current = this;
}

void HandoffActivity::invalidate()
{
    m_valid = false;
    if (g_current == this)
        g_current = nullptr;
}

bool HandoffActivity::isCurrent() const
{
    return g_current == this;
}

HandoffActivity *HandoffActivity::current()
{
    return g_current;
}

namespace Handoff {

std::unique_ptr<HandoffActivity> sessionActivity(const SSHHost &host)
{
    const QString name = host.displayName();
    auto activity = std::make_unique<HandoffActivity>(HandoffActivity::sessionActivityType);
    activity->title = QStringLiteral("Terminal: ") + name;
    activity->userInfo = {{QStringLiteral("hostID"), JsonCoding::uuidText(host.id)},
                          {QStringLiteral("hostName"), name}};
    activity->eligibleForHandoff = true;
    return activity;
}

std::optional<SSHHost> sessionHost(const QString &activityType, const QVariantMap &userInfo,
                                   const QList<SSHHost> &hosts)
{
    if (activityType != HandoffActivity::sessionActivityType)
        return std::nullopt;
    if (const std::optional<QString> hostID = textValue(userInfo, QStringLiteral("hostID"))) {
        for (const SSHHost &host : hosts) {
            if (JsonCoding::uuidText(host.id) == *hostID)
                return host;
        }
    }
    // Reached also when an id was given but no profile has it. Among equal display names the first
    // in the list wins.
    if (const std::optional<QString> hostName = textValue(userInfo, QStringLiteral("hostName"))) {
        for (const SSHHost &host : hosts) {
            if (host.displayName() == *hostName)
                return host;
        }
    }
    return std::nullopt;
}

} // namespace Handoff

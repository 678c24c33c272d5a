#include "App/HandoffActivity.h"

#include "App/QuorvaneShell.h"

namespace {

HandoffActivity *g_current = nullptr;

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
    if (g_current == this)
        g_current = nullptr;
}

void HandoffActivity::becomeCurrent()
{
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

bool continueUserActivity(const QString &activityType, const QVariantMap &userInfo, QuorvaneShell &shell)
{
    if (activityType != HandoffActivity::sessionActivityType)
        return false;
    shell.continueSession(textValue(userInfo, QStringLiteral("hostID")),
                          textValue(userInfo, QStringLiteral("hostName")));
    return true;
}

} // namespace Handoff

/*
 * Reads the host name without surrounding blanks; a blank one counts as missing.
 */
#include "Services/DeviceName.h"

#include <QSysInfo>

namespace DeviceName {

QString current()
{
    const QString name = QSysInfo::machineHostName().trimmed();
    return name.isEmpty() ? QStringLiteral("Linux") : name;
}

} // namespace DeviceName

/*
 * Writes the error's plain text unquoted, at critical level, to the SSH log category.
 */
#include "SSH/ErrorLogger.h"

#include "Logging/Logging.h"

void ErrorLogger::report(const SSHError &error)
{
    qCCritical(lcSsh).noquote() << QStringLiteral("quorvane SSH pipeline error: ") + error.plainText();
}

#include "SSH/ErrorLogger.h"

#include "Services/Logging.h"

void ErrorLogger::report(const SSHError &error)
{
    qCCritical(lcSsh).noquote() << QStringLiteral("quorvane SSH pipeline error: ") + error.plainText();
}

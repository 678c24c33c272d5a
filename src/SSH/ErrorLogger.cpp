#include "SSH/ErrorLogger.h"

#include <QDebug>

void ErrorLogger::report(const SSHError &error)
{
    qCritical().noquote() << QStringLiteral("quorvane SSH pipeline error: ") + error.plainText();
}

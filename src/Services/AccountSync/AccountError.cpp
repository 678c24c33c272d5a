/*
 * Gives the error's text; notLoggedIn has no message, so its text is fixed.
 */
#include "Services/AccountSync/AccountError.h"

QString AccountError::description() const
{
    if (m_kind == Kind::notLoggedIn)
        return QStringLiteral("Nicht angemeldet.");
    return m_message;
}

/*
 * Serves the error text from a UTF-8 buffer that the exception object owns.
 */
#include "Services/QuorvaneError.h"

const char *QuorvaneError::what() const noexcept
{
    try {
        m_what = description().toUtf8();
        return m_what.constData();
    } catch (...) {
        // A literal, because `description` may throw and nothing may leave a noexcept function.
        return "QuorvaneError";
    }
}

/*
 * Rethrows the stored exception to sort it by type; the pointer must not be null, as rethrowing
 * that is undefined.
 */
#include "Services/ErrorText.h"

#include "Services/QuorvaneError.h"

QString errorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const QuorvaneError &e) {
        return e.description();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unbekannter Fehler.");
    }
}

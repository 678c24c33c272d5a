/*
 * Supplies the service addresses set at build time and works out the endpoint to use from the
 * settings and a base address.
 */
#include "Services/ServiceEndpoints.h"

#include <QSettings>

namespace ServiceEndpoints {

QString serviceURL() { return QStringLiteral(QUORVANE_SERVICE_URL); }

QString retiredDomain() { return QStringLiteral(QUORVANE_RETIRED_SERVICE_DOMAIN); }

QString resolve(const QString &key, const QString &fallback)
{
    QSettings defaults;
    if (!defaults.contains(key))
        return fallback;
    const QString stored = defaults.value(key).toString();
    // Every string contains the empty one, so without the first test a build with no retired
    // domain would overwrite each stored address.
    if (!retiredDomain().isEmpty() && stored.contains(retiredDomain())) {
        defaults.setValue(key, fallback);
        return fallback;
    }
    return stored;
}

QString join(const QString &base, const QString &path)
{
    qsizetype start = 0;
    qsizetype end = base.size();
    while (start < end && base.at(start) == QLatin1Char('/'))
        ++start;
    while (end > start && base.at(end - 1) == QLatin1Char('/'))
        --end;
    return base.mid(start, end - start) + path;
}

} // namespace ServiceEndpoints

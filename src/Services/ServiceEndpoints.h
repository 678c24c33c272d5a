#pragma once

#include <QString>

// The addresses of the maker's web services. Their host is a build setting (CMake cache entries
// QUORVANE_SERVICE_URL and QUORVANE_RETIRED_SERVICE_DOMAIN); only the paths are fixed here.
namespace ServiceEndpoints {

// "https://<service host>", without a trailing "/".
QString serviceURL();
// The domain of the service host that was given up; a stored address on it is replaced.
QString retiredDomain();

// The endpoint setting `key` as the user stored it; its built-in `fallback` when none is stored
// (nothing is written then). A stored value that still names the retired domain is replaced by
// `fallback`, which is written back. Any other stored text is returned unchanged, even empty.
QString resolve(const QString &key, const QString &fallback);

// The base with every "/" at its start and end removed, followed by `path` (which starts with "/").
QString join(const QString &base, const QString &path);

} // namespace ServiceEndpoints

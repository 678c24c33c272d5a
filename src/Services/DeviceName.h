#pragma once

#include <QString>

// The name of this computer that both syncs write into what they upload and compare with what
// they receive, so that a device never applies its own state: the host name, or "Linux" when the
// system reports none.
namespace DeviceName {

QString current();

} // namespace DeviceName

/*
 * Defines the logging categories, whose dotted names let filter rules address each area.
 */
#include "Services/Logging.h"

Q_LOGGING_CATEGORY(lcServices, "quorvane.services")
Q_LOGGING_CATEGORY(lcSsh, "quorvane.ssh")
Q_LOGGING_CATEGORY(lcTerminal, "quorvane.terminal")
Q_LOGGING_CATEGORY(lcHosts, "quorvane.hosts")
Q_LOGGING_CATEGORY(lcApp, "quorvane.app")

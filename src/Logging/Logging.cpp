/*
 * Defines the logging categories, each tying a C++ name to the string that logging rules match.
 */
#include "Logging/Logging.h"

// Without a level, a category starts with all message types enabled. QtInfoMsg, given to lcWhisper
// below, starts it with debug messages off; a rule can still turn them on.
Q_LOGGING_CATEGORY(lcServices, "quorvane.services")
Q_LOGGING_CATEGORY(lcSsh, "quorvane.ssh")
Q_LOGGING_CATEGORY(lcTerminal, "quorvane.terminal")
Q_LOGGING_CATEGORY(lcHosts, "quorvane.hosts")
Q_LOGGING_CATEGORY(lcApp, "quorvane.app")
Q_LOGGING_CATEGORY(lcRemoteDesktop, "quorvane.portal.remotedesktop")
Q_LOGGING_CATEGORY(lcVirtualInput, "quorvane.wayland.input")
Q_LOGGING_CATEGORY(lcAccessibilityBus, "quorvane.accessibility")
Q_LOGGING_CATEGORY(lcTerminalSession, "quorvane.terminal.session")
Q_LOGGING_CATEGORY(lcVeskAdvertiser, "quorvane.vesk.avahi")
Q_LOGGING_CATEGORY(lcVeskStream, "quorvane.vesk.stream")
Q_LOGGING_CATEGORY(lcTranscription, "quorvane.transcription")
// The engine's own progress lines are debug output; its warnings and errors are kept.
Q_LOGGING_CATEGORY(lcWhisper, "quorvane.whisper", QtInfoMsg)

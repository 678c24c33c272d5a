#pragma once

#include <QLoggingCategory>

// The one list of logging categories, at the bottom of the layers so that every folder can log.
// One category per layer, so that a user can turn a layer's lines on or off with QT_LOGGING_RULES
// (for example "quorvane.ssh=false"). A failure that nobody waits for, such as a background probe,
// leaves a line here instead of vanishing; no line ever carries a secret.
Q_DECLARE_LOGGING_CATEGORY(lcServices) // quorvane.services
Q_DECLARE_LOGGING_CATEGORY(lcSsh)      // quorvane.ssh
Q_DECLARE_LOGGING_CATEGORY(lcTerminal) // quorvane.terminal
Q_DECLARE_LOGGING_CATEGORY(lcHosts)    // quorvane.hosts
Q_DECLARE_LOGGING_CATEGORY(lcApp)      // quorvane.app
// The desktop's input roads.
Q_DECLARE_LOGGING_CATEGORY(lcRemoteDesktop) // quorvane.portal.remotedesktop
Q_DECLARE_LOGGING_CATEGORY(lcVirtualInput)  // quorvane.wayland.input
// Parts busy enough for a category of their own, to be turned on alone.
Q_DECLARE_LOGGING_CATEGORY(lcAccessibilityBus) // quorvane.accessibility
Q_DECLARE_LOGGING_CATEGORY(lcTerminalSession)  // quorvane.terminal.session
Q_DECLARE_LOGGING_CATEGORY(lcVeskAdvertiser)   // quorvane.vesk.avahi
Q_DECLARE_LOGGING_CATEGORY(lcVeskStream)       // quorvane.vesk.stream
// The transcription log: times and error kinds only, never a transcript, a server message or a key.
Q_DECLARE_LOGGING_CATEGORY(lcTranscription) // quorvane.transcription
Q_DECLARE_LOGGING_CATEGORY(lcWhisper)       // quorvane.whisper

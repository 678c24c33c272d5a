#pragma once

#include <QList>
#include <QString>

#include <optional>

// The five dictation workflows. Stored and sent as the raw text of the case name.
enum class WorkflowType { transcription, localTranscription, textImprover, dampfAblassen, emojiText };

namespace WorkflowTypes {
// All cases in declaration order.
const QList<WorkflowType> &allCases();
// The rows of the popover's voice section: every case but localTranscription, which is reached
// through the secure local mode and the hotkeys.
const QList<WorkflowType> &mainMenuCases();
QString rawValue(WorkflowType type);
std::optional<WorkflowType> fromRawValue(const QString &raw);
// The built-in name of a workflow, also where a custom name never applies (status-item tooltip).
QString defaultName(WorkflowType type);
} // namespace WorkflowTypes

// Who started the active workflow: a popover row (or a toggle-mode hotkey, which opens the
// popover) or a hold-mode hotkey / the terminal dictation command, which leave the popover closed.
enum class WorkflowLaunchSource { manual, hotkeyBackground };

// Where a recording is transcribed. Stored as "remote" or "local".
enum class TranscriptionBackend { remote, local };

namespace TranscriptionBackends {
QString rawValue(TranscriptionBackend backend);
std::optional<TranscriptionBackend> fromRawValue(const QString &raw);
} // namespace TranscriptionBackends

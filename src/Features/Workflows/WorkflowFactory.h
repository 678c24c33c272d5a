#pragma once

#include "Features/Workflows/AppSettings.h"
#include "Features/Workflows/DampfAblassenSettings.h"
#include "Features/Workflows/EmojiTextSettings.h"
#include "Features/Workflows/TextImprovementSettings.h"
#include "Features/Workflows/TranscriptionSettings.h"
#include "Features/Workflows/Workflow.h"

#include <memory>

// The stored dictation settings a new workflow is configured from.
struct DictationSettings {
    AppSettings app;
    TranscriptionSettings transcription;
    TextImprovementSettings textImprovement;
    DampfAblassenSettings dampfAblassen;
    EmojiTextSettings emojiText;
};

namespace WorkflowFactory {

// A new, idle workflow of that type with a recorder of its own (AudioRecording::create()),
// configured from the settings: the text improvement with the active profile's prompt and the model
// its `smart` flag picks; the venting and emoji rewrites with the shared custom terms; the
// transcription online or, in secure local mode, on this computer; the on-device type live, as the
// text is spoken, when live transcription is on.
std::shared_ptr<Workflow> make(WorkflowType type, const DictationSettings &settings);

} // namespace WorkflowFactory

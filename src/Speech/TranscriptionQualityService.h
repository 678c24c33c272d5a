#pragma once

#include <QString>

// Rejects transcripts that cannot be speech of the recording's length, or that hold no letters:
// speech models invent such text from silence or noise.
namespace TranscriptionQualityService {

// True when the text is most likely not what was said during `recordingSeconds`.
bool isLikelyArtifact(const QString &text, double recordingSeconds);

} // namespace TranscriptionQualityService

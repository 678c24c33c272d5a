#pragma once

#include <QString>

#include <optional>

class QIODevice;

// A look at a ggml Whisper model file before the engine gets it. The engine's loader trusts the
// file's numbers: a damaged or foreign file can make it allocate without bound, write past a
// fixed array (more than four tensor dimensions) or stop the process on an internal assertion.
// This walks the same layout (magic, hyper-parameters, mel filters, vocabulary, tensor records)
// with bounds on every count and size, and names the first thing that is off.
namespace WhisperModelFile {

// Why the data cannot be a model the engine may load, or nothing when it can. Reads `device`
// from its current position; seeks over tensor data.
std::optional<QString> problem(QIODevice &device);
std::optional<QString> problem(const QString &path);

} // namespace WhisperModelFile

#pragma once

#include <QByteArrayView>
#include <QStringList>
#include <QStringView>

// What the transcript tells about Claude Code running in the terminal. Pure functions over text
// windows that the session controller takes from its transcript.
namespace TranscriptScan {

// Claude Code's own marks: its name, its working indicator or its ✻ glyph (case-insensitive for
// the texts).
bool mentionsClaude(QStringView text);
// The same for text as UTF-8.
bool mentionsClaude(QByteArrayView utf8);
// Claude Code is working: its "esc to interrupt" hint shows (pass the last 400 characters).
bool showsBusy(QStringView tail);

// File paths named by Claude Code's tool lines ("Update(src/a.c)", "Read(b.txt, lines 1-20)")
// in `window` (the last 4,000 characters): each once, newest first appearance first, at most 8.
QStringList recentPaths(QStringView window);

// Characters a marker search must look back over so that a marker straddling the old text and
// newly appended text is still found.
constexpr qsizetype markerReach = 16;

} // namespace TranscriptScan

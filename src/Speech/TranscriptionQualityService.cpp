/*
 * Judges a transcript by whether it has letters and by how much text a very short recording could
 * hold. From 0.8 seconds on, only the letters count.
 */
#include "Speech/TranscriptionQualityService.h"

#include "Services/GraphemeCount.h"

#include <QList>
#include <QStringView>

namespace {

qsizetype wordCount(QStringView text)
{
    qsizetype words = 0;
    bool inWord = false;
    // Going by code points keeps a surrogate pair from being split.
    for (const char32_t scalar : text.toUcs4()) {
        const bool blank = QChar::isSpace(scalar);
        if (!blank && !inWord)
            ++words;
        inWord = !blank;
    }
    return words;
}

bool hasLetter(QStringView text)
{
    for (const char32_t scalar : text.toUcs4()) {
        if (QChar::isLetter(scalar) || QChar::isMark(scalar))
            return true;
    }
    return false;
}

} // namespace

namespace TranscriptionQualityService {

bool isLikelyArtifact(const QString &text, double recordingSeconds)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return true;
    if (!hasLetter(trimmed))
        return true;
    const qsizetype words = wordCount(trimmed);
    const qsizetype characters = graphemeCount(trimmed);
    // At 0.5 s five words are rejected; at 0.6 s 40 characters pass, since the limit there is 55.
    if (recordingSeconds < 0.55 && (words > 4 || characters > 31))
        return true;
    if (recordingSeconds < 0.8 && characters > 55)
        return true;
    return false;
}

} // namespace TranscriptionQualityService

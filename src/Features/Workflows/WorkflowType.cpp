/*
 * Ties workflow types and transcription backends to their raw texts, and workflow types to their
 * built-in names. For types, fromRawValue() searches allCases() by means of rawValue(), so reading
 * and writing share one table; the two backends are compared directly. An unknown text gives
 * nullopt, which leaves the choice of a default to the caller.
 */
#include "Features/Workflows/WorkflowType.h"

namespace WorkflowTypes {

// fromRawValue() searches this list, so a type missing here could be written but not read back.
const QList<WorkflowType> &allCases()
{
    static const QList<WorkflowType> cases = {WorkflowType::transcription, WorkflowType::localTranscription,
                                              WorkflowType::textImprover, WorkflowType::dampfAblassen,
                                              WorkflowType::emojiText};
    return cases;
}

// A separate list, not derived from allCases(): a new type appears in it only when it is added by
// hand.
const QList<WorkflowType> &mainMenuCases()
{
    static const QList<WorkflowType> cases = {WorkflowType::transcription, WorkflowType::textImprover,
                                              WorkflowType::dampfAblassen, WorkflowType::emojiText};
    return cases;
}

// Changing one of these texts makes values stored earlier unreadable, since fromRawValue() would
// no longer find the old text.
QString rawValue(WorkflowType type)
{
    switch (type) {
    case WorkflowType::transcription:
        return QStringLiteral("transcription");
    case WorkflowType::localTranscription:
        return QStringLiteral("localTranscription");
    case WorkflowType::textImprover:
        return QStringLiteral("textImprover");
    case WorkflowType::dampfAblassen:
        return QStringLiteral("dampfAblassen");
    case WorkflowType::emojiText:
        return QStringLiteral("emojiText");
    }
    return {};
}

// The match is exact and respects case: "emojiText" is found at the fifth comparison, "EmojiText"
// not at all.
std::optional<WorkflowType> fromRawValue(const QString &raw)
{
    for (const WorkflowType type : allCases()) {
        if (rawValue(type) == raw)
            return type;
    }
    return std::nullopt;
}

QString defaultName(WorkflowType type)
{
    switch (type) {
    case WorkflowType::transcription:
        return QStringLiteral("Quorvane");
    case WorkflowType::localTranscription:
        return QStringLiteral("Quorvane Lokal");
    case WorkflowType::textImprover:
        return QStringLiteral("Quorvane+");
    case WorkflowType::dampfAblassen:
        return QStringLiteral("Quorvane $%&!");
    case WorkflowType::emojiText:
        return QStringLiteral("Quorvane :)");
    }
    return {};
}

} // namespace WorkflowTypes

namespace TranscriptionBackends {

// Whatever is not remote is written as "local", so a third backend would need a branch of its own
// here and in fromRawValue().
QString rawValue(TranscriptionBackend backend)
{
    return backend == TranscriptionBackend::remote ? QStringLiteral("remote") : QStringLiteral("local");
}

std::optional<TranscriptionBackend> fromRawValue(const QString &raw)
{
    if (raw == QLatin1String("remote"))
        return TranscriptionBackend::remote;
    if (raw == QLatin1String("local"))
        return TranscriptionBackend::local;
    return std::nullopt;
}

} // namespace TranscriptionBackends

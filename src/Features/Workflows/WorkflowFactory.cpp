/*
 * Maps a workflow type and the stored settings to a new workflow object. make() picks out the
 * values that several types share, and the case for the type then chooses the class and adds what
 * is special to it. The workflow is returned without being started; setting callbacks and calling
 * start() are left to the caller.
 */
#include "Features/Workflows/WorkflowFactory.h"

#include "Features/Workflows/DampfAblassenWorkflow.h"
#include "Features/Workflows/EmojiTextWorkflow.h"
#include "Features/Workflows/LiveTranscriptionWorkflow.h"
#include "Features/Workflows/TextImprovementWorkflow.h"
#include "Features/Workflows/TranscriptionWorkflow.h"
#include "Speech/AudioRecording.h"
#include "Speech/LocalTranscriptionModels.h"

namespace WorkflowFactory {

std::shared_ptr<Workflow> make(WorkflowType type, const DictationSettings &settings)
{
    const QStringList &terms = settings.textImprovement.customTerms;
    const QString &language = settings.transcription.language;
    const QString &model = settings.app.selectedLocalTranscriptionModelName;
    switch (type) {
    case WorkflowType::transcription:
        // Secure local mode changes only the backend: type() of the result remains transcription.
        return std::make_shared<TranscriptionWorkflow>(
            type, settings.app.secureLocalModeEnabled ? TranscriptionBackend::local : TranscriptionBackend::remote,
            terms, language, model, AudioRecording::create());
    case WorkflowType::localTranscription:
        // Live transcription gets neither the custom terms nor a recorder from here. Its model
        // name is normalized first, whereas TranscriptionWorkflow is given the stored name as it
        // is.
        if (settings.app.liveTranscriptionEnabled)
            return std::make_shared<LiveTranscriptionWorkflow>(LocalTranscriptionModels::normalizedModelName(model),
                                                               language);
        return std::make_shared<TranscriptionWorkflow>(type, TranscriptionBackend::local, terms, language, model,
                                                       AudioRecording::create());
    case WorkflowType::textImprover: {
        const PromptProfile profile = settings.app.activeProfile();
        // A copy, so the profile's prompt replaces the user's own prompt for this workflow only;
        // custom terms, context, tone and name carry over unchanged.
        TextImprovementSettings configured = settings.textImprovement;
        configured.systemPrompt = profile.prompt;
        return std::make_shared<TextImprovementWorkflow>(
            std::move(configured), language, profile.smart ? RewriteModel::rageMode : RewriteModel::fastEdit,
            AudioRecording::create());
    }
    case WorkflowType::dampfAblassen:
        return std::make_shared<DampfAblassenWorkflow>(settings.dampfAblassen, terms, language,
                                                       AudioRecording::create());
    case WorkflowType::emojiText:
        return std::make_shared<EmojiTextWorkflow>(settings.emojiText, terms, language, AudioRecording::create());
    }
    // Reached only when `type` holds none of the five cases, for instance after a cast from an
    // integer; the caller then gets a null pointer.
    return nullptr;
}

} // namespace WorkflowFactory

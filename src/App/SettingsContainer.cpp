#include "App/SettingsContainer.h"

using StoreCoding::Json;

std::optional<SettingsContainer> SettingsContainer::decode(const QByteArray &bytes)
{
    try {
        const Json root = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
        SettingsContainer container;
        if (const Json *app = StoreCoding::optionalMember(root, "app"))
            container.app = AppSettings::fromJson(*app);
        if (const Json *transcription = StoreCoding::optionalMember(root, "transcription"))
            container.transcription = TranscriptionSettings::fromJson(*transcription);
        if (const Json *textImprovement = StoreCoding::optionalMember(root, "textImprovement"))
            container.textImprovement = TextImprovementSettings::fromJson(*textImprovement);
        if (const Json *dampf = StoreCoding::optionalMember(root, "dampfAblassen"))
            container.dampfAblassen = DampfAblassenSettings::fromJson(*dampf);
        if (const Json *emoji = StoreCoding::optionalMember(root, "emojiText"))
            container.emojiText = EmojiTextSettings::fromJson(*emoji);
        return container;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

std::optional<QByteArray> SettingsContainer::encode() const
{
    try {
        Json root = Json::object();
        if (app)
            root["app"] = app->toJson();
        root["transcription"] = transcription.toJson();
        root["textImprovement"] = textImprovement.toJson();
        if (dampfAblassen)
            root["dampfAblassen"] = dampfAblassen->toJson();
        if (emojiText)
            root["emojiText"] = emojiText->toJson();
        // Strict: text that is not valid UTF-8 fails the encoding instead of being written mangled.
        const std::string text = root.dump(-1, ' ', false, Json::error_handler_t::strict);
        return QByteArray(text.data(), qsizetype(text.size()));
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

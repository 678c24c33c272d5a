#include "App/SettingsContainer.h"

#include "Services/JsonCoding.h"

#include <vector>

using StoreCoding::Json;

namespace {

// The name each setting has on the settings pages, for telling the user which took its default.
QString settingLabel(const std::string &section, const std::string &key)
{
    struct Label {
        const char *section;
        const char *key;
        const char *text;
    };
    static const Label labels[] = {
        {"app", "", "Allgemeine Einstellungen"},
        {"app", "hotkeyMode", "Hotkey-Modus"},
        {"app", "hasSeenOnboarding", "Begrüßung gesehen"},
        {"app", "secureLocalModeEnabled", "Sicherer Lokaler Modus"},
        {"app", "selectedLocalTranscriptionModelName", "Lokales Modell"},
        {"app", "hasAutoSelectedFastLocalModel", "Wechsel zum schnellen lokalen Modell"},
        {"app", "soundFeedbackEnabled", "Sound-Feedback"},
        {"app", "promptProfiles", "Stil-Profile"},
        {"app", "selectedProfileID", "Gewähltes Stil-Profil"},
        {"app", "liveTranscriptionEnabled", "Live-Mitschrift"},
        {"transcription", "", "Transkription"},
        {"transcription", "language", "Sprache der Transkription"},
        {"textImprovement", "", "Quorvane+"},
        {"textImprovement", "systemPrompt", "Quorvane+: Eigene Anweisung"},
        {"textImprovement", "customTerms", "Quorvane+: Eigene Begriffe"},
        {"textImprovement", "context", "Quorvane+: Kontext"},
        {"textImprovement", "tone", "Quorvane+: Schreibstil"},
        {"textImprovement", "customName", "Quorvane+: Eigener Name"},
        {"dampfAblassen", "", "Quorvane $%&!"},
        {"dampfAblassen", "systemPrompt", "Quorvane $%&!: Eigene Anweisung"},
        {"dampfAblassen", "customName", "Quorvane $%&!: Eigener Name"},
        {"emojiText", "", "Quorvane :)"},
        {"emojiText", "emojiDensity", "Quorvane :): Emoji-Dichte"},
        {"emojiText", "customName", "Quorvane :): Eigener Name"},
    };
    for (const Label &label : labels) {
        if (section == label.section && key == label.key)
            return QString::fromUtf8(label.text);
    }
    return QString::fromStdString(key.empty() ? section : section + "." + key);
}

// Builds the document of a JSON text as far as it goes: at a syntax error (a file cut off, or
// garbage in the middle) every value completed before it stays, an object left open keeps the
// members it completed, and an array left open is dropped whole (a cut list is not the list).
// Nesting deeper than JsonCoding::maxDepth counts as such an error, so the document handed on
// stays shallow.
class SalvagingReader {
public:
    using string_t = Json::string_t;
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using binary_t = Json::binary_t;

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(number_unsigned_t value) { return put(Json(value)); }
    bool number_float(number_float_t value, const string_t &) { return put(Json(value)); }
    bool string(string_t &value) { return put(Json(std::move(value))); }
    bool binary(binary_t &) { return true; }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(string_t &key)
    {
        m_stack.back().key = std::move(key);
        m_stack.back().keyPending = true;
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &)
    {
        m_failed = true;
        return false;
    }

    // The document as far as it was read; null when not even the top object was begun. `cut`
    // gets the section and member names whose value the error left unfinished, outermost first.
    Json finish(std::vector<std::pair<std::string, std::string>> &cut)
    {
        std::vector<std::pair<std::string, std::string>> inner;
        while (!m_stack.empty()) {
            Frame frame = std::move(m_stack.back());
            m_stack.pop_back();
            if (frame.value.is_object() && frame.keyPending)
                inner.emplace_back(path(frame.key));
            // An array is dropped, and the member it was the value of stays unfinished.
            if (frame.value.is_object())
                put(std::move(frame.value));
        }
        cut.assign(inner.rbegin(), inner.rend());
        return m_done ? std::move(m_root) : Json();
    }

    bool failed() const { return m_failed; }

private:
    struct Frame {
        Json value;
        std::string key;
        bool keyPending = false;
    };

    bool put(Json value)
    {
        if (m_stack.empty()) {
            m_root = std::move(value);
            m_done = true;
            return true;
        }
        Frame &top = m_stack.back();
        if (top.value.is_object()) {
            top.value[top.key] = std::move(value);
            top.keyPending = false;
        } else {
            top.value.push_back(std::move(value));
        }
        return true;
    }

    bool open(Json value)
    {
        if (m_stack.size() >= std::size_t(JsonCoding::maxDepth)) {
            m_failed = true;
            return false;
        }
        m_stack.push_back({std::move(value), {}, false});
        return true;
    }

    bool close()
    {
        Json value = std::move(m_stack.back().value);
        m_stack.pop_back();
        return put(std::move(value));
    }

    // Section and member of a pending key: the top object's members are sections, the next
    // level's are members; deeper keys count for the member they sit in.
    std::pair<std::string, std::string> path(const std::string &key) const
    {
        if (m_stack.empty())
            return {key, {}};
        if (m_stack.size() == 1)
            return {m_stack.front().key, key};
        return {m_stack.front().key, m_stack[1].key};
    }

    std::vector<Frame> m_stack;
    Json m_root;
    bool m_done = false;
    bool m_failed = false;
};

// One section taken member by member: each member of the file is laid over the record's defaults
// and kept when the record's own rules accept it, else that member keeps its default. A section
// that the record takes as it stands reports nothing; otherwise the members that were wrong, and
// the members the record needs but the file lacks, are reported.
template <typename Record>
Record recoverSection(const std::string &name, const Json &section, QStringList &reset)
{
    const Record defaults;
    if (!section.is_object()) {
        reset.append(settingLabel(name, {}));
        return defaults;
    }
    try {
        return Record::fromJson(section);
    } catch (const std::exception &) {
    }
    const Json defaultJson = defaults.toJson();
    Json merged = defaultJson;
    for (auto it = merged.begin(); it != merged.end(); ++it) {
        const auto found = section.find(it.key());
        if (found == section.end()) {
            // Missing: reported only when the record cannot do without it.
            Json without = defaultJson;
            without.erase(it.key());
            try {
                Record::fromJson(without);
            } catch (const std::exception &) {
                reset.append(settingLabel(name, it.key()));
            }
            continue;
        }
        Json candidate = merged;
        candidate[it.key()] = *found;
        try {
            Record::fromJson(candidate);
            it.value() = *found;
        } catch (const std::exception &) {
            reset.append(settingLabel(name, it.key()));
        }
    }
    try {
        return Record::fromJson(merged);
    } catch (const std::exception &) {
        return defaults;
    }
}

template <typename Record>
std::optional<Record> recoverOptional(const Json &root, const char *name, QStringList &reset)
{
    const Json *section = StoreCoding::optionalMember(root, name);
    if (!section)
        return std::nullopt;
    return recoverSection<Record>(name, *section, reset);
}

} // namespace

SettingsContainer::Recovery SettingsContainer::recover(const QByteArray &bytes)
{
    Recovery recovery;
    SalvagingReader reader;
    Json root;
    std::vector<std::pair<std::string, std::string>> cut;
    try {
        Json::sax_parse(bytes.constData(), bytes.constData() + bytes.size(), &reader);
        root = reader.finish(cut);
    } catch (const std::exception &) {
        root = Json();
    }
    if (!root.is_object()) {
        // Nothing could be read, so nothing is "after" the damage.
        recovery.damaged = true;
        recovery.reset.append(QStringLiteral("Alle Einstellungen"));
        return recovery;
    }
    recovery.cutOff = reader.failed();
    QStringList reset;
    for (const auto &[section, member] : cut)
        reset.append(settingLabel(section, member));
    SettingsContainer &c = recovery.container;
    c.app = recoverOptional<AppSettings>(root, "app", reset);
    c.transcription = recoverOptional<TranscriptionSettings>(root, "transcription", reset).value_or(c.transcription);
    c.textImprovement =
        recoverOptional<TextImprovementSettings>(root, "textImprovement", reset).value_or(c.textImprovement);
    c.dampfAblassen = recoverOptional<DampfAblassenSettings>(root, "dampfAblassen", reset);
    c.emojiText = recoverOptional<EmojiTextSettings>(root, "emojiText", reset);
    reset.removeDuplicates();
    recovery.reset = reset;
    recovery.damaged = recovery.cutOff || !reset.isEmpty();
    return recovery;
}

std::optional<SettingsContainer> SettingsContainer::decode(const QByteArray &bytes)
{
    try {
        const Json root = JsonCoding::parse<Json>(bytes);
        if (root.is_discarded())
            return std::nullopt;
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

#include "Terminal/CustomThemeStore.h"

#include "Services/AppSupportPaths.h"
#include "Services/JsonCoding.h"
#include "Services/StoreCoding.h"
#include "Terminal/TerminalTheme.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <plist/plist.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Colour schemes are a few kilobytes; the cap keeps a wrong pick (a disk image, /dev/zero) from
// hanging the main thread or filling the memory.
constexpr qint64 kMaxSchemeFileSize = 4 * 1024 * 1024;
// A scheme has a few hundred objects in three levels. The caps keep a hostile file from nesting
// deep enough to exhaust the stack, and from holding so many objects that libplist, which checks
// every new dictionary key against the ones before it, spends seconds on the main thread.
constexpr int kMaxDepth = 128;
constexpr quint64 kMaxObjects = 100000;
// The binary form may refer to one object from any number of places, and libplist decodes a fresh
// copy at every reference: a 1 MB file of 100,000 references to one 1 MB text would ask for
// 100 GB. What decoding gives in texts and data, counted per reference, may exceed the file only
// by this factor; the allowance covers the key texts that every colour of a small file shares.
constexpr quint64 kDecodedBytesPerFileByte = 4;
constexpr quint64 kDecodedBytesAllowance = 64 * 1024;

struct ParseFailure {};

// Walks the "bplist00" form (objects addressed through an offset table described by a 32-byte
// trailer) without decoding anything, and throws ParseFailure unless libplist can decode it within
// the caps above: every object is visited once, and its decoded size is reused by every reference.
class BinaryPlistBudget {
public:
    explicit BinaryPlistBudget(const QByteArray &bytes)
        : m_data(reinterpret_cast<const quint8 *>(bytes.constData()))
        , m_size(quint64(bytes.size()))
        , m_maxBytes(kDecodedBytesPerFileByte * quint64(bytes.size()) + kDecodedBytesAllowance)
    {
    }

    void check()
    {
        if (m_size < 8 + 32 || std::memcmp(m_data, "bplist00", 8) != 0)
            throw ParseFailure();
        const quint64 trailer = m_size - 32;
        m_offsetSize = m_data[trailer + 6];
        m_refSize = m_data[trailer + 7];
        m_objectCount = readUnsigned(trailer + 8, 8);
        const quint64 top = readUnsigned(trailer + 16, 8);
        m_offsetTable = readUnsigned(trailer + 24, 8);
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8 || m_objectCount == 0 ||
            m_objectCount > kMaxObjects || top >= m_objectCount || m_offsetTable < 8 || m_offsetTable > trailer ||
            m_objectCount > (trailer - m_offsetTable) / m_offsetSize)
            throw ParseFailure();
        m_objects.resize(m_objectCount);
        visit(top, 0);
    }

private:
    // What decoding one object gives, its contents included.
    struct Decoded {
        enum class State : quint8 { unseen, onPath, done };
        State state = State::unseen;
        quint8 height = 0; // levels of the object and its contents
        quint64 objects = 0;
        quint64 bytes = 0;
    };

    quint64 readUnsigned(quint64 at, unsigned width) const
    {
        if (at > m_size || width > m_size - at)
            throw ParseFailure();
        quint64 value = 0;
        for (unsigned i = 0; i < width; ++i)
            value = value << 8 | m_data[at + i];
        return value;
    }

    // Objects lie between the header and the offset table.
    void need(quint64 at, quint64 length) const
    {
        if (at > m_offsetTable || length > m_offsetTable - at)
            throw ParseFailure();
    }

    // The element count after a marker; 0xF means an integer object follows with the real count.
    quint64 count(quint8 info, quint64 &at) const
    {
        if (info != 0xF)
            return info;
        need(at, 1);
        const quint8 marker = m_data[at];
        if (marker >> 4 != 0x1 || (marker & 0xF) > 3)
            throw ParseFailure();
        const unsigned width = 1u << (marker & 0xF);
        need(at + 1, width);
        const quint64 value = readUnsigned(at + 1, width);
        at += 1 + width;
        return value;
    }

    // Adds one decoded copy of the object, reached `depth` levels below the top, to the totals.
    const Decoded &visit(quint64 index, int depth)
    {
        if (index >= m_objectCount || depth > kMaxDepth)
            throw ParseFailure();
        Decoded &decoded = m_objects[index];
        if (decoded.state == Decoded::State::unseen) {
            decoded.state = Decoded::State::onPath;
            measure(index, depth, decoded);
            decoded.state = Decoded::State::done;
        } else if (decoded.state == Decoded::State::onPath) {
            throw ParseFailure(); // an object that contains itself
        }
        if (depth + decoded.height > kMaxDepth)
            throw ParseFailure();
        m_totalObjects += decoded.objects;
        m_totalBytes += decoded.bytes;
        if (m_totalObjects > kMaxObjects || m_totalBytes > m_maxBytes)
            throw ParseFailure();
        return decoded;
    }

    // Fills in the object's own size and, through visit(), its contents' sizes.
    void measure(quint64 index, int depth, Decoded &decoded)
    {
        quint64 at = readUnsigned(m_offsetTable + index * m_offsetSize, m_offsetSize);
        if (at < 8)
            throw ParseFailure();
        need(at, 1);
        const quint8 type = m_data[at] >> 4;
        const quint8 info = m_data[at] & 0xF;
        ++at;
        decoded.height = 1;
        decoded.objects = 1;
        switch (type) {
        case 0x0: // null, booleans, fill
            if (info != 0x0 && info != 0x8 && info != 0x9 && info != 0xF)
                throw ParseFailure();
            return;
        case 0x1: // integer of 1, 2, 4, 8 or 16 bytes
            if (info > 4)
                throw ParseFailure();
            need(at, 1u << info);
            return;
        case 0x2: // real of 4 or 8 bytes
            if (info != 2 && info != 3)
                throw ParseFailure();
            need(at, 1u << info);
            return;
        case 0x3: // date
            if (info != 3)
                throw ParseFailure();
            need(at, 8);
            return;
        case 0x4:   // data
        case 0x5: { // ASCII text
            decoded.bytes = count(info, at);
            need(at, decoded.bytes);
            return;
        }
        case 0x6: { // UTF-16 text, decoded to UTF-8 of at most three bytes per unit
            const quint64 units = count(info, at);
            if (units > m_size / 2)
                throw ParseFailure();
            need(at, units * 2);
            decoded.bytes = units * 3;
            return;
        }
        case 0x8: // UID
            need(at, quint64(info) + 1);
            return;
        case 0xA:   // array
        case 0xC:   // set
        case 0xD: { // dictionary: all key references, then all value references
            const quint64 length = count(info, at);
            const quint64 refsPerElement = type == 0xD ? 2 : 1;
            if (length > m_size / (refsPerElement * m_refSize))
                throw ParseFailure();
            const quint64 refs = length * refsPerElement;
            need(at, refs * m_refSize);
            // Only the contents' own totals are wanted here: count them apart from what is
            // already summed, and add them back once.
            const quint64 objectsBefore = m_totalObjects;
            const quint64 bytesBefore = m_totalBytes;
            quint8 height = 0;
            for (quint64 i = 0; i < refs; ++i)
                height = std::max(height, visit(readUnsigned(at + i * m_refSize, m_refSize), depth + 1).height);
            decoded.height = quint8(height + 1);
            decoded.objects += m_totalObjects - objectsBefore;
            decoded.bytes = m_totalBytes - bytesBefore;
            m_totalObjects = objectsBefore;
            m_totalBytes = bytesBefore;
            return;
        }
        default:
            throw ParseFailure();
        }
    }

    const quint8 *m_data;
    quint64 m_size;
    quint64 m_maxBytes;
    unsigned m_offsetSize = 0;
    unsigned m_refSize = 0;
    quint64 m_objectCount = 0;
    quint64 m_offsetTable = 0;
    std::vector<Decoded> m_objects;
    quint64 m_totalObjects = 0;
    quint64 m_totalBytes = 0;
};

using PropertyList = std::unique_ptr<void, decltype(&plist_free)>;

PropertyList parsePropertyList(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        throw ParseFailure();
    if (plist_is_binary(bytes.constData(), uint32_t(bytes.size())))
        BinaryPlistBudget(bytes).check();
    else if (quint64(bytes.count('<')) > kMaxObjects) // every object of the XML form has a tag
        throw ParseFailure();

    // libplist reads <real> with strtod, which follows LC_NUMERIC: under a German locale "0.5"
    // would read as 0. The C locale holds for this thread during the call only.
    const locale_t numeric = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    const locale_t previous = numeric ? uselocale(numeric) : locale_t(nullptr);
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    if (numeric) {
        uselocale(previous);
        freelocale(numeric);
    }
    if (!root)
        throw ParseFailure();
    return PropertyList(root, &plist_free);
}

// A component from 0 to 1 as two upper-case hex digits. Values outside that range are clamped
// and a value that is no finite number counts as 0, so every imported colour stays readable.
QString componentHex(plist_t value)
{
    double component = 0.0;
    if (plist_get_node_type(value) == PLIST_REAL) {
        plist_get_real_val(value, &component);
    } else if (plist_get_node_type(value) == PLIST_UINT) {
        // libplist keeps negative integers as their two's complement.
        uint64_t raw = 0;
        plist_get_uint_val(value, &raw);
        component = double(qint64(raw));
    }
    if (!std::isfinite(component))
        component = 0.0;
    // std::round rounds halves away from zero: 0.5 gives 128 (80), 0.002 gives 1.
    const double scaled = std::clamp(std::round(component * 255.0), 0.0, 255.0);
    return QStringLiteral("%1").arg(uint(scaled), 2, 16, QLatin1Char('0')).toUpper();
}

QString colorText(plist_t scheme, const char *key, const QString &fallback)
{
    const plist_t entry = plist_dict_get_item(scheme, key);
    if (plist_get_node_type(entry) != PLIST_DICT)
        return fallback;
    return QLatin1Char('#') + componentHex(plist_dict_get_item(entry, "Red Component")) +
           componentHex(plist_dict_get_item(entry, "Green Component")) +
           componentHex(plist_dict_get_item(entry, "Blue Component"));
}

// "Ocean.itermcolors" gives "Ocean"; a dot file such as ".itermcolors" keeps its name.
QString nameWithoutExtension(const QString &path)
{
    const QString fileName = QFileInfo(path).fileName();
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? fileName.left(dot) : fileName;
}

StoreCoding::Json encodeTheme(const CustomThemeDef &theme) { return theme.toJson(); }

} // namespace

CustomThemeDef CustomThemeDef::fresh(const QString &name)
{
    return {QStringLiteral("custom-") + JsonCoding::uuidText(QUuid::createUuid()).left(8), name,
            QStringLiteral("#E9EEFF"), QStringLiteral("#12100F"), QStringLiteral("#00D1FF")};
}

nlohmann::ordered_json CustomThemeDef::toJson() const
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["id"] = id.toStdString();
    object["name"] = name.toStdString();
    object["fg"] = fg.toStdString();
    object["bg"] = bg.toStdString();
    object["caret"] = caret.toStdString();
    return object;
}

CustomThemeDef CustomThemeDef::fromJson(const nlohmann::ordered_json &object)
{
    using namespace StoreCoding;
    return {requireString(object, "id"), requireString(object, "name"), requireString(object, "fg"),
            requireString(object, "bg"), requireString(object, "caret")};
}

QString CustomThemeStore::ImportError::description() const
{
    return QStringLiteral("Datei ist kein gültiges iTerm2-Farbschema (.itermcolors).");
}

CustomThemeStore::CustomThemeStore(QObject *parent)
    : QObject(parent)
    , m_file(AppSupportPaths::file(QStringLiteral("themes.json")))
{
    AppSupportPaths::ensureAppSupportDirectoryExists();
    if (auto loaded = StoreCoding::loadList<CustomThemeDef>(m_file, &CustomThemeDef::fromJson))
        m_themes = std::move(*loaded);
    refreshRegistry();
}

void CustomThemeStore::setThemes(const QList<CustomThemeDef> &themes)
{
    const bool changed = themes != m_themes;
    m_themes = themes;
    commit(changed);
}

void CustomThemeStore::add(const CustomThemeDef &theme)
{
    m_themes.append(theme);
    commit(true);
}

CustomThemeDef CustomThemeStore::addNew()
{
    const CustomThemeDef theme = CustomThemeDef::fresh(QStringLiteral("Mein Theme ") + QString::number(m_themes.size() + 1));
    add(theme);
    return theme;
}

void CustomThemeStore::remove(const CustomThemeDef &theme)
{
    m_themes.removeIf([&](const CustomThemeDef &t) { return t.id == theme.id; });
    commit(true);
}

void CustomThemeStore::commit(bool changed)
{
    StoreCoding::saveList(m_file, m_themes, encodeTheme);
    refreshRegistry();
    if (changed)
        emit themesChanged();
    if (onChanged)
        onChanged();
}

std::optional<QString> CustomThemeStore::setUnreadableFileAside()
{
    return StoreCoding::setAsideAndSave(m_file, m_themes, encodeTheme);
}

void CustomThemeStore::refreshRegistry() const
{
    QList<TerminalTheme> registry;
    registry.reserve(m_themes.size());
    for (const CustomThemeDef &def : m_themes) {
        registry.append({def.id, def.name, TerminalTheme::color(def.fg), TerminalTheme::color(def.bg),
                         TerminalTheme::color(def.caret)});
    }
    TerminalTheme::setCustom(std::move(registry));
}

CustomThemeDef CustomThemeStore::importITerm(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        throw FileError(QStringLiteral("Die Datei „%1“ existiert nicht.").arg(QFileInfo(path).fileName()));
    if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("Die Datei „%1“ konnte nicht gelesen werden.").arg(QFileInfo(path).fileName()));
    const QByteArray bytes = file.read(kMaxSchemeFileSize + 1);
    if (bytes.size() > kMaxSchemeFileSize)
        throw FileError(QStringLiteral("Die Datei „%1“ ist zu groß.").arg(QFileInfo(path).fileName()));

    PropertyList scheme(nullptr, &plist_free);
    try {
        scheme = parsePropertyList(bytes);
    } catch (const ParseFailure &) {
        throw FileError(QStringLiteral("Die Datei „%1“ konnte nicht gelesen werden, da sie nicht das richtige Format hat.")
                            .arg(QFileInfo(path).fileName()));
    }
    if (plist_get_node_type(scheme.get()) != PLIST_DICT)
        throw ImportError();

    CustomThemeDef theme = CustomThemeDef::fresh(nameWithoutExtension(path));
    theme.fg = colorText(scheme.get(), "Foreground Color", theme.fg);
    theme.bg = colorText(scheme.get(), "Background Color", theme.bg);
    theme.caret = colorText(scheme.get(), "Cursor Color", theme.caret);
    return theme;
}

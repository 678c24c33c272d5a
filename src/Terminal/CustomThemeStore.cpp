#include "Terminal/CustomThemeStore.h"

#include "Hosts/StoreCoding.h"
#include "Services/AppSupportPaths.h"
#include "Terminal/TerminalTheme.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Colour schemes are a few kilobytes; the cap keeps a wrong pick (a disk image, /dev/zero) from
// hanging the main thread or filling the memory.
constexpr qint64 kMaxSchemeFileSize = 4 * 1024 * 1024;
// Guards against hostile nesting (stack depth) and shared sub-trees that expand exponentially.
constexpr int kMaxDepth = 128;
constexpr int kMaxNodes = 100000;

// What the import needs of a property list: texts, numbers, arrays and dictionaries; every
// other kind (data, date, boolean, UID) only as "something else".
struct PlistValue {
    enum class Kind { other, string, number, array, dictionary };
    Kind kind = Kind::other;
    QString text;
    double number = 0;
    // Array elements; for a dictionary its keys and values alternating.
    std::vector<PlistValue> items;

    bool isTextKeyedDictionary() const
    {
        if (kind != Kind::dictionary)
            return false;
        for (size_t i = 0; i < items.size(); i += 2) {
            if (items[i].kind != Kind::string)
                return false;
        }
        return true;
    }

    // The value of the key (the last one when a file repeats it), or null.
    const PlistValue *value(const QString &key) const
    {
        const PlistValue *found = nullptr;
        for (size_t i = 0; i + 1 < items.size(); i += 2) {
            if (items[i].kind == Kind::string && items[i].text == key)
                found = &items[i + 1];
        }
        return found;
    }
};

struct ParseFailure {};

class XmlPlistParser {
public:
    explicit XmlPlistParser(const QByteArray &bytes)
        : m_reader(bytes)
    {
    }

    PlistValue parse()
    {
        if (!nextElement() || m_reader.name() != QLatin1String("plist"))
            throw ParseFailure();
        if (!nextElement())
            throw ParseFailure();
        PlistValue root = value(0);
        // Only the closing </plist> may follow.
        while (!m_reader.atEnd()) {
            m_reader.readNext();
            if (m_reader.isStartElement())
                throw ParseFailure();
        }
        if (m_reader.hasError())
            throw ParseFailure();
        return root;
    }

private:
    // Moves to the next start element; false at an end element or the end of the document.
    bool nextElement()
    {
        while (!m_reader.atEnd()) {
            m_reader.readNext();
            if (m_reader.isStartElement())
                return true;
            if (m_reader.isEndElement())
                return false;
            if (m_reader.isCharacters() && !m_reader.isWhitespace())
                throw ParseFailure();
        }
        if (m_reader.hasError())
            throw ParseFailure();
        return false;
    }

    QString elementText()
    {
        const QString text = m_reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (m_reader.hasError())
            throw ParseFailure();
        return text;
    }

    // Parses the element the reader stands on.
    PlistValue value(int depth)
    {
        if (depth > kMaxDepth || ++m_nodes > kMaxNodes)
            throw ParseFailure();
        const QString name = m_reader.name().toString();
        PlistValue result;
        if (name == QLatin1String("dict")) {
            result.kind = PlistValue::Kind::dictionary;
            while (nextElement()) {
                if (m_reader.name() != QLatin1String("key"))
                    throw ParseFailure();
                PlistValue key;
                key.kind = PlistValue::Kind::string;
                key.text = elementText();
                if (!nextElement())
                    throw ParseFailure();
                result.items.push_back(std::move(key));
                result.items.push_back(value(depth + 1));
            }
        } else if (name == QLatin1String("array")) {
            result.kind = PlistValue::Kind::array;
            while (nextElement())
                result.items.push_back(value(depth + 1));
        } else if (name == QLatin1String("string")) {
            result.kind = PlistValue::Kind::string;
            result.text = elementText();
        } else if (name == QLatin1String("real")) {
            bool ok = false;
            result.kind = PlistValue::Kind::number;
            result.number = elementText().trimmed().toDouble(&ok);
            if (!ok)
                throw ParseFailure();
        } else if (name == QLatin1String("integer")) {
            bool ok = false;
            const QString text = elementText().trimmed();
            result.kind = PlistValue::Kind::number;
            result.number = double(text.toLongLong(&ok, 0));
            if (!ok)
                result.number = double(text.toULongLong(&ok, 0));
            if (!ok)
                throw ParseFailure();
        } else if (name == QLatin1String("true") || name == QLatin1String("false") ||
                   name == QLatin1String("data") || name == QLatin1String("date")) {
            elementText();
        } else {
            throw ParseFailure();
        }
        return result;
    }

    QXmlStreamReader m_reader;
    int m_nodes = 0;
};

// The "bplist00" format: objects addressed through an offset table described by a 32-byte trailer.
class BinaryPlistParser {
public:
    explicit BinaryPlistParser(const QByteArray &bytes)
        : m_data(reinterpret_cast<const quint8 *>(bytes.constData()))
        , m_size(quint64(bytes.size()))
    {
    }

    PlistValue parse()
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
            top >= m_objectCount || m_offsetTable < 8 || m_offsetTable > trailer ||
            m_objectCount > (trailer - m_offsetTable) / m_offsetSize)
            throw ParseFailure();
        m_onPath.assign(m_objectCount, false);
        return object(top, 0);
    }

private:
    quint64 readUnsigned(quint64 at, unsigned width) const
    {
        if (at > m_size || width > m_size - at)
            throw ParseFailure();
        quint64 value = 0;
        for (unsigned i = 0; i < width; ++i)
            value = value << 8 | m_data[at + i];
        return value;
    }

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

    PlistValue object(quint64 index, int depth)
    {
        if (index >= m_objectCount || depth > kMaxDepth || ++m_nodes > kMaxNodes || m_onPath[index])
            throw ParseFailure();
        m_onPath[index] = true;
        PlistValue result = decode(readUnsigned(m_offsetTable + index * m_offsetSize, m_offsetSize), depth);
        m_onPath[index] = false;
        return result;
    }

    PlistValue decode(quint64 at, int depth)
    {
        if (at < 8)
            throw ParseFailure();
        need(at, 1);
        const quint8 marker = m_data[at];
        const quint8 type = marker >> 4;
        const quint8 info = marker & 0xF;
        ++at;
        PlistValue result;
        switch (type) {
        case 0x0: // null, booleans, fill
            if (info != 0x0 && info != 0x8 && info != 0x9 && info != 0xF)
                throw ParseFailure();
            return result;
        case 0x1: { // integer of 1, 2, 4, 8 or 16 bytes
            if (info > 4)
                throw ParseFailure();
            const unsigned width = 1u << info;
            need(at, width);
            // 16-byte integers hold the value in their low eight bytes.
            const quint64 raw = readUnsigned(at + (width == 16 ? 8 : 0), std::min(width, 8u));
            result.kind = PlistValue::Kind::number;
            result.number = width >= 8 ? double(qint64(raw)) : double(raw);
            return result;
        }
        case 0x2: { // real of 4 or 8 bytes
            if (info != 2 && info != 3)
                throw ParseFailure();
            const unsigned width = 1u << info;
            need(at, width);
            const quint64 raw = readUnsigned(at, width);
            result.kind = PlistValue::Kind::number;
            if (width == 4) {
                const quint32 bits = quint32(raw);
                float value;
                std::memcpy(&value, &bits, sizeof value);
                result.number = value;
            } else {
                std::memcpy(&result.number, &raw, sizeof result.number);
            }
            return result;
        }
        case 0x3: // date
            if (info != 3)
                throw ParseFailure();
            need(at, 8);
            return result;
        case 0x4: // data
            need(at, count(info, at));
            return result;
        case 0x5: { // ASCII string
            const quint64 length = count(info, at);
            need(at, length);
            result.kind = PlistValue::Kind::string;
            result.text = QString::fromLatin1(reinterpret_cast<const char *>(m_data + at), qsizetype(length));
            return result;
        }
        case 0x6: { // UTF-16 string, big-endian
            const quint64 length = count(info, at);
            if (length > m_size / 2)
                throw ParseFailure();
            need(at, length * 2);
            result.kind = PlistValue::Kind::string;
            result.text.resize(qsizetype(length));
            for (quint64 i = 0; i < length; ++i)
                result.text[qsizetype(i)] = QChar(char16_t(m_data[at + 2 * i] << 8 | m_data[at + 2 * i + 1]));
            return result;
        }
        case 0x8: // UID
            need(at, quint64(info) + 1);
            return result;
        case 0xA:   // array
        case 0xC:   // set
        case 0xD: { // dictionary: all key references, then all value references
            const quint64 length = count(info, at);
            const quint64 refs = type == 0xD ? 2 : 1;
            if (length > m_size / (refs * m_refSize))
                throw ParseFailure();
            need(at, length * refs * m_refSize);
            if (type == 0xC)
                return result;
            result.kind = type == 0xA ? PlistValue::Kind::array : PlistValue::Kind::dictionary;
            result.items.reserve(size_t(length * refs));
            for (quint64 i = 0; i < length; ++i) {
                result.items.push_back(object(readUnsigned(at + i * m_refSize, m_refSize), depth + 1));
                if (type == 0xD) {
                    const quint64 valueAt = at + (length + i) * m_refSize;
                    result.items.push_back(object(readUnsigned(valueAt, m_refSize), depth + 1));
                }
            }
            return result;
        }
        default:
            throw ParseFailure();
        }
    }

    const quint8 *m_data;
    quint64 m_size;
    unsigned m_offsetSize = 0;
    unsigned m_refSize = 0;
    quint64 m_objectCount = 0;
    quint64 m_offsetTable = 0;
    std::vector<bool> m_onPath;
    int m_nodes = 0;
};

PlistValue parsePropertyList(const QByteArray &bytes)
{
    if (bytes.startsWith("bplist"))
        return BinaryPlistParser(bytes).parse();
    return XmlPlistParser(bytes).parse();
}

// A component from 0 to 1 as two upper-case hex digits. Values outside that range are clamped
// and a value that is no finite number counts as 0, so every imported colour stays readable.
QString componentHex(const PlistValue *value)
{
    double component = value && value->kind == PlistValue::Kind::number ? value->number : 0.0;
    if (!std::isfinite(component))
        component = 0.0;
    // std::round rounds halves away from zero: 0.5 gives 128 (80), 0.002 gives 1.
    const double scaled = std::clamp(std::round(component * 255.0), 0.0, 255.0);
    return QStringLiteral("%1").arg(uint(scaled), 2, 16, QLatin1Char('0')).toUpper();
}

QString colorText(const PlistValue &scheme, const QString &key, const QString &fallback)
{
    const PlistValue *entry = scheme.value(key);
    if (!entry || !entry->isTextKeyedDictionary())
        return fallback;
    return QLatin1Char('#') + componentHex(entry->value(QStringLiteral("Red Component"))) +
           componentHex(entry->value(QStringLiteral("Green Component"))) +
           componentHex(entry->value(QStringLiteral("Blue Component")));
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

    PlistValue scheme;
    try {
        scheme = parsePropertyList(bytes);
    } catch (const ParseFailure &) {
        throw FileError(QStringLiteral("Die Datei „%1“ konnte nicht gelesen werden, da sie nicht das richtige Format hat.")
                            .arg(QFileInfo(path).fileName()));
    }
    if (!scheme.isTextKeyedDictionary())
        throw ImportError();

    CustomThemeDef theme;
    theme.id = QStringLiteral("custom-") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper();
    theme.name = nameWithoutExtension(path);
    theme.fg = colorText(scheme, QStringLiteral("Foreground Color"), QStringLiteral("#E9EEFF"));
    theme.bg = colorText(scheme, QStringLiteral("Background Color"), QStringLiteral("#12100F"));
    theme.caret = colorText(scheme, QStringLiteral("Cursor Color"), QStringLiteral("#00D1FF"));
    return theme;
}

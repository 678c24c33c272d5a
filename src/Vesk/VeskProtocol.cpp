#include "Vesk/VeskProtocol.h"

#include "Services/AccountSync/AccountCrypto.h"
#include "Services/ServiceEndpoints.h"

#include <QCryptographicHash>
#include <QtEndian>

#include <nlohmann/json.hpp>

#include <array>

namespace {

constexpr int nonceLength = AccountCrypto::nonceLength;
constexpr int tagLength = AccountCrypto::tagLength;

bool knownType(quint8 byte)
{
    switch (VeskPacketType(byte)) {
    case VeskPacketType::hello:
    case VeskPacketType::videoConfig:
    case VeskPacketType::videoFrame:
    case VeskPacketType::input:
    case VeskPacketType::reserved:
        return true;
    }
    return false;
}

const std::array<std::pair<VeskInput::Kind, const char *>, 10> kindNames{{
    {VeskInput::Kind::move, "move"},
    {VeskInput::Kind::click, "click"},
    {VeskInput::Kind::rightClick, "rightClick"},
    {VeskInput::Kind::doubleClick, "doubleClick"},
    {VeskInput::Kind::dragStart, "dragStart"},
    {VeskInput::Kind::dragMove, "dragMove"},
    {VeskInput::Kind::dragEnd, "dragEnd"},
    {VeskInput::Kind::scroll, "scroll"},
    {VeskInput::Kind::text, "text"},
    {VeskInput::Kind::key, "key"},
}};

} // namespace

QList<QByteArray> VeskFrameAssembler::append(const QByteArray &bytes)
{
    m_buffer.append(bytes);
    QList<QByteArray> bodies;
    qsizetype offset = 0;
    while (m_buffer.size() - offset >= 4) {
        const quint32 length = qFromBigEndian<quint32>(m_buffer.constData() + offset);
        if (length > maxFrameLength) {
            m_buffer.clear();
            return bodies;
        }
        if (m_buffer.size() - offset < qsizetype(length) + 4)
            break;
        bodies.append(m_buffer.mid(offset + 4, length));
        offset += qsizetype(length) + 4;
    }
    m_buffer.remove(0, offset);
    return bodies;
}

namespace VeskCrypto {

std::optional<QByteArray> seal(VeskPacketType type, const QByteArray &payload, const QByteArray &key)
{
    QByteArray packet;
    packet.reserve(payload.size() + 1);
    packet.append(char(type));
    packet.append(payload);
    try {
        const QByteArray box = AccountCrypto::seal(key, packet);
        QByteArray frame(4, '\0');
        qToBigEndian<quint32>(quint32(box.size()), frame.data());
        frame.append(box);
        return frame;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<VeskPacket> open(const QByteArray &body, const QByteArray &key)
{
    if (body.size() < nonceLength + tagLength)
        return std::nullopt;
    QByteArray packet;
    try {
        packet = AccountCrypto::open(key, body);
    } catch (...) {
        return std::nullopt;
    }
    if (packet.isEmpty() || !knownType(quint8(packet.at(0))))
        return std::nullopt;
    return VeskPacket{VeskPacketType(quint8(packet.at(0))), packet.mid(1)};
}

QByteArray key(const QByteArray &secret)
{
    return AccountCrypto::hkdf(secret, QByteArray(keyLabel), 32);
}

QString channelID(const QByteArray &secret)
{
    return QString::fromLatin1(QCryptographicHash::hash(secret, QCryptographicHash::Sha256).toHex());
}

QString defaultRelay()
{
    QString host = ServiceEndpoints::serviceURL();
    const qsizetype scheme = host.indexOf(QLatin1String("://"));
    if (scheme >= 0)
        host = host.mid(scheme + 3);
    const qsizetype slash = host.indexOf(QLatin1Char('/'));
    if (slash >= 0)
        host.truncate(slash);
    const qsizetype colon = host.indexOf(QLatin1Char(':'));
    if (colon >= 0)
        host.truncate(colon);
    return host + QLatin1Char(':') + QString::number(defaultRelayPort);
}

QString relay()
{
    return ServiceEndpoints::resolve(QStringLiteral("vesk.relay"), defaultRelay());
}

} // namespace VeskCrypto

bool VeskReplayGuard::accept(const QByteArray &body)
{
    if (body.size() < nonceLength)
        return false;
    std::string nonce(body.constData(), nonceLength);
    if (!m_seen.insert(nonce).second)
        return false;
    m_order.push_back(std::move(nonce));
    if (m_order.size() > m_capacity) {
        m_seen.erase(m_order.front());
        m_order.pop_front();
    }
    return true;
}

void VeskReplayGuard::clear()
{
    m_order.clear();
    m_seen.clear();
}

QString VeskInput::kindName(Kind kind)
{
    for (const auto &[value, name] : kindNames)
        if (value == kind)
            return QString::fromLatin1(name);
    return {};
}

std::optional<VeskInput> VeskInput::decode(const QByteArray &json)
{
    const nlohmann::json object = nlohmann::json::parse(json.constBegin(), json.constEnd(), nullptr, false);
    if (!object.is_object())
        return std::nullopt;
    auto number = [&](const char *name) -> std::optional<double> {
        const auto it = object.find(name);
        if (it == object.end() || !it->is_number())
            return std::nullopt;
        return it->get<double>();
    };
    auto boolean = [&](const char *name) -> std::optional<bool> {
        const auto it = object.find(name);
        if (it == object.end() || !it->is_boolean())
            return std::nullopt;
        return it->get<bool>();
    };
    // Optional strings: absent or null is none; any other type fails the whole event.
    bool badString = false;
    auto string = [&](const char *name) -> std::optional<QString> {
        const auto it = object.find(name);
        if (it == object.end() || it->is_null())
            return std::nullopt;
        if (!it->is_string()) {
            badString = true;
            return std::nullopt;
        }
        return QString::fromStdString(it->get<std::string>());
    };

    const auto kind = object.find("kind");
    if (kind == object.end() || !kind->is_string())
        return std::nullopt;
    std::optional<Kind> parsedKind;
    for (const auto &[value, name] : kindNames)
        if (kind->get<std::string>() == name)
            parsedKind = value;
    const auto x = number("x"), y = number("y"), dx = number("dx"), dy = number("dy");
    const auto command = boolean("command"), option = boolean("option"), control = boolean("controlKey"),
               shift = boolean("shift");
    if (!parsedKind || !x || !y || !dx || !dy || !command || !option || !control || !shift)
        return std::nullopt;
    VeskInput input;
    input.kind = *parsedKind;
    input.x = *x;
    input.y = *y;
    input.dx = *dx;
    input.dy = *dy;
    input.text = string("text");
    input.keyName = string("keyName");
    if (badString)
        return std::nullopt;
    input.command = *command;
    input.option = *option;
    input.controlKey = *control;
    input.shift = *shift;
    return input;
}

QByteArray VeskInput::encode() const
{
    nlohmann::json object{{"kind", kindName(kind).toStdString()},
                          {"x", x},
                          {"y", y},
                          {"dx", dx},
                          {"dy", dy},
                          {"command", command},
                          {"option", option},
                          {"controlKey", controlKey},
                          {"shift", shift}};
    if (text && !text->isEmpty())
        object["text"] = text->toStdString();
    if (keyName && !keyName->isEmpty())
        object["keyName"] = keyName->toStdString();
    return QByteArray::fromStdString(object.dump());
}

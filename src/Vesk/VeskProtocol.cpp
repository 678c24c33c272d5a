#include "Vesk/VeskProtocol.h"

#include "Services/AccountSync/AccountCrypto.h"
#include "Services/ServiceEndpoints.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QSaveFile>
#include <QtEndian>

#include <nlohmann/json.hpp>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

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
    case VeskPacketType::session:
        return true;
    }
    return false;
}

// The length prefix and the box of one packet; none when sealing fails.
std::optional<QByteArray> sealedFrame(const QByteArray &key, const QByteArray &packet)
{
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
    return sealedFrame(key, packet);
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

QByteArray randomBytes(int length)
{
    QByteArray bytes(length, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), length) != 1)
        qFatal("no random bytes for the phone link");
    return bytes;
}

QByteArray sessionKey(const QByteArray &secret, const QByteArray &salt, const char *label)
{
    auto bytes = [](const QByteArray &b) { return reinterpret_cast<const unsigned char *>(b.constData()); };
    const QByteArray info(label);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr),
                                                                       &EVP_PKEY_CTX_free);
    QByteArray out(32, '\0');
    size_t outLength = size_t(out.size());
    if (!context || EVP_PKEY_derive_init(context.get()) != 1
        || EVP_PKEY_CTX_set_hkdf_md(context.get(), EVP_sha256()) != 1
        || EVP_PKEY_CTX_set1_hkdf_salt(context.get(), bytes(salt), int(salt.size())) != 1
        || EVP_PKEY_CTX_set1_hkdf_key(context.get(), bytes(secret), int(secret.size())) != 1
        || EVP_PKEY_CTX_add1_hkdf_info(context.get(), bytes(info), int(info.size())) != 1
        || EVP_PKEY_derive(context.get(), reinterpret_cast<unsigned char *>(out.data()), &outLength) != 1
        || outLength != size_t(out.size()))
        return {};
    return out;
}

} // namespace VeskCrypto

VeskSession::VeskSession(QByteArray secret)
    : m_secret(std::move(secret))
    , m_macRandom(VeskCrypto::randomBytes(VeskCrypto::sessionRandomLength))
{
}

QByteArray VeskSession::sessionPayload(const QByteArray &macRandom, const QByteArray &phoneRandom)
{
    return QByteArray(1, char(VeskCrypto::protocolVersion)) + macRandom + phoneRandom;
}

bool VeskSession::establish(const QByteArray &payload)
{
    constexpr int n = VeskCrypto::sessionRandomLength;
    if (established() || payload.size() != payloadLength || quint8(payload.at(0)) != VeskCrypto::protocolVersion)
        return false;
    // A recorded session packet carries the random value of another connection.
    if (CRYPTO_memcmp(payload.constData() + 1, m_macRandom.constData(), size_t(n)) != 0)
        return false;
    const QByteArray salt = payload.mid(1, 2 * n);
    // Two equal random values mean a phone that did not draw its own.
    if (payload.mid(1 + n, n) == m_macRandom)
        return false;
    const QByteArray receive = VeskCrypto::sessionKey(m_secret, salt, VeskCrypto::phoneToMacLabel);
    const QByteArray send = VeskCrypto::sessionKey(m_secret, salt, VeskCrypto::macToPhoneLabel);
    if (receive.isEmpty() || send.isEmpty())
        return false;
    m_receiveKey = receive;
    m_sendKey = send;
    return true;
}

std::optional<VeskPacket> VeskSession::open(const QByteArray &body)
{
    if (!established() || m_broken || body.size() < nonceLength + tagLength)
        return std::nullopt;
    QByteArray packet;
    try {
        packet = AccountCrypto::open(m_receiveKey, body);
    } catch (...) {
        return std::nullopt;
    }
    if (packet.size() < 8 || qFromBigEndian<quint64>(packet.constData()) != m_received + 1) {
        m_broken = true;
        return std::nullopt;
    }
    ++m_received;
    if (packet.size() < 9 || !knownType(quint8(packet.at(8))))
        return std::nullopt;
    return VeskPacket{VeskPacketType(quint8(packet.at(8))), packet.mid(9)};
}

std::optional<QByteArray> VeskSession::seal(VeskPacketType type, const QByteArray &payload)
{
    if (!established())
        return std::nullopt;
    QByteArray packet(8, '\0');
    qToBigEndian<quint64>(++m_sent, packet.data());
    packet.append(char(type));
    packet.append(payload);
    return sealedFrame(m_sendKey, packet);
}

std::string VeskReplayGuard::hash(const QByteArray &nonce) const
{
    const QByteArray digest = QCryptographicHash::hash(m_key + nonce, QCryptographicHash::Sha256);
    return std::string(digest.constData(), 16);
}

void VeskReplayGuard::remember(std::string hash, qint64 time)
{
    m_seen.insert(hash);
    m_order.emplace_back(std::move(hash), time);
    while (m_order.size() > m_capacity) {
        m_seen.erase(m_order.front().first);
        m_order.pop_front();
    }
}

void VeskReplayGuard::load(const QString &path, const QByteArray &key)
{
    clear();
    m_path = path;
    m_key = key;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QFile file(path);
    qint64 size = -1;
    if (file.open(QIODevice::ReadOnly)) {
        size = file.size();
        // Only the newest records that can be kept are read.
        const qint64 keep = qint64(m_capacity) * recordLength;
        const qint64 whole = file.size() - file.size() % recordLength;
        if (whole > keep)
            file.seek(whole - keep);
        const QByteArray bytes = file.read(std::min(whole, keep));
        for (qsizetype at = 0; at + recordLength <= bytes.size(); at += recordLength) {
            const qint64 time = qFromBigEndian<qint64>(bytes.constData() + at + 16);
            if (now - time <= m_maxAge)
                remember(std::string(bytes.constData() + at, 16), time);
        }
    }
    // Rewritten only when something was dropped; either way readable by the owner alone.
    if (size == qint64(m_order.size()) * recordLength) {
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return;
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QByteArray bytes;
    bytes.reserve(qsizetype(m_order.size()) * recordLength);
    for (const auto &[digest, time] : m_order) {
        bytes.append(digest.data(), 16);
        char stamp[8];
        qToBigEndian<qint64>(time, stamp);
        bytes.append(stamp, 8);
    }
    out.write(bytes);
    out.commit();
}

bool VeskReplayGuard::accept(const QByteArray &body)
{
    if (body.size() < nonceLength)
        return false;
    std::string digest = hash(body.left(nonceLength));
    if (m_seen.count(digest))
        return false;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (!m_path.isEmpty()) {
        // Appended whole: a record cut short by a crash is ignored by the next load.
        QFile file(m_path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            if (file.size() % recordLength != 0)
                file.resize(file.size() - file.size() % recordLength);
            char record[recordLength];
            std::memcpy(record, digest.data(), 16);
            qToBigEndian<qint64>(now, record + 16);
            file.write(record, recordLength);
        }
    }
    remember(std::move(digest), now);
    return true;
}

void VeskReplayGuard::clear()
{
    m_order.clear();
    m_seen.clear();
}

namespace VeskInput {

std::optional<RemoteInput> decode(const QByteArray &json)
{
    return RemoteInput::fromJson(nlohmann::json::parse(json.constBegin(), json.constEnd(), nullptr, false));
}

QByteArray encode(const RemoteInput &input)
{
    nlohmann::json object = input.toJson();
    if (input.text && input.text->isEmpty())
        object.erase("text");
    if (input.keyName && input.keyName->isEmpty())
        object.erase("keyName");
    return QByteArray::fromStdString(object.dump());
}

} // namespace VeskInput

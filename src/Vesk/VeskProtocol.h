#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <deque>
#include <optional>
#include <unordered_set>
#include <string>

// The phone link's wire format. Both transports (the local TCP connection and the relay) carry
// frames: a 4-byte big-endian length and one AES-256-GCM box (nonce | ciphertext | tag) that holds
// a type byte and its payload.
enum class VeskPacketType : quint8 { hello = 0x01, videoConfig = 0x02, videoFrame = 0x03, input = 0x10, reserved = 0x11 };

// Cuts the byte stream of one connection into frame bodies.
class VeskFrameAssembler {
public:
    // A frame claiming more than this is garbage; everything buffered is thrown away.
    static constexpr quint32 maxFrameLength = 16'000'000;

    // The bodies of the frames these bytes complete, in stream order.
    QList<QByteArray> append(const QByteArray &bytes);
    void clear() { m_buffer.clear(); }
    qsizetype buffered() const { return m_buffer.size(); }

private:
    QByteArray m_buffer;
};

struct VeskPacket {
    VeskPacketType type;
    QByteArray payload;
};

namespace VeskCrypto {

// The HKDF info label the phone app derives the link key with as well (13 bytes).
inline constexpr char keyLabel[] = "quorvane-vesk";
static_assert(sizeof(keyLabel) - 1 == 13);
inline constexpr quint16 defaultRelayPort = 8797;

// One complete frame (length prefix and box); none when sealing fails.
std::optional<QByteArray> seal(VeskPacketType type, const QByteArray &payload, const QByteArray &key);
// The packet in one frame body; none for a short, forged or damaged box, an empty packet or an
// unknown type.
std::optional<VeskPacket> open(const QByteArray &body, const QByteArray &key);
// The 32-byte link key: HKDF-SHA256 of the secret without salt.
QByteArray key(const QByteArray &secret);
// SHA-256 of the secret as 64 lowercase hex digits; the relay pairs the two ends by it.
QString channelID(const QByteArray &secret);
// The setting "vesk.relay" ("host:port"), a retired host replaced by the default and written back.
QString relay();
QString defaultRelay();

} // namespace VeskCrypto

// Remembers the nonces of the boxes opened under one key, so that a recorded frame played back
// later (on this or another connection) is dropped. Bounded: the oldest nonces are forgotten.
class VeskReplayGuard {
public:
    explicit VeskReplayGuard(std::size_t capacity = 100'000)
        : m_capacity(capacity)
    {}
    // True the first time a box's nonce is seen; false for a repeat.
    bool accept(const QByteArray &body);
    void clear();

private:
    std::size_t m_capacity;
    std::deque<std::string> m_order;
    std::unordered_set<std::string> m_seen;
};

// One input event from the phone.
struct VeskInput {
    enum class Kind { move, click, rightClick, doubleClick, dragStart, dragMove, dragEnd, scroll, text, key };

    Kind kind = Kind::move;
    double x = 0;
    double y = 0;
    double dx = 0;
    double dy = 0;
    std::optional<QString> text;
    std::optional<QString> keyName;
    bool command = false;
    bool option = false;
    bool controlKey = false;
    bool shift = false;

    // None when a required member is missing or of the wrong type, or the kind is unknown.
    static std::optional<VeskInput> decode(const QByteArray &json);
    QByteArray encode() const;
    static QString kindName(Kind kind);
};

#pragma once

#include "Services/RemoteInput.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <QObject>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The phone link's wire format. Both transports (the local TCP connection and the relay) carry
// frames: a 4-byte big-endian length and one AES-256-GCM box (nonce | ciphertext | tag) that holds
// a type byte and its payload.
//
// Version 2 adds a session per connection: the hello (sealed under the link key) carries this
// computer's fresh random value, the phone answers with a `session` packet (also under the link
// key) that echoes it and adds its own, and from then on every box in either direction is sealed
// under a key of its own direction derived from both random values, its packet led by a counter
// that is exactly one more than the one of the box before: over TCP nothing is lost on the way, so
// a gap or a repeat means frames were dropped or played back, and the connection is closed.
enum class VeskPacketType : quint8 {
    hello = 0x01,
    videoConfig = 0x02,
    videoFrame = 0x03,
    input = 0x10,
    reserved = 0x11,
    session = 0x12,
};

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
// The newest protocol version this computer speaks, announced in the hello as "protocol".
inline constexpr int protocolVersion = 2;
// The size of each side's random value of a session.
inline constexpr int sessionRandomLength = 32;
// HKDF info labels of the two session keys (salt: the computer's random value, then the phone's).
inline constexpr char phoneToMacLabel[] = "quorvane-vesk-2 phone-to-mac";
inline constexpr char macToPhoneLabel[] = "quorvane-vesk-2 mac-to-phone";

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

// Cryptographically random bytes.
QByteArray randomBytes(int length);
// HKDF-SHA256 with a salt, 32 bytes.
QByteArray sessionKey(const QByteArray &secret, const QByteArray &salt, const char *label);

} // namespace VeskCrypto

// The version 2 state of one connection: this side's random value, and once the phone's `session`
// packet echoed it, the two direction keys and their counters.
class VeskSession {
public:
    // The payload of a `session` packet: the version byte 2, the computer's random value and the
    // phone's, 65 bytes.
    static constexpr int payloadLength = 1 + 2 * VeskCrypto::sessionRandomLength;

    explicit VeskSession(QByteArray secret);

    const QByteArray &macRandom() const { return m_macRandom; }
    bool established() const { return !m_receiveKey.isEmpty(); }

    // Takes the payload of a `session` packet that opened under the link key. True when it echoes
    // this connection's random value and the keys are set; a second one changes nothing.
    bool establish(const QByteArray &payload);
    // The packet of a box the phone sealed under its direction's key with the next counter; none
    // otherwise (also for a box this side sealed, bounced back). A box under the phone's key whose
    // counter is not the next breaks the session: nothing opens any more.
    std::optional<VeskPacket> open(const QByteArray &body);
    bool broken() const { return m_broken; }
    // One complete frame under this side's key with the next counter.
    std::optional<QByteArray> seal(VeskPacketType type, const QByteArray &payload);

    // The phone's side, for its developers' tests: the payload it sends and the keys it uses.
    static QByteArray sessionPayload(const QByteArray &macRandom, const QByteArray &phoneRandom);

private:
    QByteArray m_secret;
    QByteArray m_macRandom;
    QByteArray m_receiveKey;
    QByteArray m_sendKey;
    quint64 m_received = 0;
    quint64 m_sent = 0;
    bool m_broken = false;
};

// Remembers the input boxes accepted under the link key (by a keyed hash of their nonce), so that
// a recorded frame of the first protocol version played back later, on this or another connection
// and after a restart, is dropped. Bounded by age and count; with a file, kept across runs (mode
// 0600, one 24-byte record per box in the order accepted: 16 bytes of the hash, 8 bytes of the time
// in seconds).
//
// In memory it is one flat table of 8-byte keys (the first bytes of the hashes) with open
// addressing, allocated once for the most it may hold: about 16 MB at a million boxes, of which
// only the pages in use are resident. With a file it is loaded on a thread of its own: until then
// `ready()` is false and nothing is accepted. Past `capacity` and a quarter it is compacted: with a
// file by loading it again (which keeps the newest `capacity` records and rewrites the file), so
// it is not ready for that while either.
//
// A box counts only once its record is in the file: while a record cannot be written (a full or
// read-only disk) its box is refused and the failure is reported to SaveFailures, until a later
// record gets through. Accepting it unrecorded would let its recording in again after a restart.
class VeskReplayGuard {
public:
    static constexpr qint64 defaultMaxAgeSeconds = 90LL * 24 * 3600;
    static constexpr int recordLength = 24;

    explicit VeskReplayGuard(std::size_t capacity = 1'000'000, qint64 maxAgeSeconds = defaultMaxAgeSeconds);
    ~VeskReplayGuard();
    VeskReplayGuard(const VeskReplayGuard &) = delete;
    VeskReplayGuard &operator=(const VeskReplayGuard &) = delete;

    // Starts loading the remembered boxes of `path` (dropping those past the age, keeping the
    // newest `capacity`), rewrites the file when something was dropped and appends to it from then
    // on. The key makes the hashes of one secret. Returns at once; `onReady` follows on this
    // thread's event loop.
    void load(const QString &path, const QByteArray &key);
    // Nothing loading: accept() can answer.
    bool ready() const { return m_ready; }
    // Called (on the thread that made the guard) whenever a load or a compaction has finished.
    std::function<void()> onReady;
    // True the first time a box's nonce is seen, which is then remembered; false for a repeat,
    // while not ready and while its record cannot be written.
    bool accept(const QByteArray &body);
    void clear();
    std::size_t size() const { return m_table.count; }
    // The bytes of the table, for measurements.
    std::size_t tableBytes() const { return m_table.slotCount * sizeof(quint64); }

    // A power of two of 8-byte cells, 0 marking a free one, probed linearly.
    struct Table {
        std::unique_ptr<quint64, void (*)(void *)> cells{nullptr, &std::free};
        std::size_t slotCount = 0;
        std::size_t count = 0;

        // Room for `limit` keys at most about three fifths full, so that probes stay short.
        static Table make(std::size_t limit);
        // False when the key was there already.
        bool insert(quint64 key);
        bool contains(quint64 key) const;
        // The cell that holds the key, or the free one where it goes.
        std::size_t slotOf(quint64 key) const;
    };

private:
    QByteArray hash(const QByteArray &nonce) const;
    // Appends the record of a box to the file; 0 on success, else the errno of the call that failed.
    int appendRecord(const QByteArray &digest) const;
    void startLoading();
    void compactInMemory();

    std::size_t m_capacity;
    qint64 m_maxAge;
    std::size_t m_limit;
    QString m_path;
    QByteArray m_key;
    bool m_ready = true;
    Table m_table;
    // Without a file: the keys in the order accepted, to drop the oldest at a compaction.
    std::vector<quint64> m_order;
    std::unique_ptr<QObject> m_context;
    QObject *m_loader = nullptr;
    // A record could not be written (reported to SaveFailures).
    bool m_writeFailed = false;
};

// The codec of the phone's input packets: one RemoteInput as compact JSON, empty texts left out.
namespace VeskInput {
// None when a required member is missing or of the wrong type, or the kind is unknown.
std::optional<RemoteInput> decode(const QByteArray &json);
QByteArray encode(const RemoteInput &input);
} // namespace VeskInput

/*
 * Turns the byte stream of the phone link into checked packets and back. VeskFrameAssembler cuts
 * out the bodies; VeskCrypto opens and seals them under the link key, and once
 * VeskSession::establish() has derived the direction keys, the session does so with counters.
 * VeskReplayGuard remembers the nonces of accepted boxes in a hash table, backed by an append-only
 * file when it has a path. The input codec at the end maps a payload to a RemoteInput. Damaged or
 * unexpected input gives an empty result or false, not an exception, up to the JSON codec.
 */
#include "Vesk/VeskProtocol.h"

#include "Services/AccountSync/AccountCrypto.h"
#include "Services/JsonCoding.h"
#include "Services/SaveFailures.h"
#include "Services/ServiceEndpoints.h"
#include "Services/WriteAll.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QSaveFile>
#include <QThread>
#include <QtEndian>

#include <nlohmann/json.hpp>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int nonceLength = AccountCrypto::nonceLength;
constexpr int tagLength = AccountCrypto::tagLength;

bool knownType(quint8 byte)
{
    // The enum has a fixed underlying type, so casting an arbitrary byte is well defined; values
    // without a case leave the switch and give false.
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
    // AccountCrypto reports failure by throwing; the exception ends here and becomes an empty
    // result. The prefix counts the box alone, not its own 4 bytes: a box of 300 bytes is led by
    // 00 00 01 2C.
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

// Pieces may end anywhere, so the rest is kept for the next call. Ten bytes holding a frame with a
// 3-byte body and the start of another yield one body: the offset moves to 7, the 3 bytes left are
// too few for a length, and they stay buffered.
QList<QByteArray> VeskFrameAssembler::append(const QByteArray &bytes)
{
    m_buffer.append(bytes);
    QList<QByteArray> bodies;
    qsizetype offset = 0;
    while (m_buffer.size() - offset >= 4) {
        const quint32 length = qFromBigEndian<quint32>(m_buffer.constData() + offset);
        // Once a length is not believable, the next frame's start is unknown, so nothing buffered
        // can be used. Bodies completed before it are still returned.
        if (length > maxFrameLength) {
            m_buffer.clear();
            return bodies;
        }
        if (m_buffer.size() - offset < qsizetype(length) + 4)
            break;
        bodies.append(m_buffer.mid(offset + 4, length));
        offset += qsizetype(length) + 4;
    }
    // The consumed bytes go in one move after the loop, not once per frame.
    m_buffer.remove(0, offset);
    return bodies;
}

namespace VeskCrypto {

std::optional<QByteArray> seal(VeskPacketType type, const QByteArray &payload, const QByteArray &key)
{
    QByteArray packet;
    packet.reserve(payload.size() + 1);
    // The type travels inside the box, so it is encrypted and authenticated along with the
    // payload.
    packet.append(char(type));
    packet.append(payload);
    return sealedFrame(key, packet);
}

std::optional<VeskPacket> open(const QByteArray &body, const QByteArray &key)
{
    // Anything shorter cannot hold even a nonce and a tag around an empty text.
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
    // Ends the process instead of going on with predictable bytes, so callers need no error check.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), length) != 1)
        qFatal("no random bytes for the phone link");
    return bytes;
}

// An empty array means that some step failed, and callers must check for it. The context is
// released on every path by the unique_ptr.
QByteArray sessionKey(const QByteArray &secret, const QByteArray &salt, const char *label)
{
    auto bytes = [](const QByteArray &b) { return reinterpret_cast<const unsigned char *>(b.constData()); };
    const QByteArray info(label);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr),
                                                                       &EVP_PKEY_CTX_free);
    QByteArray out(32, '\0');
    // Carries the buffer's capacity in and the derived length out, which is why it is compared
    // again after the call.
    size_t outLength = size_t(out.size());
    // The derivation must be initialized before its parameters can be set; the chain stops at the
    // first step that fails.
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

// Both keys are derived before either is stored, so a refused or failed attempt leaves the session
// unestablished and a later packet can still succeed.
bool VeskSession::establish(const QByteArray &payload)
{
    constexpr int n = VeskCrypto::sessionRandomLength;
    // The size is compared before the first byte is read, so an empty payload never reaches at(0).
    if (established() || payload.size() != payloadLength || quint8(payload.at(0)) != VeskCrypto::protocolVersion)
        return false;
    // A recorded session packet carries the random value of another connection.
    if (CRYPTO_memcmp(payload.constData() + 1, m_macRandom.constData(), size_t(n)) != 0)
        return false;
    // Bytes 1 to 64 of the 65: this side's random value followed by the phone's. Both ends must
    // use this order to reach the same keys.
    const QByteArray salt = payload.mid(1, 2 * n);
    // Two equal random values mean a phone that did not draw its own.
    if (payload.mid(1 + n, n) == m_macRandom)
        return false;
    // The labels give each direction its own key, so a box sent back to its sender does not open
    // there.
    const QByteArray receive = VeskCrypto::sessionKey(m_secret, salt, VeskCrypto::phoneToMacLabel);
    const QByteArray send = VeskCrypto::sessionKey(m_secret, salt, VeskCrypto::macToPhoneLabel);
    if (receive.isEmpty() || send.isEmpty())
        return false;
    m_receiveKey = receive;
    m_sendKey = send;
    return true;
}

// The box must open under the receive key before its counter is looked at. One that does not is
// ignored and neither advances the counter nor breaks the session.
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
    // The first box carries 1. After five boxes only 6 fits: another 5 or a 7 sets the broken
    // flag, and no later box opens.
    if (packet.size() < 8 || qFromBigEndian<quint64>(packet.constData()) != m_received + 1) {
        m_broken = true;
        return std::nullopt;
    }
    // Counted before the type is checked, so a box of an unknown type uses up its number and the
    // next one still fits.
    ++m_received;
    if (packet.size() < 9 || !knownType(quint8(packet.at(8))))
        return std::nullopt;
    // The counter fills bytes 0 to 7, the type is byte 8 and the payload starts at 9.
    return VeskPacket{VeskPacketType(quint8(packet.at(8))), packet.mid(9)};
}

std::optional<QByteArray> VeskSession::seal(VeskPacketType type, const QByteArray &payload)
{
    if (!established())
        return std::nullopt;
    QByteArray packet(8, '\0');
    // Starts at 1, like the receiving side. Frames must be sent in the order they were sealed,
    // since the other end takes only the next number.
    qToBigEndian<quint64>(++m_sent, packet.data());
    packet.append(char(type));
    packet.append(payload);
    return sealedFrame(m_sendKey, packet);
}

// Doubles from 1024 until there are at least 1.625 cells per key. A limit of 1250000 asks for
// 2031250 cells and gets 2097152, about 60 percent full at most. The power of two is needed by the
// mask in slotOf().
VeskReplayGuard::Table VeskReplayGuard::Table::make(std::size_t limit)
{
    std::size_t slotCount = 1024;
    while (slotCount < limit + limit / 2 + limit / 8)
        slotCount *= 2;
    Table table;
    // Zeroed by the system page by page as it is touched: a large table costs only what it holds.
    table.cells.reset(static_cast<quint64 *>(std::calloc(slotCount, sizeof(quint64))));
    if (!table.cells)
        qFatal("no memory for the phone link's replay memory");
    table.slotCount = slotCount;
    return table;
}

// With 1024 cells, key 1030 starts at cell 6 and moves to 7 if another key is there, wrapping at
// the end. The search stops only at the key or at a free cell, so the table must never fill up,
// and the key must not be 0.
std::size_t VeskReplayGuard::Table::slotOf(quint64 key) const
{
    const quint64 *at = cells.get();
    const std::size_t mask = slotCount - 1;
    std::size_t i = std::size_t(key) & mask;
    while (at[i] != key && at[i] != 0)
        i = (i + 1) & mask;
    return i;
}

bool VeskReplayGuard::Table::insert(quint64 key)
{
    quint64 &cell = cells.get()[slotOf(key)];
    if (cell == key)
        return false;
    // Keys are never removed singly, as a freed cell would cut the probe run of keys placed behind
    // it. Old ones go by building a new table.
    cell = key;
    ++count;
    return true;
}

bool VeskReplayGuard::Table::contains(quint64 key) const
{
    return cells.get()[slotOf(key)] == key;
}

namespace {

// The table key of a record's hash: its first 8 bytes, never 0 (which marks a free slot).
quint64 tableKey(const char *digest)
{
    const quint64 key = qFromLittleEndian<quint64>(digest);
    return key == 0 ? 1 : key;
}

// Reads the newest `capacity` records of the file that are not past the age into a table sized
// for `limit`, and rewrites the file with just those when it held more. Runs on a thread of its
// own; touches nothing but the file.
VeskReplayGuard::Table loadTable(const QString &path, std::size_t capacity, std::size_t limit, qint64 maxAge)
{
    constexpr qint64 recordLength = VeskReplayGuard::recordLength;
    VeskReplayGuard::Table table = VeskReplayGuard::Table::make(limit);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return table;
    const qint64 size = file.size();
    // A file of 100 bytes has 96 bytes of whole records. With a capacity of 3, reading starts at
    // 96 - 72 = 24, which skips the oldest record; the odd 4 bytes at the end are left out too.
    const qint64 whole = size - size % recordLength;
    const qint64 first = std::max<qint64>(0, whole - qint64(capacity) * recordLength);
    auto fresh = [&](const char *record) { return now - qFromBigEndian<qint64>(record + 16) <= maxAge; };
    // Read in pieces: the whole file is never held at once.
    constexpr qint64 piece = 65536 * recordLength;
    // Already true when records are skipped at the front or a partial one hangs at the end;
    // otherwise an expired record sets it.
    bool dropped = first > 0 || whole != size;
    file.seek(first);
    for (qint64 at = first; at < whole;) {
        const QByteArray bytes = file.read(std::min(piece, whole - at));
        if (bytes.isEmpty())
            break;
        for (qsizetype offset = 0; offset + recordLength <= bytes.size(); offset += recordLength) {
            const char *record = bytes.constData() + offset;
            if (fresh(record))
                table.insert(tableKey(record));
            else
                dropped = true;
        }
        at += bytes.size();
    }
    if (!dropped) {
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return table;
    }
    // Rewritten whole with what is kept, or not at all.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return table;
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A second pass, because the table holds only 8 bytes per record while the file needs all 24.
    // `now` was taken once, so the age test gives the same answer for a record in both passes.
    file.seek(first);
    for (qint64 at = first; at < whole;) {
        const QByteArray bytes = file.read(std::min(piece, whole - at));
        if (bytes.isEmpty())
            break;
        QByteArray kept;
        kept.reserve(bytes.size());
        for (qsizetype offset = 0; offset + recordLength <= bytes.size(); offset += recordLength)
            if (fresh(bytes.constData() + offset))
                kept.append(bytes.constData() + offset, recordLength);
        out.write(kept);
        at += bytes.size();
    }
    // The old file is replaced only here; if writing failed, it stays as it was and the table is
    // still good to use.
    out.commit();
    return table;
}

} // namespace

// The initializers build on each other in the order the members are declared: capacity, limit,
// table. The limit is a quarter above the capacity but at least one: 1000000 gives 1250000, and 1
// gives 2.
VeskReplayGuard::VeskReplayGuard(std::size_t capacity, qint64 maxAgeSeconds)
    : m_capacity(std::max<std::size_t>(capacity, 1))
    , m_maxAge(maxAgeSeconds)
    , m_limit(m_capacity + std::max<std::size_t>(m_capacity / 4, 1))
    , m_table(Table::make(m_limit))
    , m_context(std::make_unique<QObject>())
{
}

// A running load is not waited for. Its thread works on copies and deletes itself, and destroying
// the context object drops the connection that would call back into the guard.
VeskReplayGuard::~VeskReplayGuard()
{
    if (m_writeFailed)
        SaveFailures::cleared(this);
}

QByteArray VeskReplayGuard::hash(const QByteArray &nonce) const
{
    return QCryptographicHash::hash(m_key + nonce, QCryptographicHash::Sha256).left(16);
}

void VeskReplayGuard::load(const QString &path, const QByteArray &key)
{
    if (std::exchange(m_writeFailed, false))
        SaveFailures::cleared(this);
    m_path = path;
    m_key = key;
    m_order.clear();
    m_order.shrink_to_fit();
    startLoading();
}

void VeskReplayGuard::startLoading()
{
    // While this is false accept() refuses boxes, so no record is appended that the loader's
    // rewrite could lose.
    m_ready = false;
    // A load still running is outrun by this one: its table is not taken.
    if (m_loader)
        m_loader->disconnect(m_context.get());
    // Shared by the thread and the finished handler: the thread writes it before it finishes, and
    // the handler reads it afterwards.
    auto result = std::make_shared<Table>();
    QThread *thread = QThread::create([result, path = m_path, capacity = m_capacity, limit = m_limit, age = m_maxAge] {
        *result = loadTable(path, capacity, limit, age);
    });
    m_loader = thread;
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, m_context.get(), [this, thread, result] {
        // A finished signal may already have been queued when a newer load took over; its result
        // is then dropped.
        if (m_loader != thread)
            return;
        m_loader = nullptr;
        m_table = std::move(*result);
        m_ready = true;
        // Called last, so that the handler can use accept() at once.
        if (onReady)
            onReady();
    });
    thread->start();
}

void VeskReplayGuard::compactInMemory()
{
    // The newest keys are at the back. With a limit of 1250000 and a capacity of 1000000, the
    // 250000 at the front are dropped and the table is rebuilt from the rest.
    const std::size_t keep = std::min(m_order.size(), m_capacity);
    m_order.erase(m_order.begin(), m_order.end() - qsizetype(keep));
    m_table = Table::make(m_limit);
    for (const quint64 key : m_order)
        m_table.insert(key);
}

bool VeskReplayGuard::accept(const QByteArray &body)
{
    if (!m_ready || body.size() < nonceLength)
        return false;
    const QByteArray digest = hash(body.left(nonceLength));
    const quint64 key = tableKey(digest.constData());
    // Without a file, inserting is both the test and the memory, and the order list is kept
    // alongside for compaction.
    if (m_path.isEmpty()) {
        if (!m_table.insert(key))
            return false;
        m_order.push_back(key);
        if (m_table.count >= m_limit)
            compactInMemory();
        return true;
    }
    // Only looked up here, not inserted: if the write below fails, the box must not count as seen.
    if (m_table.contains(key))
        return false;
    if (const int error = appendRecord(digest); error != 0) {
        m_writeFailed = true;
        SaveFailures::failed(this, m_path, error);
        return false;
    }
    if (std::exchange(m_writeFailed, false))
        SaveFailures::cleared(this);
    m_table.insert(key);
    // This box is already in the file, so it is accepted even though the guard is not ready again
    // until the reload ends.
    if (m_table.count >= m_limit)
        startLoading();
    return true;
}

int VeskReplayGuard::appendRecord(const QByteArray &digest) const
{
    // Appended to, not written whole like the stores (StoreFile): at a million records that would
    // rewrite 24 MB for every box.
    const QByteArray path = QFile::encodeName(m_path);
    int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    // A missing folder is created once and the open repeated. errno is zeroed first so that a
    // failed mkpath that sets none is reported as EIO instead of a stale value.
    if (fd < 0 && errno == ENOENT) {
        errno = 0;
        if (!QDir().mkpath(QFileInfo(m_path).absolutePath()))
            return errno != 0 ? errno : EIO;
        fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    }
    if (fd < 0)
        return errno;
    struct stat entry {};
    int error = ::fstat(fd, &entry) == 0 ? 0 : errno;
    // A record cut short (by a crash, or by a disk that took only part of it) goes first, so that
    // the new one starts where a record starts.
    const off_t whole = entry.st_size - entry.st_size % recordLength;
    if (error == 0 && whole != entry.st_size && ::ftruncate(fd, whole) != 0)
        error = errno;
    // The mode given to open applies only to a file it creates, so an existing one with wider
    // rights is narrowed here.
    if (error == 0 && (entry.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0)
        error = errno;
    // Written only when every step before succeeded. O_APPEND places it at the end as it is after
    // the cut.
    if (error == 0) {
        char record[recordLength];
        std::memcpy(record, digest.constData(), 16);
        qToBigEndian<qint64>(QDateTime::currentSecsSinceEpoch(), record + 16);
        error = writeAll(fd, record, recordLength);
    }
    // Linux closes the descriptor also when close is interrupted.
    if (::close(fd) != 0 && errno != EINTR && error == 0)
        error = errno;
    return error;
}

// Forgets what is in memory only; records in the file stay, and the next load reads them again.
void VeskReplayGuard::clear()
{
    m_table = Table::make(m_limit);
    m_order.clear();
}

namespace VeskInput {

std::optional<RemoteInput> decode(const QByteArray &json)
{
    return RemoteInput::fromJson(JsonCoding::parse(json));
}

QByteArray encode(const RemoteInput &input)
{
    nlohmann::json object = input.toJson();
    // Erasing an absent member does nothing. In the JSON an empty text thus looks the same as one
    // that was never set.
    if (input.text && input.text->isEmpty())
        object.erase("text");
    if (input.keyName && input.keyName->isEmpty())
        object.erase("keyName");
    return QByteArray::fromStdString(object.dump());
}

} // namespace VeskInput

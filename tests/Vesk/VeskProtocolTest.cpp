/*
 * Checks the link between a phone and this machine from the raw bytes upwards: a stream is cut
 * into bodies, a body is opened into a typed packet, and the packet's payload is decoded into
 * input. Most tests play the phone themselves by sealing with PhoneCrypto and handing the result
 * to the code under test, with keys derived from one shared secret. Replay guards that load a file
 * refuse boxes until ready, so those tests turn the event loop in between. The settings and the
 * list of save failures outlive a single test, so each test that touches them has to leave them as
 * it found them.
 */
#include "Vesk/MacPairingPayload.h"
#include "Vesk/VeskH264.h"
#include "Vesk/VeskInjector.h"
#include "Vesk/VeskProtocol.h"

#include "Services/SaveFailures.h"

#include "PhoneCrypto.h"

#include "fixtures/SmallDisk.h"
#include "fixtures/Spin.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>


#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// Both sides of the link hold this secret; a secret of 0x08 bytes stands for a foreign phone
// below.
const QByteArray secret(32, '\x07');

// The length is four bytes, high byte first, and counts the body without itself: prefix(3) gives
// 00 00 00 03.
QByteArray prefix(quint32 length)
{
    // The four bytes must exist beforehand, since qToBigEndian writes straight through the pointer
    // and does not grow the array.
    QByteArray bytes(4, '\0');
    qToBigEndian<quint32>(length, bytes.data());
    return bytes;
}

TEST(VeskFrameAssemblerTest, CutsTheStreamIntoBodies)
{
    // Counts in bodiesPerReceive belong to the receive at the same index, so both lists need the
    // same length. Bytes still waiting after the last receive are leftOver.
    struct Case {
        const char *name;
        QList<QByteArray> receives;
        QList<int> bodiesPerReceive;
        qsizetype leftOver;
    };
    // Seven bytes with the prefix. The case with three reads splits them inside the prefix, then
    // after the first body byte, so neither part may be assumed to arrive whole.
    const QByteArray a = prefix(3) + "abc";
    const QByteArray b = prefix(2) + "de";
    // A length of 16,000,000 is still allowed, so its prefix and one body byte wait as 4 + 1 = 5
    // bytes. One more and everything buffered is dropped, including "rest", but the complete frame
    // before it is still delivered.
    const QList<Case> cases{
        {"two frames in one read", {a + b}, {2}, 0},
        {"split over three reads", {a.left(2), a.mid(2, 3), a.mid(5)}, {0, 0, 1}, 0},
        {"zero length gives an empty body", {prefix(0)}, {1}, 0},
        {"largest length waits for its body", {prefix(16'000'000) + "x"}, {0}, 5},
        {"one above the limit empties the buffer", {a + prefix(16'000'001) + "rest"}, {1}, 0},
        {"after a reset the next bytes start a new frame", {prefix(16'000'001), b}, {0, 1}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own assembler, because unfinished bytes stay in it between calls.
        VeskFrameAssembler assembler;
        for (int i = 0; i < c.receives.size(); ++i)
            EXPECT_EQ(assembler.append(c.receives[i]).size(), c.bodiesPerReceive[i]) << "receive " << i;
        EXPECT_EQ(assembler.buffered(), c.leftOver);
    }
    VeskFrameAssembler assembler;
    // The cases above compare counts only; here the bodies themselves must come out in order and
    // without their prefixes.
    EXPECT_EQ(assembler.append(a + b), (QList<QByteArray>{"abc", "de"}));
}

TEST(VeskCryptoTest, OpensOnlyWhatTheLinkKeySealed)
{
    const QByteArray key = VeskCrypto::key(secret);
    ASSERT_EQ(key.size(), 32);
    const QByteArray nonce(12, '\x01');
    // A packet is one type byte followed by its payload, here 0x10 for input and "{}". The brace
    // is no hex digit, so it ends the escape.
    const QByteArray input = "\x10{}";
    QByteArray flipped = PhoneCrypto::seal(key, nonce, input);
    // Byte 20 lies behind the 12-byte nonce, in the sealed part, where a single changed bit has to
    // make the authentication fail.
    flipped[20] = char(flipped[20] ^ 1);
    // An empty type means that the body must not open at all.
    struct Case {
        const char *name;
        QByteArray body;
        std::optional<VeskPacketType> type;
    };
    const QList<Case> cases{
        {"sealed by the phone", PhoneCrypto::seal(key, nonce, input), VeskPacketType::input},
        {"reserved type opens", PhoneCrypto::seal(key, nonce, "\x11"), VeskPacketType::reserved},
        {"unknown type", PhoneCrypto::seal(key, nonce, "\x04x"), std::nullopt},
        {"empty packet of exactly 28 bytes", PhoneCrypto::seal(key, nonce, ""), std::nullopt},
        {"short", QByteArray(27, '\0'), std::nullopt},
        {"empty", QByteArray(), std::nullopt},
        {"other key", PhoneCrypto::seal(VeskCrypto::key(QByteArray(32, '\x08')), nonce, input), std::nullopt},
        {"flipped byte", flipped, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto packet = VeskCrypto::open(c.body, key);
        // Has to stop the test on a mismatch, since the type is dereferenced below whenever a
        // packet came out.
        ASSERT_EQ(packet.has_value(), c.type.has_value());
        if (packet) {
            EXPECT_EQ(packet->type, *c.type);
        }
    }
    EXPECT_EQ(PhoneCrypto::seal(key, nonce, "").size(), 28);

    // The server's own seal: length prefix, 33 bytes more than the payload, opened by the phone.
    const auto frame = VeskCrypto::seal(VeskPacketType::hello, "{}", key);
    ASSERT_TRUE(frame);
    // The 33 bytes are 4 of length, 12 of nonce, 1 of type and 16 of authentication tag. With a
    // two-byte payload the frame has 35 bytes and its prefix says 31.
    EXPECT_EQ(frame->size(), 2 + 33);
    EXPECT_EQ(qFromBigEndian<quint32>(frame->constData()), quint32(frame->size() - 4));
    // The prefix comes off first, because open takes a body as the assembler delivers it.
    const auto opened = VeskCrypto::open(frame->mid(4), key);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->type, VeskPacketType::hello);
    EXPECT_EQ(opened->payload, "{}");
    // A key of the wrong size yields no frame at all.
    EXPECT_FALSE(VeskCrypto::seal(VeskPacketType::hello, "{}", QByteArray(5, 'k')));
}

TEST(VeskCryptoTest, KeyAndChannelAreFixedFunctionsOfTheSecret)
{
    // SHA-256 of 32 bytes 0x07, and HKDF-SHA256 with the shared label, both as the phone computes them.
    EXPECT_EQ(VeskCrypto::channelID(secret).size(), 64);
    // The digest is spelled as lower-case hex, two characters for each of its 32 bytes. Text that
    // differed only in case would still be another channel.
    EXPECT_EQ(VeskCrypto::channelID(secret), VeskCrypto::channelID(secret).toLower());
    EXPECT_EQ(VeskCrypto::channelID(QByteArray()),
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_NE(VeskCrypto::key(secret), VeskCrypto::key(QByteArray(32, '\x08')));
    // The label goes into the key derivation, so any change to it gives this side a key the phone
    // does not have.
    EXPECT_EQ(QByteArray(VeskCrypto::keyLabel).size(), 13);
}

TEST(VeskReplayGuardTest, RepeatedNonceIsRefusedAndMemoryIsBounded)
{
    // Room for two nonces. Without a call to load the guard works from memory alone and accepts at
    // once.
    VeskReplayGuard guard(2);
    // Only the first 12 bytes, the nonce, identify a box; what follows is the same in all three.
    const QByteArray one = QByteArray(12, '1') + "rest";
    const QByteArray two = QByteArray(12, '2') + "rest";
    const QByteArray three = QByteArray(12, '3') + "rest";
    EXPECT_TRUE(guard.accept(one));
    EXPECT_FALSE(guard.accept(one));
    EXPECT_TRUE(guard.accept(two));
    EXPECT_TRUE(guard.accept(three));
    EXPECT_TRUE(guard.accept(one)); // forgotten: the oldest went first
    EXPECT_FALSE(guard.accept(three));
}

TEST(VeskReplayGuardTest, AcceptedBoxesSurviveARestartUntilTheyAgeOut)
{
    QTemporaryDir dir;
    // The state folder does not exist yet, so the guard has to create it along with the file.
    const QString path = dir.filePath(QStringLiteral("state/vesk-replay"));
    const QByteArray key = VeskCrypto::key(secret);
    const QByteArray one = QByteArray(12, '1') + "rest";
    const QByteArray two = QByteArray(12, '2') + "rest";
    {
        VeskReplayGuard guard;
        guard.load(path, key);
        // Loading goes on after load returns, and a box offered before the guard is ready would be
        // refused.
        ASSERT_TRUE(Spin::until([&] { return guard.ready(); }));
        EXPECT_TRUE(guard.accept(one));
        EXPECT_TRUE(guard.accept(two));
    }
    QFile file(path);
    // The mask leaves out Qt's User bits (0x0700), which repeat the rights of the current user.
    // What remains must be read and write for the owner, with nothing for group or others.
    EXPECT_EQ(file.permissions() & 0x7077, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A record is 16 bytes of hash followed by the time of acceptance, eight bytes with the high
    // byte first.
    ASSERT_EQ(file.size(), 2 * VeskReplayGuard::recordLength);
    // The file holds hashes, not the nonces.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    EXPECT_FALSE(file.readAll().contains(QByteArray(12, '1')));
    // The first record made older than the limit, and a record cut short at the end.
    char stamp[8];
    // The extra minute puts the record clearly past the age limit, however fast the test runs.
    qToBigEndian<qint64>(QDateTime::currentSecsSinceEpoch() - VeskReplayGuard::defaultMaxAgeSeconds - 60, stamp);
    // Skips the hash of the first record, which belongs to the first box accepted, and overwrites
    // its time only.
    file.seek(16);
    file.write(stamp, 8);
    file.seek(file.size());
    file.write("torn!");
    file.close();

    // A second guard on the same file plays the restart. Loading drops the aged record and the
    // torn tail and shortens the file to the single record left, so that later records start on a
    // record boundary again.
    VeskReplayGuard guard;
    guard.load(path, key);
    ASSERT_TRUE(Spin::until([&] { return guard.ready(); }));
    EXPECT_EQ(guard.size(), 1u);
    EXPECT_EQ(QFile(path).size(), VeskReplayGuard::recordLength);
    EXPECT_FALSE(guard.accept(two));
    EXPECT_TRUE(guard.accept(one));
    // The hashes are the secret's own: under another key the same nonces are new.
    VeskReplayGuard other;
    other.load(dir.filePath(QStringLiteral("other")), VeskCrypto::key(QByteArray(32, '\x08')));
    ASSERT_TRUE(Spin::until([&] { return other.ready(); }));
    EXPECT_TRUE(other.accept(two));
}

// A box counts only with its record on the disk: on a full disk it is refused (and reported), not
// taken unrecorded, so that after a restart every box that was taken is known and none other.
TEST(VeskReplayGuardTest, ABoxIsTakenOnlyOnceItsRecordIsWritten)
{
    QTemporaryDir dir;
    SmallDisk disk(dir.filePath(QStringLiteral("state")));
    if (!disk.unavailableReason().isEmpty())
        GTEST_SKIP() << disk.unavailableReason().toStdString();
    const QString path = disk.path() + QStringLiteral("/vesk-replay");
    const QByteArray key = VeskCrypto::key(secret);
    // Padding to 12 digits fills the nonce exactly, so each number gives a box of its own: 7
    // becomes "000000000007rest".
    auto box = [](int i) { return QByteArray::number(i).rightJustified(12, '0') + "rest"; };
    int refused = 0;
    {
        VeskReplayGuard guard;
        guard.load(path, key);
        ASSERT_TRUE(Spin::until([&] { return guard.ready(); }));
        ASSERT_TRUE(guard.accept(box(0)));
        // Filled only after the first record, so that the file already owns a page. With pages of
        // 4096 bytes, 170 records of 24 bytes fit and the next is cut short; the loop's bound of
        // 400 lies well beyond that.
        disk.fill();
        // The file's last page still takes records; the first box past it is refused, also when it
        // comes again.
        for (int i = 1; i < 400 && refused == 0; ++i)
            if (!guard.accept(box(i)))
                refused = i;
        // Still zero if no box was refused; box 0 was accepted before the loop, so zero cannot
        // mean a refused box.
        ASSERT_GT(refused, 0);
        EXPECT_FALSE(guard.accept(box(refused)));
        // Two refusals on one path make one entry. The list is shared by the whole process, so the
        // exact count also relies on no other failure being left in it.
        const QList<SaveFailures::Failure> failures = SaveFailures::instance()->current();
        ASSERT_EQ(failures.size(), 1);
        EXPECT_EQ(failures.constFirst().path, path);
        EXPECT_EQ(failures.constFirst().error, ENOSPC);

        disk.makeRoom();
        // The same box is taken now, so its refusals left no trace in memory. The next call
        // refuses it as a repeat, and the write that worked clears the reported failure.
        EXPECT_TRUE(guard.accept(box(refused)));
        EXPECT_FALSE(guard.accept(box(refused)));
        EXPECT_TRUE(SaveFailures::instance()->current().isEmpty());
        // The part of a record that the full disk took is gone.
        EXPECT_EQ(QFile(path).size(), (refused + 1) * VeskReplayGuard::recordLength);
    }
    VeskReplayGuard restarted;
    restarted.load(path, key);
    ASSERT_TRUE(Spin::until([&] { return restarted.ready(); }));
    // Boxes 0 up to and including the one first refused were taken in the end: if that was box
    // 170, there are 171 records.
    EXPECT_EQ(restarted.size(), std::size_t(refused + 1));
    int known = 0;
    // A refusal here means that the box is remembered, so refusals are what is counted.
    for (int i = 0; i <= refused; ++i)
        known += restarted.accept(box(i)) ? 0 : 1;
    EXPECT_EQ(known, refused + 1);
    // A box never seen must still be accepted; otherwise a guard that refused everything would
    // pass the count above.
    EXPECT_TRUE(restarted.accept(box(refused + 1)));
}

// The size of this process in memory.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    // The second field of statm is the resident size in pages, taken here as 4096 bytes each.
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * 4096 : 0;
}

// A million remembered boxes load on a thread of their own: the main loop keeps turning, nothing is
// accepted before they are in, and they take a flat table, not a set of strings.
TEST(VeskReplayGuardTest, AMillionRecordsLoadOffTheMainThread)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vesk-replay"));
    const QByteArray key = VeskCrypto::key(secret);
    // Its record is planted in the middle of the file, so it is refused later only if loading got
    // through more than the start and the end.
    const QByteArray known = QByteArray(12, 'k') + "rest";
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QByteArray chunk;
        for (int i = 0; i < 1'000'000; ++i) {
            char record[VeskReplayGuard::recordLength];
            // The planted record is hashed as the guard does it: SHA-256 over the key and the
            // nonce, of which the first 16 bytes are stored. The others only need to differ from
            // each other, so their number is hashed without the key.
            const QByteArray digest = i == 500'000
                ? QCryptographicHash::hash(key + known.left(12), QCryptographicHash::Sha256)
                : QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha256);
            std::memcpy(record, digest.constData(), 16);
            // The times rise from 1000 seconds ago to one second ago, a thousand records to each,
            // so they are in the order in which a guard would have appended them.
            qToBigEndian<qint64>(now - 1000 + i / 1000, record + 16);
            chunk.append(record, sizeof record);
            // Writes about a megabyte at a time instead of making a million small writes.
            if (chunk.size() >= 1 << 20) {
                file.write(chunk);
                chunk.clear();
            }
        }
        // What is left after the last full chunk; without it the newest records would be missing.
        file.write(chunk);
    }

    // Measured before the guard exists, so that the growth covers its whole table.
    const qint64 before = residentBytes();
    VeskReplayGuard guard;
    int readyCalls = 0;
    // Set before load, so that the one call at the end of loading cannot be missed.
    guard.onReady = [&] { ++readyCalls; };
    QElapsedTimer clock;
    clock.start();
    guard.load(path, key);
    const qint64 loadCall = clock.elapsed();
    EXPECT_FALSE(guard.ready());
    // The same box is accepted once loading is done, so a refusal for not being ready must not
    // remember it.
    EXPECT_FALSE(guard.accept(QByteArray(12, 'f') + "rest"));
    // The main loop meanwhile: a timer every 5 ms, and the longest pause between its ticks.
    qint64 longest = 0;
    qint64 last = clock.elapsed();
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = std::max(longest, clock.elapsed() - last);
        last = clock.elapsed();
    });
    ticker.start(5);
    ASSERT_TRUE(Spin::until([&] { return guard.ready(); }, 30000));
    const qint64 loaded = clock.elapsed();
    ticker.stop();
    EXPECT_EQ(readyCalls, 1);
    // Nothing may be dropped, neither for age nor for capacity, so a guard with default settings
    // has to hold at least a million records.
    EXPECT_EQ(guard.size(), 1'000'000u);
    EXPECT_LT(loadCall, 50);
    EXPECT_LT(longest, 200) << "the main loop stood still while loading";
    EXPECT_FALSE(guard.accept(known));
    EXPECT_TRUE(guard.accept(QByteArray(12, 'f') + "rest"));
    const qint64 grown = residentBytes() - before;
    // The records alone are 24 MB, so the limit allows some slack around them but not a separate
    // allocation with its overhead for each one.
    EXPECT_LT(grown, 40LL * 1024 * 1024);
    std::printf("[ figures  ] a million records: loaded in %lld ms, table %zu MB, resident +%lld MB, longest main-loop "
                "pause %lld ms\n",
                loaded, guard.tableBytes() >> 20, grown >> 20, longest);
}

// Past its capacity and a quarter the memory is compacted: the file keeps the newest records only
// and the oldest are forgotten; input waits meanwhile.
TEST(VeskReplayGuardTest, CompactedAsItGrows)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vesk-replay"));
    // With a capacity of 100 the compaction is due at 100 + 25 = 125 records.
    VeskReplayGuard guard(100);
    int readyCalls = 0;
    guard.onReady = [&] { ++readyCalls; };
    guard.load(path, VeskCrypto::key(secret));
    ASSERT_TRUE(Spin::until([&] { return guard.ready(); }));
    auto box = [](int i) { return QByteArray::number(i).rightJustified(12, '0') + "rest"; };
    for (int i = 0; i < 124; ++i)
        ASSERT_TRUE(guard.accept(box(i))) << i;
    EXPECT_TRUE(guard.ready());
    // The 125th box is still accepted and then sets off the compaction, during which the guard is
    // not ready and refuses the next box.
    EXPECT_TRUE(guard.accept(box(124)));
    EXPECT_FALSE(guard.ready());
    EXPECT_FALSE(guard.accept(box(125)));
    ASSERT_TRUE(Spin::until([&] { return guard.ready(); }));
    // One call for the first load and one for the end of the compaction.
    EXPECT_EQ(readyCalls, 2);
    EXPECT_EQ(guard.size(), 100u);
    EXPECT_EQ(QFile(path).size(), 100 * VeskReplayGuard::recordLength);
    // Boxes 25 to 124 remain. Box 3 was among the forgotten, so it counts as new, while 30 and 124
    // are still known.
    EXPECT_TRUE(guard.accept(box(3)));
    EXPECT_FALSE(guard.accept(box(30)));
    EXPECT_FALSE(guard.accept(box(124)));
}

TEST(VeskSessionTest, SessionPacketMustEchoThisConnectionsRandomAndCountersGoUpByOne)
{
    VeskSession session(secret);
    // Each session draws its own random, which is what ties a session packet to one connection.
    EXPECT_NE(session.macRandom(), VeskSession(secret).macRandom());
    const QByteArray phoneRandom(32, 'p');
    const QByteArray payload = VeskSession::sessionPayload(session.macRandom(), phoneRandom);
    ASSERT_EQ(payload.size(), VeskSession::payloadLength);
    // Before the session is established nothing opens, not even a box sealed with the right link
    // key.
    EXPECT_FALSE(session.open(PhoneCrypto::seal(VeskCrypto::key(secret), QByteArray(12, 'n'), "\x10{}")));
    EXPECT_FALSE(session.establish(VeskSession::sessionPayload(QByteArray(32, 'o'), phoneRandom)));
    EXPECT_FALSE(session.establish(payload.left(64)));
    // Only the first byte is changed; the echo behind it is right, and still the payload is
    // refused.
    EXPECT_FALSE(session.establish(char(1) + payload.mid(1)));
    // The phone must bring a random of its own; ours sent back in its place is refused.
    EXPECT_FALSE(session.establish(VeskSession::sessionPayload(session.macRandom(), session.macRandom())));
    // The refusals above must leave the session able to accept the genuine payload. Once
    // established it takes no second one, not even the same again, which would lead to the same
    // keys.
    ASSERT_TRUE(session.establish(payload));
    EXPECT_FALSE(session.establish(payload));

    // Both randoms go into the salt, this side's first, so the keys change with each connection.
    // The two labels then give each direction a key of its own.
    const QByteArray salt = session.macRandom() + phoneRandom;
    const QByteArray phoneKey = PhoneCrypto::hkdf(secret, salt, "quorvane-vesk-2 phone-to-mac");
    const QByteArray macKey = PhoneCrypto::hkdf(secret, salt, "quorvane-vesk-2 mac-to-phone");
    // Inside the seal an eight-byte counter, high byte first, precedes the packet. The nonce just
    // repeats the counter's low byte, which tells the small numbers used here apart.
    auto box = [](const QByteArray &key, quint64 counter, const QByteArray &packet) {
        QByteArray plain(8, '\0');
        qToBigEndian<quint64>(counter, plain.data());
        return PhoneCrypto::seal(key, QByteArray(12, char(counter)), plain + packet);
    };
    // After these two boxes the session waits for counter 3, which is where the cases below start
    // from.
    ASSERT_TRUE(session.open(box(phoneKey, 1, "\x10{}")));
    ASSERT_TRUE(session.open(box(phoneKey, 2, "\x11")));
    // Forged or foreign boxes are dropped and leave the session as it was; an authentic one with
    // a counter other than the next breaks it. A malformed packet with the next counter uses it up.
    struct Case {
        const char *name;
        QByteArray body;
        bool opens;
        bool breaks;
        quint64 next; // the counter the session waits for afterwards
    };
    // In the last case the plaintext has only three bytes, too few for a counter. The phone's key
    // did seal it, so it breaks the session instead of being dropped as foreign.
    const QList<Case> cases{
        {"next", box(phoneKey, 3, "\x10{}"), true, false, 4},
        {"the other direction's key", box(macKey, 3, "\x10{}"), false, false, 3},
        {"the link key", box(VeskCrypto::key(secret), 3, "\x10{}"), false, false, 3},
        {"next counter without a type", box(phoneKey, 3, ""), false, false, 4},
        {"next counter, unknown type", box(phoneKey, 3, "\x04"), false, false, 4},
        {"same counter again", box(phoneKey, 2, "\x10{}"), false, true, 3},
        {"counter jumps ahead", box(phoneKey, 4, "\x10{}"), false, true, 3},
        {"counter goes back", box(phoneKey, 1, "\x10{}"), false, true, 3},
        {"no counter", PhoneCrypto::seal(phoneKey, QByteArray(12, 'c'), "\x10{}"), false, true, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A broken session stays broken, so each case gets a new one, brought to the same point
        // with counters 1 and 2.
        VeskSession fresh(secret);
        const QByteArray freshSalt = fresh.macRandom() + phoneRandom;
        ASSERT_TRUE(fresh.establish(VeskSession::sessionPayload(fresh.macRandom(), phoneRandom)));
        const QByteArray key = PhoneCrypto::hkdf(secret, freshSalt, "quorvane-vesk-2 phone-to-mac");
        ASSERT_TRUE(fresh.open(box(key, 1, "\x10{}")));
        ASSERT_TRUE(fresh.open(box(key, 2, "\x10{}")));
        // The case's box, sealed under this session's keys.
        QByteArray body = c.body;
        // A new session has a new random and therefore other keys, so a box made for the outer
        // session would merely look foreign. Whichever outer key opens it shows its direction, and
        // it is sealed again with the matching new key and the same nonce. The box under the link
        // key opens with neither and goes in unchanged.
        if (PhoneCrypto::open(phoneKey, body)) {
            const auto plain = PhoneCrypto::open(phoneKey, body);
            body = PhoneCrypto::seal(key, body.left(12), *plain);
        } else if (PhoneCrypto::open(macKey, body)) {
            const auto plain = PhoneCrypto::open(macKey, body);
            body = PhoneCrypto::seal(PhoneCrypto::hkdf(secret, freshSalt, "quorvane-vesk-2 mac-to-phone"), body.left(12), *plain);
        }
        EXPECT_EQ(fresh.open(body).has_value(), c.opens);
        EXPECT_EQ(fresh.broken(), c.breaks);
        // Broken, not even the next opens.
        EXPECT_EQ(fresh.open(box(key, c.next, "\x10{}")).has_value(), !c.breaks);
    }

    // What this side seals opens for the phone with the counters 1, 2, … and, bounced back, not here.
    for (quint64 expected = 1; expected <= 2; ++expected) {
        // Sending counts separately from receiving: two boxes have already come in, yet the first
        // one sent carries 1.
        const auto frame = session.seal(VeskPacketType::hello, "{}");
        ASSERT_TRUE(frame);
        const auto plain = PhoneCrypto::open(macKey, frame->mid(4));
        ASSERT_TRUE(plain);
        EXPECT_EQ(qFromBigEndian<quint64>(plain->constData()), expected);
        EXPECT_EQ(plain->mid(8), "\x01{}");
        EXPECT_FALSE(session.open(frame->mid(4)));
    }
}

TEST(VeskInputTest, DecodesTheRequiredMembersOnly)
{
    // The eight members that each input must carry besides its kind, which the cases add in front.
    const QByteArray base = R"("x":0.5,"y":0.25,"dx":1,"dy":-2,"command":false,"option":true,"controlKey":false,"shift":true)";
    struct Case {
        const char *name;
        QByteArray json;
        bool decodes;
    };
    // The text and the key name may be absent, but a text of the wrong type refuses the whole
    // input. A number written as text is not converted either.
    const QList<Case> cases{
        {"move without text and keyName", "{\"kind\":\"move\"," + base + "}", true},
        {"extra member ignored", "{\"kind\":\"click\",\"extra\":[1]," + base + "}", true},
        {"key with name", "{\"kind\":\"key\",\"keyName\":\"return\"," + base + "}", true},
        {"unknown kind", "{\"kind\":\"swipe\"," + base + "}", false},
        {"missing dx", R"({"kind":"move","x":0,"y":0,"dy":0,"command":false,"option":false,"controlKey":false,"shift":false})", false},
        {"number as text", R"({"kind":"move","x":"0","y":0,"dx":0,"dy":0,"command":false,"option":false,"controlKey":false,"shift":false})", false},
        {"text of the wrong type", "{\"kind\":\"text\",\"text\":5," + base + "}", false},
        {"not an object", "[]", false},
        {"not JSON", "{", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VeskInput::decode(c.json).has_value(), c.decodes);
    }
    const auto input = VeskInput::decode("{\"kind\":\"text\",\"text\":\"é\"," + base + "}");
    ASSERT_TRUE(input);
    EXPECT_EQ(input->kind, RemoteInput::Kind::text);
    EXPECT_EQ(input->text, QStringLiteral("é"));
    EXPECT_DOUBLE_EQ(input->dy, -2);
    EXPECT_TRUE(input->option);
    // Encoding and decoding must agree on each member, including the letter outside ASCII.
    const auto again = VeskInput::decode(VeskInput::encode(*input));
    ASSERT_TRUE(again);
    EXPECT_EQ(again, input);
    EXPECT_FALSE(VeskInput::encode(RemoteInput{}).contains("text"));
}

// The exact bytes of the phone's format: keys in order, an empty text left out.
TEST(VeskInputTest, EncodesTheKnownBytes)
{
    RemoteInput scroll;
    scroll.kind = RemoteInput::Kind::scroll;
    scroll.x = 0.25;
    scroll.y = 1;
    scroll.dx = -1.5;
    scroll.dy = 3;
    scroll.shift = true;
    // Whole numbers keep their decimal point, so 3 is written as 3.0, and members that were never
    // set, such as the key name, do not appear.
    EXPECT_EQ(VeskInput::encode(scroll),
              R"({"command":false,"controlKey":false,"dx":-1.5,"dy":3.0,"kind":"scroll","option":false,"shift":true,)"
              R"("x":0.25,"y":1.0})");
    RemoteInput typed;
    typed.kind = RemoteInput::Kind::text;
    typed.text = QString();
    EXPECT_EQ(VeskInput::encode(typed), R"({"command":false,"controlKey":false,"dx":0.0,"dy":0.0,"kind":"text",)"
                                        R"("option":false,"shift":false,"x":0.0,"y":0.0})");
}

TEST(VeskInjectorTest, NumbersFromThePhoneAreCheckedBeforeUse)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The phone sends a fraction of the display's size: 0.5 of 1512 is 756.
    EXPECT_EQ(VeskInjector::coordinate(0.5, 1512), 756);
    EXPECT_EQ(VeskInjector::coordinate(-0.5, 100), -50); // outside the display, not clamped to it
    // Huge values stop at the ends of the signed 16-bit range, since converting a double that does
    // not fit the integer type is undefined. Infinity and NaN give no value at all.
    EXPECT_EQ(VeskInjector::coordinate(1e300, 1512), 32767);
    EXPECT_EQ(VeskInjector::coordinate(-1e300, 1512), -32768);
    EXPECT_FALSE(VeskInjector::coordinate(nan, 1512));
    EXPECT_FALSE(VeskInjector::coordinate(inf, 1512));
    // The fraction is cut off towards zero, so -3.7 becomes -3 and not -4.
    EXPECT_EQ(VeskInjector::wheel(12.9), 12);
    EXPECT_EQ(VeskInjector::wheel(-3.7), -3);
    // Still fits after its fraction is cut off. From 2147483648 on the value is refused, not held
    // at the limit as a coordinate is.
    EXPECT_EQ(VeskInjector::wheel(2147483647.9), 2147483647);
    EXPECT_FALSE(VeskInjector::wheel(2147483648.0));
    EXPECT_FALSE(VeskInjector::wheel(-2147483649.0));
    EXPECT_FALSE(VeskInjector::wheel(nan));
    // Key names are matched with their case.
    EXPECT_TRUE(VeskInjector::keySym(QStringLiteral("return")));
    EXPECT_FALSE(VeskInjector::keySym(QStringLiteral("Return")));
}

TEST(VeskH264Test, AnnexBBecomesLengthPrefixedWithParameterSetsApart)
{
    // The length is given because the bytes contain a zero, at which a plain C string would end.
    const QByteArray sps("\x67\x4d\x00\x1f", 4);
    const QByteArray pps = "\x68\xee\x3c\x80";
    const QByteArray idr = QByteArray("\x65\x88\x00\x00\x03\x01", 6); // an emulation-prevented 00 00 03 stays
    // Start codes come with three or four bytes, and both kinds have to be recognised.
    const QByteArray annexB = QByteArray("\0\0\0\1", 4) + sps + QByteArray("\0\0\1", 3) + pps
        + QByteArray("\0\0\0\1", 4) + idr;
    const VeskH264::AccessUnit unit = VeskH264::fromAnnexB(annexB);
    EXPECT_EQ(unit.sps, sps);
    EXPECT_EQ(unit.pps, pps);
    // Only the picture data remains here, its start code replaced by a four-byte length, 00 00 00
    // 06.
    EXPECT_EQ(unit.nalUnits, prefix(quint32(idr.size())) + idr);
    // Parameter sets carry two-byte lengths, unlike the four bytes in front of the picture data.
    // If the second set is missing the result is empty, not half a record.
    EXPECT_EQ(VeskH264::parameterSets(sps, pps), QByteArray("\0\4", 2) + sps + QByteArray("\0\4", 2) + pps);
    EXPECT_TRUE(VeskH264::parameterSets(sps, {}).isEmpty());
}

TEST(VeskRelaySettingTest, RetiredHostIsReplacedAndWrittenBack)
{
    QSettings settings;
    // The settings outlast the test, so the key is removed both here and at the end.
    settings.remove(QStringLiteral("vesk.relay"));
    EXPECT_EQ(VeskCrypto::relay(), VeskCrypto::defaultRelay());
    EXPECT_TRUE(VeskCrypto::defaultRelay().endsWith(QLatin1String(":8797")));
    // Falling back to the default must not store it; only a retired host causes a write.
    EXPECT_FALSE(settings.contains(QStringLiteral("vesk.relay")));
    settings.setValue(QStringLiteral("vesk.relay"), QStringLiteral("relay.legacy.quorvane.app:8797"));
    EXPECT_EQ(VeskCrypto::relay(), VeskCrypto::defaultRelay());
    EXPECT_EQ(settings.value(QStringLiteral("vesk.relay")).toString(), VeskCrypto::defaultRelay());
    settings.setValue(QStringLiteral("vesk.relay"), QString());
    EXPECT_EQ(VeskCrypto::relay(), QString());
    settings.remove(QStringLiteral("vesk.relay"));
}

TEST(MacPairingPayloadTest, JsonAndQrText)
{
    MacPairingPayload payload;
    payload.host = QStringLiteral("rechner.local");
    payload.user = QStringLiteral("anna");
    payload.key = QString::fromLatin1(QByteArray(32, '\xff').toBase64()); // contains "/"
    // 32 bytes are ten groups of three and two bytes over, so Base64 gives 11 x 4 = 44 characters
    // with a single "=" at the end.
    EXPECT_EQ(payload.key.size(), 44);
    EXPECT_TRUE(payload.key.endsWith(u'=') && !payload.key.endsWith(QLatin1String("==")));
    const auto six = nlohmann::json::parse(payload.toJson().toStdString());
    // Without a vesk secret that member is left out altogether and not written empty, which leaves
    // six.
    EXPECT_EQ(six.size(), 6u);
    EXPECT_FALSE(six.contains("vesk"));
    payload.vesk = QString::fromLatin1(secret.toBase64());
    const QString qr = payload.qrText();
    ASSERT_TRUE(qr.startsWith(QLatin1String("quorvane-pair:")));
    // Skips the 14 characters of "quorvane-pair:"; the rest is the JSON in Base64.
    const QByteArray json = QByteArray::fromBase64(qr.mid(14).toLatin1());
    EXPECT_FALSE(json.contains(' '));
    const auto seven = nlohmann::json::parse(json.toStdString());
    EXPECT_EQ(seven.size(), 7u);
    // The version, the port and tmux were not set above, so these are the payload's own defaults.
    EXPECT_EQ(seven["v"], 1);
    EXPECT_EQ(seven["port"], 22);
    EXPECT_EQ(seven["tmux"], true);
    // A reader that escapes the solidus reads the same record.
    QByteArray escaped = json;
    escaped.replace("/", "\\/");
    const auto back = MacPairingPayload::fromJson(escaped);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->key, payload.key);
    EXPECT_EQ(back->vesk, payload.vesk);
    // A port given as text refuses the whole record; it is not converted.
    EXPECT_FALSE(MacPairingPayload::fromJson(R"({"v":1,"host":"h","port":"22","user":"u","key":"k","tmux":true})"));
}

} // namespace

// The bytes a phone (or anyone on the local network or the relay path) sends to the phone-link
// port: cut into frames, each opened under the link key and checked against replays, a session
// packet taken as the session's start, and later frames opened under the session's key.

#include "Vesk/VeskProtocol.h"

#include "Require.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const QByteArray key = VeskCrypto::key(QByteArray(32, '\x2a'));
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    VeskFrameAssembler assembler;
    VeskReplayGuard replay(8);
    VeskSession session(QByteArray(32, '\x2a'));
    // The input arrives in reads of varying size, as on a real connection.
    qsizetype at = 0;
    int round = 0;
    while (at < bytes.size()) {
        const qsizetype chunk = 1 + (round++ * 7) % 23;
        for (const QByteArray &body : assembler.append(bytes.mid(at, chunk))) {
            require(body.size() <= qsizetype(VeskFrameAssembler::maxFrameLength));
            if (const auto packet = VeskCrypto::open(body, key)) {
                require(body.size() >= 28);
                require(packet->payload.size() == body.size() - 29);
                replay.accept(body);
                if (packet->type == VeskPacketType::session)
                    session.establish(packet->payload);
            }
            if (const auto packet = session.open(body))
                require(session.established() && packet->payload.size() == body.size() - 37);
        }
        require(assembler.buffered() <= qsizetype(VeskFrameAssembler::maxFrameLength) + 4);
        at += chunk;
    }
    // Whatever the server seals, it opens again.
    if (const auto frame = VeskCrypto::seal(VeskPacketType::videoFrame, bytes, key)) {
        const auto bodies = VeskFrameAssembler().append(*frame);
        require(bodies.size() == 1);
        const auto packet = VeskCrypto::open(bodies.first(), key);
        require(packet && packet->payload == bytes);
    }
    // A raw session payload of the right size, and the session's own seal bounced back.
    if (bytes.size() >= VeskSession::payloadLength)
        session.establish(bytes.left(VeskSession::payloadLength));
    if (const auto frame = session.seal(VeskPacketType::videoFrame, bytes))
        require(!session.open(frame->mid(4)));
    return 0;
}

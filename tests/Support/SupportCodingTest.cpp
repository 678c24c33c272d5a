/*
 * Checks the conversions of the support feature that need neither network nor peer: typed IDs and
 * codes, input records, signalling messages, WebRTC payloads and decoded frames. Most feed a
 * literal in and compare the result, with tables of parameters where many spellings share one
 * rule. Much of it pins down what happens to malformed input, because some of it is replaced by a
 * default and some makes the whole message be refused.
 */
#include "Support/RemoteSupportSession.h"
#include "Support/RemoteVideoTrack.h"
#include "Support/SignalMessage.h"
#include "Support/SupportInput.h"
#include "Support/WebRTCPayload.h"

#include <QSize>

#include <gtest/gtest.h>

using nlohmann::json;

// ---- device IDs, codes and reason texts ----

struct TextCase {
    QString in, out;
};

class DeviceIdTest : public testing::TestWithParam<TextCase> {};
TEST_P(DeviceIdTest, Normalises)
{
    EXPECT_EQ(RemoteSupportSession::normalizeDeviceId(GetParam().in), GetParam().out);
}
// Blanks and hyphens do not count: if nine digits remain, they are grouped in threes, so "247 064
// 040" becomes "247-064-040". Five or ten digits are left ungrouped.
INSTANTIATE_TEST_SUITE_P(Typed, DeviceIdTest, testing::Values(
    TextCase{"247064040", "247-064-040"},
    TextCase{"247 064 040", "247-064-040"},
    TextCase{" 247-064-040\t", "247-064-040"},
    TextCase{"٢٤٧٠٦٤٠٤٠", "٢٤٧-٠٦٤-٠٤٠"},          // Arabic-Indic digits are numbers too
    TextCase{"\t12345 ", "12345"},                  // not nine: as typed, trimmed only
    TextCase{"  abc def  ", "abc def"},
    TextCase{"1234567890", "1234567890"},
    TextCase{"\n247\n", "\n247\n"},                 // only blanks and tabs are trimmed
    TextCase{"", ""}));

class CodeDigitsTest : public testing::TestWithParam<TextCase> {};
TEST_P(CodeDigitsTest, KeepsNumbersOnly)
{
    EXPECT_EQ(RemoteSupportSession::codeDigits(GetParam().in), GetParam().out);
}
// Number characters stay even when they are no decimal digits, as the ² in "a1b²" shows. The last
// case takes two UTF-16 units, so a filter that looks at single QChars would lose it.
INSTANTIATE_TEST_SUITE_P(Typed, CodeDigitsTest, testing::Values(
    TextCase{"12 34-56", "123456"}, TextCase{"  ", ""}, TextCase{"a1b²", "1²"},
    TextCase{QString::fromUtf8("7\xF0\x9D\x9F\x99"), QString::fromUtf8("7\xF0\x9D\x9F\x99")})); // 𝟙 outside the BMP

class ReasonTextTest : public testing::TestWithParam<TextCase> {};
TEST_P(ReasonTextTest, ShowsTheText)
{
    EXPECT_EQ(RemoteSupportSession::reasonText(GetParam().in), GetParam().out);
}
// Codes are matched with their case, so "Geraet-Offline" is unknown, and unknown codes come back
// unchanged instead of being hidden.
INSTANTIATE_TEST_SUITE_P(Codes, ReasonTextTest, testing::Values(
    TextCase{"geraet-offline", "Gerät ist offline"},
    TextCase{"geraet-belegt", "Gerät ist gerade belegt"},
    TextCase{"code-ungueltig", "Code ungültig oder abgelaufen"},
    TextCase{"vom-kunden-abgelehnt", "vom Kunden abgelehnt"},
    TextCase{"keine-bestaetigung", "keine Bestätigung"},
    TextCase{"kunde-getrennt", "Kunde hat getrennt"},
    TextCase{"Geraet-Offline", "Geraet-Offline"},
    TextCase{"server-voll", "server-voll"},
    TextCase{"", ""}));

TEST(SupportEndpointsTest, FixedPathsOnTheServiceHostOverTls)
{
    const RemoteSupportSession::Endpoints endpoints = RemoteSupportSession::serviceEndpoints();
    EXPECT_EQ(endpoints.signalling.scheme(), "wss");
    EXPECT_EQ(endpoints.signalling.path(), "/quorvane-support/ws");
    EXPECT_EQ(endpoints.ice.scheme(), "https");
    EXPECT_EQ(endpoints.ice.path(), "/quorvane-support/ice");
    // The hosts are compared with each other, not with a fixed name: both endpoints have to belong
    // to the same service.
    EXPECT_EQ(endpoints.ice.host(), endpoints.signalling.host());
    EXPECT_EQ(RemoteSupportSession::fallbackIceServers(), json::parse(R"([{"urls":"stun:stun.l.google.com:19302"}])"));
}

// ---- the input record ----

TEST(SupportInputTest, MoveLeavesOutTheTextKeysAndReadsBack)
{
    RemoteInput move;
    move.kind = RemoteInput::Kind::move;
    move.x = 0.25;
    move.y = 0.5;
    const json encoded = json::parse(SupportInput::encoded(move).toStdString());
    // Compared as parsed JSON, where the order of keys plays no part and 0 equals 0.0; the exact
    // spelling is tested separately below.
    EXPECT_EQ(encoded, json::parse(R"({"kind":"move","x":0.25,"y":0.5,"dx":0,"dy":0,
        "command":false,"option":false,"controlKey":false,"shift":false})"));
    EXPECT_EQ(SupportInput::fromJson(encoded), move);

    RemoteInput key;
    key.kind = RemoteInput::Kind::key;
    key.keyName = "a";
    key.command = true;
    EXPECT_EQ(json::parse(SupportInput::encoded(key).toStdString())["keyName"], "a");
    // Goes through toJson() without the text form, so the record must survive either way.
    EXPECT_EQ(SupportInput::fromJson(key.toJson()), key);
}

// The exact bytes the other computer reads: keys in order, a set text written even when empty.
TEST(SupportInputTest, WritesTheKnownBytes)
{
    RemoteInput key;
    key.kind = RemoteInput::Kind::key;
    key.keyName = "a";
    // An empty QString still counts as set and is written as "text":"". The second record never
    // sets keyName, so that key is missing there.
    key.text = QString();
    key.command = true;
    key.option = true;
    // Compared as bytes: keys in alphabetical order, no blanks, and whole numbers written as 0.0.
    EXPECT_EQ(SupportInput::encoded(key),
              R"({"command":true,"controlKey":false,"dx":0.0,"dy":0.0,"keyName":"a","kind":"key","option":true,)"
              R"("shift":false,"text":"","x":0.0,"y":0.0})");
    RemoteInput text;
    text.kind = RemoteInput::Kind::text;
    text.text = QStringLiteral("é\"\n");
    // The é stays as plain UTF-8, while the quote and the line break are escaped.
    EXPECT_EQ(SupportInput::encoded(text),
              R"({"command":false,"controlKey":false,"dx":0.0,"dy":0.0,"kind":"text","option":false,"shift":false,)"
              R"("text":"é\"\n","x":0.0,"y":0.0})");
}

TEST(SupportInputTest, ReadBackNeedsEveryKeyButTheTwoTexts)
{
    // keyName is already missing here and the record still reads, so only the keys listed in the
    // loop are required.
    const json full = json::parse(R"({"kind":"text","x":0,"y":0,"dx":0,"dy":0,"text":"Ä",
        "command":false,"option":false,"controlKey":false,"shift":false})");
    ASSERT_TRUE(SupportInput::fromJson(full));
    EXPECT_EQ(SupportInput::fromJson(full)->text, "Ä");
    // Takes out one key at a time from a fresh copy, so each failure is due to that key alone.
    for (const char *key : {"kind", "x", "y", "dx", "dy", "command", "option", "controlKey", "shift"}) {
        json missing = full;
        missing.erase(key);
        EXPECT_FALSE(SupportInput::fromJson(missing)) << key;
    }
    json wrongType = full;
    // A number is not taken for a boolean, not even 1.
    wrongType["shift"] = 1;
    EXPECT_FALSE(SupportInput::fromJson(wrongType));
}

// ---- signalling messages and their defaults ----

TEST(SignalMessageTest, ReadsMembersWithTheirDefaults)
{
    using Type = SignalMessage::Type;
    auto parse = [](const char *text) { return SignalMessage::parse(QByteArray(text)); };

    EXPECT_EQ(parse(R"({"type":"authed"})")->type, Type::authed);
    EXPECT_EQ(parse(R"({"type":"auth-error"})")->type, Type::authError);
    EXPECT_EQ(parse(R"({"type":"connect-pending"})")->type, Type::connectPending);

    const auto noReason = parse(R"({"type":"connect-error"})");
    EXPECT_EQ(noReason->type, Type::connectError);
    EXPECT_EQ(noReason->reason, "");
    EXPECT_EQ(parse(R"({"type":"connect-error","reason":"geraet-offline"})")->reason, "geraet-offline");
    // A member of the wrong type is treated like a missing one: the message still counts and the
    // reason is empty.
    const auto numericReason = parse(R"({"type":"session-end","reason":7})");
    EXPECT_EQ(numericReason->type, Type::sessionEnd);
    EXPECT_EQ(numericReason->reason, "");

    const auto start = parse(R"({"type":"session-start","sessionId":"s1","iceServers":[{"urls":"stun:a"}]})");
    EXPECT_EQ(start->sessionId, "s1");
    EXPECT_EQ(start->iceServers, json::parse(R"([{"urls":"stun:a"}])"));
    EXPECT_EQ(parse(R"({"type":"session-start"})")->iceServers, json::array());
    EXPECT_EQ(parse(R"({"type":"session-start","sessionId":3})")->sessionId, "");
    // One bad entry discards the whole list, here also the good "stun:a".
    // WebRTCPayload::iceServers() works differently and judges entry by entry.
    EXPECT_EQ(parse(R"({"type":"session-start","iceServers":[{"urls":"stun:a"},"x"]})")->iceServers, json::array());
    EXPECT_EQ(parse(R"({"type":"session-start","iceServers":{"urls":"stun:a"}})")->iceServers, json::array());

    EXPECT_EQ(parse(R"({"type":"signal"})")->data, json::object());
    // An array is no usable payload and is replaced by an empty object, so data is an object in
    // each of these cases.
    EXPECT_EQ(parse(R"({"type":"signal","data":[1]})")->data, json::object());
    EXPECT_EQ(parse(R"({"type":"signal","data":{"sdp":{}}})")->data, json::parse(R"({"sdp":{}})"));
}

TEST(SignalMessageTest, IgnoresWhatIsNoKnownMessage)
{
    // Covers wrong case, an unknown, numeric or missing type, an array, bare text, empty input, a
    // cut-off object and bytes that are not UTF-8. All of them must give no message rather than
    // throw.
    for (const char *text : {R"({"type":"Authed"})", R"({"type":"hello"})", R"({"type":1})", R"({})",
                             R"(["authed"])", "authed", "", R"({"type":"authed")", "\xff\xfe"})
        EXPECT_FALSE(SignalMessage::parse(QByteArray(text))) << text;
}

// ---- WebRTC payloads ----

TEST(WebRTCPayloadTest, IceServerEntries)
{
    using Server = WebRTCPayload::IceServer;
    // Six entries go in and four servers come out. The entry without urls disappears, and the last
    // three, whose urls are unusable, leave two servers with a single empty URL.
    const auto servers = WebRTCPayload::iceServers(json::parse(R"([
        {"urls":"stun:s1:3478","username":"u"},
        {"username":"u","credential":"c"},
        {"urls":["turn:t1:3478","turns:t2:443"],"username":"u","credential":"c"},
        {"urls":7},
        {"urls":[]},
        {"urls":["stun:a",3]}])"));
    ASSERT_EQ(servers.size(), 4);
    // A username without a credential is of no use, so both are left unset.
    EXPECT_EQ(servers[0], (Server{{"stun:s1:3478"}, std::nullopt, std::nullopt}));
    EXPECT_EQ(servers[1], (Server{{"turn:t1:3478", "turns:t2:443"}, QString("u"), QString("c")}));
    EXPECT_EQ(servers[2], (Server{{""}, std::nullopt, std::nullopt}));
    EXPECT_EQ(servers[3], (Server{{""}, std::nullopt, std::nullopt}));
    EXPECT_TRUE(WebRTCPayload::iceServers(json::array()).isEmpty());
}

TEST(WebRTCPayloadTest, RemoteDescriptions)
{
    using Type = WebRTCPayload::Description::Type;
    // Turns the variant into an optional: empty when the payload was read as a candidate or as
    // nothing.
    const auto description = [](const char *text) {
        const auto remote = WebRTCPayload::parseRemote(json::parse(text));
        const auto *found = std::get_if<WebRTCPayload::Description>(&remote);
        return found ? std::optional(*found) : std::nullopt;
    };
    EXPECT_EQ(description(R"({"sdp":{"type":"answer","sdp":"v=0"}})")->type, Type::answer);
    EXPECT_EQ(description(R"({"sdp":{"type":"offer","sdp":"v=0"}})")->type, Type::offer);
    // A type other than offer or answer, here rollback, is read as a provisional answer.
    EXPECT_EQ(description(R"({"sdp":{"type":"rollback","sdp":"v=0"}})")->type, Type::provisionalAnswer);
    // With both members present, a complete description wins over the candidate.
    EXPECT_EQ(description(R"({"sdp":{"type":"answer","sdp":"v=0"},"candidate":{"candidate":"x"}})")->sdp, "v=0");
    // No usable description: the candidate test decides; without a candidate it is nothing.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(WebRTCPayload::parseRemote(json::parse(R"({"sdp":{"type":"answer"}})"))));
    EXPECT_TRUE(std::holds_alternative<WebRTCPayload::Candidate>(
        WebRTCPayload::parseRemote(json::parse(R"({"sdp":{"type":"answer"},"candidate":{"candidate":"c"}})"))));
}

// index and mid are compared only if taken is true; in the refused rows they are fillers.
struct CandidateCase {
    const char *payload;
    bool taken;
    unsigned index;
    std::optional<QString> mid;
};

class RemoteCandidateTest : public testing::TestWithParam<CandidateCase> {};
TEST_P(RemoteCandidateTest, ChecksTheLineIndex)
{
    const auto remote = WebRTCPayload::parseRemote(json::parse(GetParam().payload));
    const auto *candidate = std::get_if<WebRTCPayload::Candidate>(&remote);
    // Compares in both directions, so a candidate that should have been refused fails here too.
    ASSERT_EQ(candidate != nullptr, GetParam().taken);
    if (!candidate)
        return;
    EXPECT_EQ(candidate->mlineIndex, GetParam().index);
    EXPECT_EQ(candidate->mid, GetParam().mid);
}
// A missing index, or one that is no number such as "1", counts as 0. A number must lie between 0
// and 2147483647, the largest signed 32-bit value; 2147483648 and -1 refuse the whole candidate.
// The 64-bit maximum is there because it would turn into -1 in a signed conversion.
INSTANTIATE_TEST_SUITE_P(Payloads, RemoteCandidateTest, testing::Values(
    CandidateCase{R"({"candidate":{"candidate":"c","sdpMLineIndex":1,"sdpMid":"1"}})", true, 1, "1"},
    CandidateCase{R"({"candidate":{"candidate":"c"}})", true, 0, std::nullopt},
    CandidateCase{R"({"candidate":{"candidate":"c","sdpMLineIndex":"1","sdpMid":null}})", true, 0, std::nullopt},
    CandidateCase{R"({"candidate":{"candidate":"c","sdpMLineIndex":2147483647}})", true, 2147483647, std::nullopt},
    CandidateCase{R"({"candidate":{"candidate":"c","sdpMLineIndex":2147483648}})", false, 0, std::nullopt},
    CandidateCase{R"({"candidate":{"candidate":"c","sdpMLineIndex":-1}})", false, 0, std::nullopt},
    CandidateCase{R"({"candidate":{"candidate":"c","sdpMLineIndex":18446744073709551615}})", false, 0, std::nullopt},
    CandidateCase{R"({"candidate":{"sdpMLineIndex":0}})", false, 0, std::nullopt},
    CandidateCase{R"({"candidate":"c"})", false, 0, std::nullopt}));

TEST(WebRTCPayloadTest, LocalPayloads)
{
    // The line ends of the SDP have to come through unchanged.
    EXPECT_EQ(WebRTCPayload::offer("v=0\r\n"), json::parse(R"({"sdp":{"type":"offer","sdp":"v=0\r\n"}})"));
    // A missing mid is written as null and not left out.
    EXPECT_EQ(WebRTCPayload::candidate("candidate:1", 1, std::nullopt),
              json::parse(R"({"candidate":{"candidate":"candidate:1","sdpMLineIndex":1,"sdpMid":null}})"));
    EXPECT_EQ(WebRTCPayload::candidate("candidate:1", 0, QString("video0"))["candidate"]["sdpMid"], "video0");
}

// ---- frames from the decoder ----

TEST(RemoteVideoTrackTest, ImplausibleFramesNeverReachARenderer)
{
    RemoteVideoTrack track;
    QList<QSize> seen;
    const int id = track.addRenderer([&](const VideoFrame &frame) { seen.append(QSize(frame.width, frame.height)); });
    // Only 64 bytes, far fewer than the largest frames below claim. That is enough because the
    // renderer here reads just the sizes.
    static const uchar pixels[64] = {};
    struct Case {
        const uchar *data;
        int width, height, stride;
    };
    // Only the first frame is valid: 4 pixels of 4 bytes need a stride of 16. The others each
    // break one rule: zero width, negative height, a stride of 15, no data, and a side of 16385.
    // The stride 65540 is 16385 times 4, so there the width alone is at fault.
    for (const Case &frame : {Case{pixels, 4, 2, 16}, Case{pixels, 0, 2, 16}, Case{pixels, 4, -1, 16},
                              Case{pixels, 4, 2, 15}, Case{nullptr, 4, 2, 16}, Case{pixels, 16385, 1, 65540},
                              Case{pixels, 1, 16385, 4}})
        track.deliver({frame.data, frame.width, frame.height, frame.stride});
    EXPECT_EQ(seen, QList<QSize>{QSize(4, 2)});
    // Refused frames are not counted either.
    EXPECT_EQ(track.framesDelivered(), 1u);
    track.removeRenderer(id);
    // A valid frame, so only the removal can explain why the renderer no longer sees it.
    track.deliver({pixels, 4, 2, 16});
    EXPECT_EQ(seen.size(), 1);
}

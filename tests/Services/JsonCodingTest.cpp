/*
 * Checks that JSON from outside is read only down to JsonCoding::maxDepth levels, first on
 * JsonCoding::parse itself and then on the decoders and stores that take such text. The second
 * test runs from a table: each entry puts a given value into a document its reader accepts and
 * tells whether the document was read. Each entry runs with a shallow value and with a very deep
 * one. The shallow run gives the deep one its meaning, as a document refused for some other reason
 * would prove nothing about depth.
 */
#include "Services/JsonCoding.h"

#include "App/CloudSyncFile.h"
#include "App/SettingsContainer.h"
#include "App/UpdateInfo.h"
#include "Features/Enhancements/UsageTracker.h"
#include "SSH/KnownHostsStore.h"
#include "Services/AccountSync/AccountError.h"
#include "Services/AccountSync/AccountSyncPayload.h"
#include "Services/AccountSync/AccountWebClient.h"
#include "Services/OpenAIEndpoint.h"
#include "Services/PushRelayClient.h"
#include "Services/StoreCoding.h"
#include "Support/SignalMessage.h"
#include "Terminal/ClaudeBridge.h"
#include "Vesk/MacPairingPayload.h"
#include "Vesk/VeskProtocol.h"

#include "fixtures/SyncProfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

// `depth` arrays inside each other.
QByteArray nested(int depth)
{
    // The innermost array is empty: nested(2) is [[]].
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

TEST(JsonCodingTest, OutsideJsonNestsAtMostSixtyFourLevels)
{
    // Comparing the dump with the input shows that the value was built whole and not just
    // accepted.
    EXPECT_EQ(JsonCoding::parse(nested(JsonCoding::maxDepth)).dump(), nested(JsonCoding::maxDepth).toStdString());
    // Refusal comes back as a discarded value, not as an exception.
    EXPECT_TRUE(JsonCoding::parse(nested(JsonCoding::maxDepth + 1)).is_discarded());
    // One array short of the limit plus two objects makes maxDepth + 1 levels, so this is refused
    // only if objects count like arrays.
    const QByteArray objects =
        QByteArray(JsonCoding::maxDepth - 1, '[') + R"({"a":{"b":1}})" + QByteArray(JsonCoding::maxDepth - 1, ']');
    EXPECT_TRUE(JsonCoding::parse(objects).is_discarded());
    // Cutting one bracket off each end leaves exactly maxDepth levels, which the ordered type must
    // accept as well.
    EXPECT_TRUE(JsonCoding::parse<nlohmann::ordered_json>(objects.mid(1, objects.size() - 2)).is_array());
    // 400 KB of brackets, far below every size cap, and as an unfinished text.
    EXPECT_TRUE(JsonCoding::parse(nested(200'000)).is_discarded());
    EXPECT_TRUE(JsonCoding::parse<nlohmann::ordered_json>(QByteArray(200'000, '[')).is_discarded());
    // Broken and empty texts end the same way as deep ones, so a caller needs a single check.
    EXPECT_TRUE(JsonCoding::parse(QByteArray(R"({"a":1} x)")).is_discarded());
    EXPECT_TRUE(JsonCoding::parse(QByteArray()).is_discarded());
}

// Every reader of JSON from outside, with a deep value where it ignores or carries one: 50 levels
// are read (so the road reads what is there), 200,000 are refused, whole, without harm.
TEST(JsonCodingTest, EveryOutsideRoadRefusesDeepNesting)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Each road runs twice under the same file name, so the second run replaces the first one's
    // content. The file is closed when the lambda returns, before a store opens it.
    const auto file = [&](const QString &name, const QByteArray &bytes) {
        const QString path = dir.filePath(name);
        QFile out(path);
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        out.write(bytes);
        return path;
    };
    // Takes the document by value because replace edits it in place: {"x":%1} with [[]] becomes
    // {"x":[[]]}.
    const auto with = [](QByteArray document, const QByteArray &inner) { return document.replace("%1", inner); };
    QByteArray host = QByteArray::fromStdString(syncProfile(QStringLiteral("web")).toJson().dump());
    // Drops the closing brace of a real profile so that one more member fits in; the next line
    // closes the object again.
    host.chop(1);
    host += R"(,"x":%1})";
    const QByteArray hostTemplate = "[" + host + "]";
    const QByteArray date = "\"2025-01-31T08:15:00Z\"";

    // An entry returns true when its document was read and false when it was refused. It has to
    // catch the exception its reader refuses with, or the deep run would end the test.
    struct Road {
        const char *what;
        std::function<bool(const QByteArray &inner)> reads;
    };
    const Road roads[] = {
        {"account payload",
         [&](const QByteArray &inner) {
             return AccountSyncPayload::decode(
                        with(R"({"schema":1,"x":%1,"updatedAt":)" + date + R"(,"device":"D"})", inner))
                 .has_value();
         }},
        {"cloud sync file",
         [&](const QByteArray &inner) {
             return CloudSyncFile::decode(
                        with(R"({"hosts":[],"snippets":[],"x":%1,"updatedAt":)" + date + R"(,"device":"D"})", inner))
                 .has_value();
         }},
        {"account blob answer",
         [&](const QByteArray &inner) {
             try {
                 return AccountWebClient::blob(200, with(R"({"rev":1,"payload":"eA==","x":%1})", inner)).has_value();
             } catch (const AccountError &) {
                 return false;
             }
         }},
        {"relay actions",
         [&](const QByteArray &inner) {
             // The result is a list, so an empty one stands for refusal; the template holds one
             // action to make the shallow run non-empty.
             return !PushRelayClient::decodeActions(
                         with(R"({"actions":[{"sessionID":"s","action":"approve"}],"x":%1})", inner))
                         .isEmpty();
         }},
        {"update feed",
         [&](const QByteArray &inner) {
             return UpdateInfo::decode(
                        with(R"({"version":"2.0","build":3,"dmgURL":"https://u","notes":"n","x":%1})", inner))
                 .has_value();
         }},
        {"OpenAI error answer",
         [&](const QByteArray &inner) {
             return OpenAIEndpoint::errorMessage(with(R"({"error":{"message":"m","x":%1}})", inner)).has_value();
         }},
        {"signalling message",
         [&](const QByteArray &inner) {
             // Here the deep value sits in data, which the message carries along, so the check
             // also asks whether it arrived.
             const auto message = SignalMessage::parse(with(R"({"type":"signal","data":{"x":%1}})", inner));
             return message && message->data.contains("x");
         }},
        {"phone input",
         [&](const QByteArray &inner) {
             // The additional member is called "extra" because x is already a coordinate in this
             // message.
             return VeskInput::decode(with(R"({"kind":"move","x":1,"y":1,"dx":0,"dy":0,"command":false,"option":false,)"
                                           R"("controlKey":false,"shift":false,"extra":%1})",
                                           inner))
                 .has_value();
         }},
        {"pairing record",
         [&](const QByteArray &inner) {
             return MacPairingPayload::fromJson(
                        with(R"({"v":1,"host":"h","port":22,"user":"u","key":"k","tmux":false,"x":%1})", inner))
                 .has_value();
         }},
        {"stored profiles",
         [&](const QByteArray &inner) {
             return StoreCoding::decodeArray<SSHHost>(with(hostTemplate, inner), &SSHHost::fromJson).has_value();
         }},
        {"settings file",
         [&](const QByteArray &inner) {
             // Both runs also check recover, which must not report all settings as reset; only
             // decode decides what this road returns.
             const QByteArray bytes = with(R"({"x":%1})", inner);
             // What cannot be decoded is salvaged: from a deep file, what came before the depth.
             EXPECT_FALSE(SettingsContainer::recover(with(R"({"app":{},"x":%1})", inner))
                              .reset.contains(QStringLiteral("Alle Einstellungen")));
             return SettingsContainer::decode(bytes).has_value();
         }},
        {"known host keys",
         [&](const QByteArray &inner) {
             // The pinned host stands before the deep value, yet must be gone in the deep run: the
             // file is refused as a whole, not read up to that point.
             KnownHostsStore store(file(QStringLiteral("known_hosts.json"),
                                        with(R"({"a.example:22":"ssh-ed25519 AAAA","x":%1})", inner)));
             return store.pinnedFingerprint(QStringLiteral("a.example"), 22).has_value();
         }},
        {"usage counter",
         [&](const QByteArray &inner) {
             UsageTracker usage(
                 file(QStringLiteral("usage.json"), with(R"({"totalCount":7,"todayCount":1,)"
                                                         R"("totalCharacters":9,"dayKey":"2026-01-05","x":%1})",
                                                         inner)));
             // The store gives no sign of refusal of its own, so the stored count of 7 is what
             // tells a file that was read.
             return usage.totalCount() == 7;
         }},
        {"Claude Code's event log",
         [&](const QByteArray &inner) {
             // The deep value sits inside tool_input, beside the command, and two lines of text
             // come before the JSON.
             return ClaudeBridge::approvalFromLog(
                        "1000\n999\n" + with(R"({"tool_name":"Bash","tool_input":{"command":"ls","x":%1}})", inner))
                 .has_value();
         }},
        {"Claude Code's settings",
         [&](const QByteArray &inner) {
             try {
                 return !ClaudeBridge::mergedSettings(with(R"({"x":%1})", inner), QStringLiteral("/home/u")).isEmpty();
             } catch (const ClaudeBridge::BridgeError &) {
                 return false;
             }
         }},
    };
    for (const Road &road : roads) {
        SCOPED_TRACE(road.what);
        // 50 leaves room for the levels of the document itself: a stored profile wraps the value
        // in an array and an object, which makes 52.
        EXPECT_TRUE(road.reads(nested(50)));
        EXPECT_FALSE(road.reads(nested(200'000)));
    }
}

} // namespace

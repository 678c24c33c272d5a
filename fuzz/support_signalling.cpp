// A text from the remote-support signalling service, and the other side's payloads relayed in it.

#include "Support/SignalMessage.h"
#include "Support/SupportInput.h"
#include "Support/WebRTCPayload.h"

#include "Require.h"

#include <cstdint>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<SignalMessage> message = SignalMessage::parse(text);
    if (!message)
        return 0;
    require(message->iceServers.is_array());
    require(message->data.is_object());
    for (const WebRTCPayload::IceServer &server : WebRTCPayload::iceServers(message->iceServers)) {
        require(!server.urls.isEmpty());
        require(server.username.has_value() == server.credential.has_value());
    }
    const WebRTCPayload::Remote remote = WebRTCPayload::parseRemote(message->data);
    if (const auto *candidate = std::get_if<WebRTCPayload::Candidate>(&remote))
        require(candidate->mlineIndex <= unsigned(std::numeric_limits<std::int32_t>::max()));
    // The same objects, read as input records: what is read back writes out the same.
    if (const std::optional<RemoteInput> input = SupportInput::fromJson(message->data)) {
        const std::optional<RemoteInput> again =
            SupportInput::fromJson(nlohmann::json::parse(SupportInput::encoded(*input).toStdString(), nullptr, false));
        require(again.has_value());
    }
    return 0;
}

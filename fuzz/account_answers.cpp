// What the account service, the push relay and another device send back: the first byte picks the
// reader, the rest is the body. A payload that decodes is encoded again and must decode to itself,
// as the next sync would send it; the same for the cloud folder's sync file.

#include "App/CloudSyncFile.h"
#include "Services/AccountSync/AccountSyncMerge.h"
#include "Services/AccountSync/AccountSyncPayload.h"
#include "Services/AccountSync/AccountWebClient.h"
#include "Services/PushRelayClient.h"
#include "Services/QuorvaneError.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray body(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    try {
        switch (data[0] % 7) {
        case 0:
            if (const std::optional<AccountSyncPayload> payload = AccountSyncPayload::decode(body)) {
                if (AccountSyncPayload::decode(payload->encode()) != payload)
                    std::abort();
            }
            if (const std::optional<AccountSyncPayload> file = CloudSyncFile::decode(body)) {
                if (CloudSyncFile::decode(CloudSyncFile::encode(*file)) != file)
                    std::abort();
            }
            break;
        case 1:
            AccountWebClient::textObject(body);
            break;
        case 2:
            AccountWebClient::integerObject(body);
            break;
        case 3:
            AccountWebClient::blob(200, body);
            break;
        case 4:
            AccountWebClient::errorMessage(data[0] % 2 ? 409 : 500, body);
            break;
        case 5:
            // Another device's payload merged with this one's: agreeing with itself changes nothing.
            if (const std::optional<AccountSyncPayload> payload = AccountSyncPayload::decode(body)) {
                AccountSyncMerge::merge(std::nullopt, AccountSyncPayload{}, *payload);
                if (!AccountSyncMerge::sameContent(AccountSyncMerge::merge(payload, *payload, *payload), *payload))
                    std::abort();
            }
            break;
        default:
            PushRelayClient::decodeActions(body);
            break;
        }
    } catch (const QuorvaneError &) {
        // A refused answer is the expected outcome for most inputs.
    }
    return 0;
}

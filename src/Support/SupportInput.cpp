#include "Support/SupportInput.h"

#include <nlohmann/json.hpp>

namespace SupportInput {

QByteArray encoded(const RemoteInput &input)
{
    // Replacing bad UTF-8 keeps a stray surrogate from a key event from throwing out of the encoder.
    return QByteArray::fromStdString(input.toJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<RemoteInput> fromJson(const nlohmann::json &object) { return RemoteInput::fromJson(object); }

} // namespace SupportInput

#pragma once

#include "Services/RemoteInput.h"

#include <QByteArray>

#include <nlohmann/json_fwd.hpp>

#include <optional>

// The codec of the records on the peer's "input" channel: one RemoteInput as a JSON text, "text"
// and "keyName" written whenever they are set.
namespace SupportInput {
QByteArray encoded(const RemoteInput &input);
// None unless it is a whole record (RemoteInput::fromJson).
std::optional<RemoteInput> fromJson(const nlohmann::json &object);
} // namespace SupportInput

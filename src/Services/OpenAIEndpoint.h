#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

// Where the OpenAI clients send their requests.
namespace OpenAIEndpoint {

// Tests point the clients at a loopback server of their own through this environment variable,
// e.g. QUORVANE_OPENAI_BASE_URL=http://127.0.0.1:8123 . Only https, or plain http to a loopback
// address, is taken: the requests carry the user's API key, which must never travel in the clear.
// Anything else leaves the real API in place.
inline constexpr auto baseURLEnvironmentVariable = "QUORVANE_OPENAI_BASE_URL";

// <base><path>, path starting with "/v1/".
QUrl url(const QString &path);

// error.message of the API's error answer {"error":{"message":…}}; none when the body is not one.
std::optional<QString> errorMessage(const QByteArray &body);

} // namespace OpenAIEndpoint

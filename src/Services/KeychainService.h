#pragma once

#include "Services/QuorvaneError.h"

#include <QString>

#include <optional>

// The application's own secrets (not SSH credentials), kept in the user's keyring under the
// service "app.quorvane.preview.credentials".
enum class KeychainKey { openAIAPIKey, accountToken, accountEncKey, pushRelaySecret };

class KeychainError : public QuorvaneError {
public:
    enum class Kind { saveFailed };

    KeychainError(int status, bool unreachable)
        : m_status(status)
        , m_unreachable(unreachable)
    {
    }

    Kind kind() const { return Kind::saveFailed; }
    int status() const { return m_status; }
    QString description() const override;

private:
    int m_status;
    bool m_unreachable;
};

namespace KeychainService {

inline constexpr auto service = "app.quorvane.preview.credentials";

QString account(KeychainKey key);

// The stored text; none when absent, empty, not UTF-8, or the keyring cannot be read.
std::optional<QString> load(KeychainKey key);
// Creates or replaces the item. Throws KeychainError when the keyring refuses.
void save(KeychainKey key, const QString &text);
// Removes the item; never reports.
void remove(KeychainKey key);

} // namespace KeychainService

#pragma once

#include "Services/QuorvaneError.h"

#include <QString>

// The failure of the account code: `crypto` for what goes wrong on this computer (salt, key
// derivation, sealing and opening the blob), `server` for what the account service answers or
// what keeps a request from being made, `notLoggedIn` without a message.
class AccountError : public QuorvaneError {
public:
    enum class Kind { crypto, server, notLoggedIn };

    static AccountError crypto(QString message) { return AccountError(Kind::crypto, std::move(message)); }
    static AccountError server(QString message) { return AccountError(Kind::server, std::move(message)); }
    static AccountError notLoggedIn() { return AccountError(Kind::notLoggedIn, {}); }

    Kind kind() const { return m_kind; }
    const QString &message() const { return m_message; }
    QString description() const override;

    bool operator==(const AccountError &other) const
    {
        return m_kind == other.m_kind && m_message == other.m_message;
    }

private:
    AccountError(Kind kind, QString message)
        : m_kind(kind)
        , m_message(std::move(message))
    {}

    Kind m_kind;
    QString m_message;
};

#pragma once

#include <QString>

#include <utility>

// Why a terminal session's connection attempt ended without a retry of its own: it waits for the
// user, who is told what went wrong and what to do.
struct ConnectionFailure {
    enum class Kind {
        hostKeyChanged,  // the server's key differs from the one pinned for it
        hostKeyRejected, // the server's key could not be checked (the pins cannot be read)
        login,           // the server refused the profile's login, or its credentials cannot be read
        unreachable,     // the server could not be reached or the connection broke before a shell opened
        keyring,         // the keyring did not give (or keep) the profile's secrets; nothing was sent
        shellEnded,      // the shell ended again and again right after it opened (no shell for the account)
    };

    ConnectionFailure() = default;
    ConnectionFailure(Kind kind, QString description)
        : kind(kind)
        , description(std::move(description))
    {}

    Kind kind = Kind::unreachable;
    // The error's German description, as the status line shows it behind "Fehler: ".
    QString description;
    // For a changed host key: whether the key is the jump host's, not the server's own.
    bool jumpHost = false;
    // The host and port whose key changed, as the pins name them ("host:port").
    QString keyHost;

    bool isHostKey() const { return kind == Kind::hostKeyChanged || kind == Kind::hostKeyRejected; }
    bool operator==(const ConnectionFailure &) const = default;
};

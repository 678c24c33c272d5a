#pragma once

#include "Hosts/SSHHost.h"

#include <QString>
#include <QStringList>

// The keyring secrets of one connection profile as the profile editor shows and saves them: the
// password, the key passphrase and the environment lines. They live in their own keyring items,
// never in the profile.
struct HostSecrets {
    QString password;   // read for a password login only
    QString passphrase; // read for an imported key only
    QString environment;

    bool operator==(const HostSecrets &) const = default;

    // What the keyring holds for the profile; a missing item, or one that is not UTF-8 text,
    // reads as empty.
    static HostSecrets load(const SSHHost &host);

    // Writes the secret of the profile's kind of login (password or passphrase) and the environment
    // to their items. A write that fails counts only when the keyring would then hold something
    // other than these secrets: a blank where `stored` (what `load` gave) was blank too loses
    // nothing, and keeps profiles savable without a keyring. Returns the German names of the
    // secrets that could not be stored ("Passwort", "Passphrase", "Umgebungsvariablen"), in that
    // order; empty when all went well.
    QStringList save(const SSHHost &host, const HostSecrets &stored) const;

    // The sentence the profile editor shows for those names.
    static QString failureText(const QStringList &failed);
};

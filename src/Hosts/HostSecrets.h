#pragma once

#include "Hosts/SSHHost.h"

#include <QString>
#include <QStringList>

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

// The keyring secrets of one connection profile as the profile editor shows and saves them: the
// password, the key passphrase and the environment lines. They live in their own keyring items,
// never in the profile.
struct HostSecrets {
    QString password;   // read for a password login only
    QString passphrase; // read for an imported key only
    QString environment;

    bool operator==(const HostSecrets &) const = default;

    // The sentence the profile editor shows for those names, followed by the keyring's advice
    // (KeychainError::advice) when there is one.
    static QString failureText(const QStringList &failed, const QString &advice = {});

#ifndef Q_MOC_RUN
    // The keyring is asked off the main thread and within its time limit (KeyringAccess).

    // What the keyring holds for the profile; a missing item, or one that is not UTF-8 text,
    // reads as empty. Fails with KeychainError when the keyring refuses or does not answer.
    static QCoro::Task<HostSecrets> loadAsync(SSHHost host);
    // Writes the secret of the profile's kind of login (password or passphrase) and the environment
    // to their items. A write that fails counts only when the keyring would then hold something
    // other than these secrets: a blank where `stored` (what `loadAsync` gave) was blank too loses
    // nothing, and keeps profiles savable without a keyring. `failed` names the secrets that could
    // not be stored ("Passwort", "Passphrase", "Umgebungsvariablen"), in that order, empty when all
    // went well; `advice` is the keyring's advice of the first failure that counts.
    struct SaveOutcome {
        QStringList failed;
        QString advice;
    };
    QCoro::Task<SaveOutcome> saveAsync(SSHHost host, HostSecrets stored) const;
#endif
};

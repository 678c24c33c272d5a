#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

// The keyring, asked off the main thread and within a time limit: a Secret Service that does not
// answer (one that waits for its password, or a hung one) never freezes a window. Every call of the
// keyring in the program goes through here. A failure is a
// KeychainError whose description tells the user what to do; the late answer of a keyring that
// timed out is dropped.
namespace KeyringAccess {

// How long an answer may take: 10 s (a keyring that asks for its password gets them to be typed
// in). Tests shorten it.
int timeLimitMs();
void setTimeLimitMs(int milliseconds);

// The items' bytes by account (none for a missing item, and for every item when no keyring runs
// at all). Fails with KeychainError (readFailed) when the keyring refuses or does not answer.
QCoro::Task<QHash<QString, std::optional<QByteArray>>> read(QString service, QStringList accounts);
// The one item's bytes, as `read` gives them.
QCoro::Task<std::optional<QByteArray>> readOne(QString service, QString account);
// Creates the item or replaces its bytes. Fails with KeychainError (saveFailed).
QCoro::Task<> write(QString service, QString account, QByteArray data);
// Removes the item; a missing item, and a keyring that refuses, are no error. Fails with
// KeychainError (saveFailed, timedOut) only when the keyring does not answer in time.
QCoro::Task<> remove(QString service, QString account);

} // namespace KeyringAccess

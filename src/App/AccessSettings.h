#pragma once

#include "App/InstallLocation.h"

#include <QString>
#include <QStringList>

// moc parses headers as C++17 and cannot read the coroutine headers.
#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

#include <optional>

class StoredAPIKey;

// What the settings page "Zugang" does beyond its form: the OpenAI key in the keyring, where this
// copy of the program is installed and its copy into the per-user prefix, and the clean removal
// before the user deletes the program. The page keeps only form state.
class AccessSettings {
public:
    // The per-user prefix, as the texts name it: where the program belongs.
    static constexpr auto userPrefix = "~/.local/opt/quorvane";

    // The program described and the home it looks in: the running one unless a test puts its own.
    AccessSettings(QString executable, QString home);

    enum class KeySave { saved, refused, notKept };
#ifndef Q_MOC_RUN
    // The keyring is the only place the key goes; when it refuses (or does not answer), nothing is
    // stored. `notKept` when it took the key but does not give it back. `stored` follows the save.
    static QCoro::Task<KeySave> saveAPIKey(StoredAPIKey *stored, QString key);
#endif

    const QString &executable() const { return m_executable; }
    InstallLocation::Location location() const;
    QStringList otherCopies() const;
    // Copies the program into the per-user prefix and starts it from there, once the user let this
    // run end (nothing happens otherwise); the German reason when that failed.
    static std::optional<QString> moveToUserPrefix();

    // The outcome of a clean removal, in the page's words.
    struct Cleanup {
        std::optional<QString> error; // what could not be removed, one line each
        QString status;               // the next step, when everything went
        QStringList toReveal;         // the copies for the user to delete, shown in the file manager
    };
    // Removes the autostart entry and, when asked, the key (through `key`, which follows) and the
    // local data.
    QCoro::Task<Cleanup> cleanUp(bool deleteLocalData, StoredAPIKey *key) const;

private:
    QString m_executable;
    QString m_home;
};

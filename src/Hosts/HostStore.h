#pragma once

#include "Hosts/SSHHost.h"
#include "SSH/SSHCredentials.h"
#include "Services/StoreFile.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

// The saved connection profiles, in the user's order, kept in hosts.json of the
// application-support folder. Main thread only.
class HostStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<SSHHost> hosts READ hosts WRITE setHosts NOTIFY hostsChanged)

public:
    // Loads hosts.json once; a file that exists but cannot be read or decoded leaves the list
    // empty and is never written in this run.
    explicit HostStore(QObject *parent = nullptr);
    static constexpr int encodedPerStep = 500;
    // Writes a save that still waits for its profiles to be encoded.
    ~HostStore() override;

    const QList<SSHHost> &hosts() const { return m_hosts; }
    // A change saves the whole list. Each profile's text is kept, so a change encodes only the
    // profiles it touched; when more than `encodedPerStep` of them wait (an import, the profiles
    // read at start), they are encoded that many per turn of the event loop and the file is written
    // once all are, or when the store goes. Every assignment saves and calls the hooks, also of an
    // equal list (the sync services rely on it); only a changed list notifies observers. The rows it
    // reports are the run between the common start and end of the old and the new list: a sync that
    // changes one profile of thousands reports that one.
    void setHosts(const QList<SSHHost> &hosts);

    void add(const SSHHost &host);
    // Replaces the first profile with the same id; without one nothing happens at all.
    void update(const SSHHost &host);
    // Removes every profile with the same id, saves even when none was found, then blanks the
    // profile's password in the keyring (the keyring layer has no delete for SSH items).
    void remove(const SSHHost &host);

    // The keyring accounts `credentialsAsync` reads for the profile (none for a managed key).
    static QStringList secretAccounts(const SSHHost &host);
#ifndef Q_MOC_RUN
    // Credentials for the profile, its secrets read from the keyring off the main thread and within
    // its time limit (KeyringAccess): a keyring that does not answer fails with KeychainError, never
    // freezes. Throws ImportError or KeyFileError (SSH/SSHKeyManager.h), or KeychainError when a
    // new managed key cannot be stored. The key file and its decryption run on the calling thread.
    static QCoro::Task<SSHCredentials> credentialsAsync(SSHHost host);
    // Credentials of the profile's jump host (one hop only); none when it has none, names itself
    // or names a profile that is gone. Errors of `credentialsAsync` pass through.
    QCoro::Task<std::optional<SSHCredentials>> proxyCredentialsAsync(SSHHost host) const;
#endif

    // The profiles in ~/.ssh/config (see SSHConfigImport).
    static QList<SSHHost> parseSSHConfig();
#ifndef Q_MOC_RUN
    // Adds the profiles of ~/.ssh/config whose host, user and port are not saved yet, with one save,
    // one call of each hook and one hostsChanged for all of them (none when nothing is new). The file
    // is read and compared with the saved profiles off the main thread.
    QCoro::Task<> importSSHConfig();
#endif

    // False while hosts.json could not be read at start: nothing is written then.
    bool canSave() const { return m_file.isWritable(); }
    // The file that could not be read at start goes aside under a dated name (StoreFile::setAside)
    // and the current list is saved in its place; no hook runs. Returns where the old file went.
    std::optional<QString> setUnreadableFileAside();
    const QString &filePath() const { return m_file.path(); }

    // Installed by the owner; each holds its owner weakly. onHostsChangedSync is skipped while the
    // file could not be read, so that no incomplete list reaches a synced copy.
    std::function<void()> onHostsChanged;
    std::function<void()> onHostsChangedSync;

signals:
    // Once per change of the list, after it was saved.
    void hostsChanged();
    // The same change row by row, for list models that redraw only what changed. Each "about to"
    // comes before the list changes, its pair after; `first` and `last` are positions in `hosts()`,
    // both included. They all come before `hostsChanged`.
    void hostsAboutToBeInserted(int first, int last);
    void hostsInserted(int first, int last);
    void hostsAboutToBeRemoved(int first, int last);
    void hostsRemoved(int first, int last);
    void hostsUpdated(int first, int last);

private:
    // The profile's jump host, when it names another saved profile.
    std::optional<SSHHost> jumpHost(const SSHHost &host) const;
    void commit(bool changed);
    void append(const QList<SSHHost> &hosts);
    void removeRows(int first, int last);
    // Encodes up to `limit` profiles whose text waits, first to last; false when one cannot be.
    bool encodeRows(qsizetype limit);
    qsizetype waitingRows() const;
    void encodeStep();
    // Writes the whole list, encoding what still waits; nothing when a profile cannot be encoded.
    void save();

    QList<SSHHost> m_hosts;
    // Row for row, the compact JSON text of each profile as the file holds it; empty while it waits.
    QList<QByteArray> m_encoded;
    bool m_savePending = false;
    QTimer m_encodeTimer;
    StoreFile m_file;
};

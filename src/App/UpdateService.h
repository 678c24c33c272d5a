#pragma once

#include "App/UpdateInfo.h"

#include <QObject>
#include <QString>
#include <QStringList>

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

#include <functional>
#include <optional>

class QNetworkAccessManager;

// Looks for a newer build in the update feed and installs it. The feed and the artifact come over
// HTTPS only. Nothing is replaced before the artifact's detached Ed25519 signature over its exact
// bytes checks out against the public key of the "update.publicKey" setting. The verified tarball is
// unpacked into a private staging folder (mkdtemp, mode 700) beside the installed tree, and the
// program's own installer mode swaps the trees by rename after this process has ended. A tree under
// /usr belongs to the package manager: there the new version is only reported. Main thread only.
class UpdateService : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<UpdateInfo> available READ available NOTIFY availableChanged)
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY isCheckingChanged)
    Q_PROPERTY(bool isInstalling READ isInstalling NOTIFY isInstallingChanged)
    Q_PROPERTY(std::optional<QString> statusText READ statusText NOTIFY statusTextChanged)
    Q_PROPERTY(std::optional<QString> lastError READ lastError NOTIFY lastErrorChanged)

public:
    // What the service runs as; tests give their own.
    struct Environment {
        qint64 currentBuild = 0;
        QString currentVersion;
        QString executable;  // the running program
        QString home;        // the user's home, for the install location
        // Starts the installer: the program in its installer mode with the process id, the staged tree
        // and the installed tree as separate arguments. Returns whether it started.
        std::function<bool(const QStringList &arguments)> startInstaller;
        // Whether the run may end, asked before the installer starts (it waits for the end no longer
        // than ten seconds); none: it may.
        std::function<bool()> mayQuit;
        // Ends the run once the installer waits for it.
        std::function<void()> quit;
        // The largest update archive loaded; a bigger one (announced or arriving) is not.
        qint64 maxUpdateBytes = 512LL * 1024 * 1024;
    };

    static constexpr auto feedURLsKey = "update.feedURLs";
    static constexpr auto publicKeyKey = "update.publicKey";
    static const QStringList &defaultFeedURLs();
    // Base64 of the raw 32-byte Ed25519 public key of the release signatures.
    static const QString &defaultPublicKey();
    // The program's own build number and version.
    static qint64 currentBuild();
    static QString currentVersion();
    static Environment runningEnvironment();

    explicit UpdateService(QObject *parent = nullptr);
    UpdateService(Environment environment, QObject *parent = nullptr);
    ~UpdateService() override;

    const std::optional<UpdateInfo> &available() const { return m_available; }
    bool isChecking() const { return m_isChecking; }
    bool isInstalling() const { return m_isInstalling; }
    const std::optional<QString> &statusText() const { return m_statusText; }
    const std::optional<QString> &lastError() const { return m_lastError; }
    // The last check, silent or not, got no record from any feed; false before the first check.
    bool feedUnreachable() const { return m_feedUnreachable; }
    const Environment &environment() const { return m_environment; }

    QCoro::Task<> check(bool silent);
    void checkInBackground();
    void installAvailableUpdate();
    // The installation task itself; installAvailableUpdate() starts it.
    QCoro::Task<> install(UpdateInfo info);

    // The result the installer left for this start ("Update fehlgeschlagen: …"), shown once.
    void takeInstallerResult();
    // Whether `signature` (raw 64 bytes, or their Base64) is an Ed25519 signature of `data` under
    // the Base64 public key.
    static bool verifySignature(const QByteArray &data, const QByteArray &signature, const QString &publicKey);

signals:
    void availableChanged();
    void isCheckingChanged();
    void isInstallingChanged();
    void statusTextChanged();
    void lastErrorChanged();

private:
    // The body of a 200 answer of at most `maxBytes`; none otherwise (m_fetchTooLarge tells why).
    QCoro::Task<std::optional<QByteArray>> fetch(QUrl url, qint64 maxBytes);
    void setAvailable(const std::optional<UpdateInfo> &info);
    void setChecking(bool on);
    void setInstalling(bool on);
    void setStatusText(const std::optional<QString> &text);
    void setLastError(const std::optional<QString> &text);
    void fail(const QString &description);

    Environment m_environment;
    QNetworkAccessManager *m_network;
    std::optional<UpdateInfo> m_available;
    bool m_isChecking = false;
    bool m_isInstalling = false;
    std::optional<QString> m_statusText;
    std::optional<QString> m_lastError;
    bool m_feedUnreachable = false;
    int m_fetchStatus = 0;
    bool m_fetchTooLarge = false;
};

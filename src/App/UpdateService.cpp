/*
 * Asks HTTPS feeds for a newer build and, on request, installs it. check() stores the offer in
 * m_available, and installAvailableUpdate() decides by install location whether to go on.
 * install() then downloads the archive, verifies its signature, stages it, starts the installer
 * and ends the program, strictly in that order. Downloads go through fetch(), which notes in
 * m_fetchTooLarge whether size was the reason for a refusal. The coroutines run on the event loop,
 * so after a wait they test a QPointer before touching members: the service may be gone by then.
 */
#include "App/UpdateService.h"

#include "App/InstallLocation.h"
#include "App/QuitRequest.h"
#include "App/UpdateInstaller.h"
#include "Services/HttpClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTimer>

#include <openssl/evp.h>

#include <memory>
#include <unistd.h>

namespace {

// A feed or an artifact comes over HTTPS or not at all.
std::optional<QUrl> secureUrl(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return std::nullopt;
    return url;
}

} // namespace

const QStringList &UpdateService::defaultFeedURLs()
{
    // The order counts: check() moves on to the second address only when the first yields no
    // readable record.
    static const QStringList urls{QStringLiteral("https://quorvane.app/appcast.json"),
                                  QStringLiteral("https://raw.githubusercontent.com/quorvane/quorvane/main/appcast.json")};
    return urls;
}

const QString &UpdateService::defaultPublicKey()
{
    static const QString key = QStringLiteral("w6lKIBr9XKcbvyWLt1hHrrH0/uh/YXdxT2d0JGE1R7Y=");
    return key;
}

qint64 UpdateService::currentBuild()
{
#ifdef QUORVANE_BUILD_NUMBER
    return QUORVANE_BUILD_NUMBER;
#else
    // Without a build number, a feed record with build 1 or higher counts as newer.
    return 0;
#endif
}

QString UpdateService::currentVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral(QUORVANE_VERSION) : version;
}

UpdateService::Environment UpdateService::runningEnvironment()
{
    Environment environment;
    environment.currentBuild = currentBuild();
    environment.currentVersion = currentVersion();
    environment.executable = QCoreApplication::applicationFilePath();
    environment.home = QDir::homePath();
    // Detached, since the installer has to outlive this process. install() relies on the returned
    // value to clean up after a failed start.
    environment.startInstaller = [](const QStringList &arguments) {
        return QProcess::startDetached(QCoreApplication::applicationFilePath(), arguments);
    };
    // The program's one way to its end, with its question while transfers run or writes wait.
    environment.mayQuit = &QuitRequest::mayEnd;
    environment.quit = &QuitRequest::end;
    return environment;
}

UpdateService::UpdateService(QObject *parent)
    : UpdateService(runningEnvironment(), parent)
{}

UpdateService::UpdateService(Environment environment, QObject *parent)
    : QObject(parent)
    , m_environment(std::move(environment))
    , m_network(new QNetworkAccessManager(this))
{
    // Without a jar and a cache, requests carry no cookies and answers are not kept on disk by the
    // network manager.
    m_network->setCookieJar(nullptr);
    m_network->setCache(nullptr);
    // A redirect may not leave HTTPS.
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

UpdateService::~UpdateService() = default;

bool UpdateService::verifySignature(const QByteArray &data, const QByteArray &signature, const QString &publicKey)
{
    // With the abort option, malformed Base64 decodes to an empty array, which the size check
    // below turns into false.
    const QByteArray key = QByteArray::fromBase64(publicKey.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    QByteArray raw = signature;
    // Exactly 64 bytes count as the raw signature; anything else is read as Base64, where 64 bytes
    // make 88 characters. A file of 89 bytes with a closing newline works too, because trimmed()
    // drops it before the strict decoding.
    if (raw.size() != 64)
        raw = QByteArray::fromBase64(signature.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (key.size() != 32 || raw.size() != 64)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                                    size_t(key.size())),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 takes no separate digest, hence the null arguments. OpenSSL verifies it in one call
    // over the whole data, so the artifact must be complete in memory.
    if (!pkey || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // Compared with 1 because OpenSSL can also return negative values on errors, and those would
    // convert to true.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(raw.constData()), size_t(raw.size()),
                            reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size())) == 1;
}

QCoro::Task<std::optional<QByteArray>> UpdateService::fetch(QUrl url, qint64 maxBytes)
{
    QPointer self(this);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Qt applies these 8000 ms to a stretch without any bytes, so a large download may take longer
    // while data keeps arriving.
    request.setTransferTimeout(8000);
    m_fetchTooLarge = false;
    // Shared by the two handlers and the code after the wait. abort() ends the reply with an error
    // as well, and only this flag tells that stop from a network failure.
    auto tooLarge = std::make_shared<bool>(false);
    std::unique_ptr<QNetworkReply> reply(m_network->get(request));
    // Stopped as soon as the answer announces or brings more than it may: nothing bigger is held.
    QNetworkReply *raw = reply.get();
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [raw, maxBytes, tooLarge] {
        const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > maxBytes) {
            *tooLarge = true;
            raw->abort();
        }
    });
    // Counts what really arrives, for answers that declare no length. With a limit of 100, 100
    // bytes pass and 101 stop the transfer.
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [raw, maxBytes, tooLarge](qint64 received, qint64) {
        if (received > maxBytes && !*tooLarge) {
            *tooLarge = true;
            raw->abort();
        }
    });
    co_await reply.get();
    if (!self)
        co_return std::nullopt;
    if (*tooLarge) {
        m_fetchTooLarge = true;
        m_fetchStatus = 0;
        co_return std::nullopt;
    }
    m_fetchStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 means that no HTTP answer came, as on a failed connection; only then is the network
    // error text kept. Qt reports a 404 as an error too, but it has a status, so it ends at the
    // next test and leaves lastError alone.
    if (reply->error() != QNetworkReply::NoError && m_fetchStatus == 0) {
        setLastError(reply->errorString());
        co_return std::nullopt;
    }
    if (m_fetchStatus != 200)
        co_return std::nullopt;
    co_return reply->readAll();
}

QCoro::Task<> UpdateService::check(bool silent)
{
    // One check at a time: a second call ends here and leaves the state of the running one alone.
    if (m_isChecking)
        co_return;
    QPointer self(this);
    setChecking(true);
    setLastError(std::nullopt);
    if (!silent)
        setStatusText(QStringLiteral("Suche nach Updates …"));
    // A copy in the coroutine's frame, so a settings change during a download does not disturb the
    // loop.
    const QStringList urls =
        QSettings().value(QLatin1String(feedURLsKey), defaultFeedURLs()).toStringList();
    for (const QString &address : urls) {
        const std::optional<QUrl> url = secureUrl(address);
        if (!url) {
            setLastError(QStringLiteral("Die Update-Adresse %1 ist keine HTTPS-Adresse.").arg(address));
            continue;
        }
        const std::optional<QByteArray> body = co_await fetch(*url, HttpClient::smallAnswerBytes);
        if (!self)
            co_return;
        if (!body)
            continue;
        const std::optional<UpdateInfo> info = UpdateInfo::decode(*body);
        if (!info) {
            setLastError(QStringLiteral("Die Update-Info von %1 ist nicht lesbar.").arg(url->host()));
            continue;
        }
        m_feedUnreachable = false;
        // The first readable record decides, newer or not, and later addresses are not asked. With
        // build 41 running, a record with 42 becomes the offer, while 41 or 40 withdraws an
        // earlier offer.
        if (m_environment.currentBuild < info->build) {
            setAvailable(info);
            setStatusText(QStringLiteral("Update %1 verfügbar.").arg(info->version));
        } else {
            setAvailable(std::nullopt);
            if (!silent)
                setStatusText(QStringLiteral("Quorvane ist aktuell (%1).").arg(m_environment.currentVersion));
        }
        setChecking(false);
        co_return;
    }
    // Reached when no address gave a readable record. An offer from an earlier check stays in
    // m_available.
    m_feedUnreachable = true;
    if (!silent)
        setStatusText(QStringLiteral("Keine Update-Info erreichbar."));
    setChecking(false);
}

void UpdateService::checkInBackground()
{
    // The returned task is dropped on purpose: a QCoro coroutine starts at once and runs on
    // without its task object.
    check(true);
}

void UpdateService::installAvailableUpdate()
{
    if (!m_available || !secureUrl(m_available->dmgURL) || m_isInstalling)
        return;
    const InstallLocation::Location location = InstallLocation::locate(m_environment.executable, m_environment.home);
    if (location.kind == InstallLocation::Kind::system) {
        // The package manager owns this tree; replacing it behind its back would break its records.
        setStatusText(QStringLiteral("Update %1 verfügbar. Installiere es über die Paketverwaltung.")
                          .arg(m_available->version));
        return;
    }
    if (location.kind != InstallLocation::Kind::userPrefix) {
        setStatusText(QStringLiteral("Update %1 verfügbar. Updates gibt es für die Installation in %2.")
                          .arg(m_available->version, InstallLocation::userPrefix(m_environment.home)));
        return;
    }
    // Set before install() starts, so the guard above stops a second call while the download runs.
    setInstalling(true);
    setStatusText(QStringLiteral("Lade Update …"));
    setLastError(std::nullopt);
    // install() takes its record by value, so a check that replaces m_available meanwhile does not
    // change what is being installed.
    install(*m_available);
}

// The common end of failed attempts. lastError gets the bare description and statusText the
// prefixed one. m_available stays, and with m_isInstalling cleared the user can try again.
void UpdateService::fail(const QString &description)
{
    setInstalling(false);
    setLastError(description);
    setStatusText(QStringLiteral("Update fehlgeschlagen: ") + description);
}

QCoro::Task<> UpdateService::install(UpdateInfo info)
{
    QPointer self(this);
    // Tested here as well, because install() is public and can be called directly.
    const std::optional<QUrl> url = secureUrl(info.dmgURL);
    if (!url) {
        fail(QStringLiteral("Die Update-Adresse ist keine HTTPS-Adresse."));
        co_return;
    }
    const std::optional<QByteArray> artifact = co_await fetch(*url, m_environment.maxUpdateBytes);
    if (!self)
        co_return;
    if (!artifact) {
        // Read before the next fetch(), which resets the flag. The default limit of 536870912
        // bytes is shown as 512 MB.
        fail(m_fetchTooLarge ? QStringLiteral("Das Update ist größer als die erlaubten %1 MB und wurde nicht geladen.")
                                   .arg(m_environment.maxUpdateBytes / (1024 * 1024))
                             : QStringLiteral("Das Update konnte nicht geladen werden."));
        co_return;
    }
    // Only the path gets the suffix and a query stays behind it: "/a.tar?x=1" becomes
    // "/a.tar.sig?x=1".
    QUrl signatureUrl = *url;
    signatureUrl.setPath(url->path() + QStringLiteral(".sig"));
    const std::optional<QByteArray> signature = co_await fetch(signatureUrl, HttpClient::smallAnswerBytes);
    if (!self)
        co_return;
    const QString publicKey = QSettings().value(QLatin1String(publicKeyKey), defaultPublicKey()).toString();
    // A missing signature and a wrong one end alike, and before this test passes nothing is
    // unpacked.
    if (!signature || !verifySignature(*artifact, *signature, publicKey)) {
        fail(QStringLiteral("Die Signatur des Updates ist ungültig."));
        co_return;
    }
    setStatusText(QStringLiteral("Installiere …"));
    const QString target =
        InstallLocation::locate(m_environment.executable, m_environment.home).prefix;
    QString staged;
    try {
        staged = UpdateInstaller::stage(*artifact, target);
    } catch (const UpdateInstaller::Error &error) {
        fail(error.description());
        co_return;
    }
    // Asked only now, with everything ready, because a yes leads straight to the installer, which
    // waits a limited time for this process to end. On a no, the staged files go and m_available
    // stays.
    if (m_environment.mayQuit && !m_environment.mayQuit()) {
        // The user keeps this run: the update stays available for later.
        QDir(QFileInfo(staged).absolutePath()).removeRecursively();
        setInstalling(false);
        setStatusText(QStringLiteral("Update %1 verfügbar.").arg(info.version));
        co_return;
    }
    // The process id tells the installer whose end to wait for.
    const QStringList arguments{QLatin1String(UpdateInstaller::modeArgument), QString::number(::getpid()), staged,
                                target};
    if (!m_environment.startInstaller || !m_environment.startInstaller(arguments)) {
        // Removes the folder around the staged tree, not just the tree: for "/p/tmp/tree" that is
        // "/p/tmp".
        QDir(QFileInfo(staged).absolutePath()).removeRecursively();
        fail(QStringLiteral("Das Installationsprogramm konnte nicht gestartet werden."));
        co_return;
    }
    setStatusText(QStringLiteral("Neustart …"));
    QTimer timer;
    timer.setSingleShot(true);
    // Waiting through the event loop leaves 400 ms for the last status to be shown. m_isInstalling
    // is still true, so installAvailableUpdate() starts nothing in between.
    timer.start(400);
    co_await timer;
    if (!self)
        co_return;
    if (m_environment.quit)
        m_environment.quit();
}

void UpdateService::takeInstallerResult()
{
    const std::optional<UpdateInstaller::Result> result = UpdateInstaller::takeResult();
    // A successful installation is taken too, and so removed, but not announced.
    if (!result || result->ok)
        return;
    setLastError(result->message);
    setStatusText(QStringLiteral("Update fehlgeschlagen: ") + result->message);
}

// Like the setters below, it stores first and signals afterwards, so a slot reads the new value;
// an equal value gives no signal.
void UpdateService::setAvailable(const std::optional<UpdateInfo> &info)
{
    if (m_available == info)
        return;
    m_available = info;
    emit availableChanged();
}
void UpdateService::setChecking(bool on)
{
    if (m_isChecking == on)
        return;
    m_isChecking = on;
    emit isCheckingChanged();
}
void UpdateService::setInstalling(bool on)
{
    if (m_isInstalling == on)
        return;
    m_isInstalling = on;
    emit isInstallingChanged();
}
void UpdateService::setStatusText(const std::optional<QString> &text)
{
    if (m_statusText == text)
        return;
    m_statusText = text;
    emit statusTextChanged();
}
void UpdateService::setLastError(const std::optional<QString> &text)
{
    if (m_lastError == text)
        return;
    m_lastError = text;
    emit lastErrorChanged();
}

/*
 * Holds the account session and runs its sync as coroutines on the Qt event loop. Sign-in derives
 * the keys, stores the secrets and starts syncing; timers, edits and explicit requests then all go
 * through sync, which lets one syncLoop run at a time. Each pass of syncOnce downloads the blob,
 * merges and applies it, and uploads when m_dirty is set. m_base and m_baseRev are what the next
 * merge and the generation check compare with, while m_lastRemote fills the parts the local state
 * lacks. The object may be destroyed during a co_await, so a QPointer is checked before members
 * are touched again.
 */
#include "Services/AccountSync/AccountSyncService.h"

#include "Logging/Logging.h"
#include "Services/AccountSync/AccountCrypto.h"
#include "Services/AccountSync/AccountError.h"
#include "Services/AccountSync/AccountSyncMerge.h"
#include "Services/AccountSync/AccountWebClient.h"
#include "Services/AppSupportPaths.h"
#include "Services/DeviceName.h"
#include "Services/ErrorText.h"
#include "Services/JsonCoding.h"
#include "Services/KeychainService.h"
#include "Services/StoreFile.h"
#include "Services/TextBlanks.h"

#include <QFile>
#include <QPointer>
#include <QSettings>
#include <QTextBoundaryFinder>
#include <QUrl>

#include <nlohmann/json.hpp>

namespace {

QByteArray jsonBody(const nlohmann::json &object) { return QByteArray::fromStdString(object.dump()); }

std::string utf8(const QString &text) { return text.toStdString(); }

// The parts of `merged` that differ from `local`; the others are none, so applying it leaves them.
AccountSyncPayload changedParts(const AccountSyncPayload &local, const AccountSyncPayload &merged)
{
    // When only the font size went from 12 to 14, the result holds fontSize 14 and none for the
    // other parts. syncOnce compares it with an empty payload to see whether there is anything to
    // apply.
    AccountSyncPayload changes;
    changes.schema = merged.schema;
    changes.updatedAt = merged.updatedAt;
    changes.device = merged.device;
    if (merged.hosts != local.hosts)
        changes.hosts = merged.hosts;
    if (merged.snippets != local.snippets)
        changes.snippets = merged.snippets;
    if (merged.bookmarks != local.bookmarks)
        changes.bookmarks = merged.bookmarks;
    if (merged.fontName != local.fontName)
        changes.fontName = merged.fontName;
    if (merged.fontSize != local.fontSize)
        changes.fontSize = merged.fontSize;
    if (merged.themeID != local.themeID)
        changes.themeID = merged.themeID;
    return changes;
}

// The POST /logout of a session that has already ended here; nothing waits for its outcome.
QCoro::Task<> sendLogout(QString token)
{
    // Nobody awaits this task, so a failure can only be logged. The token is a copy, because the
    // coroutine goes on after the caller's string is gone.
    try {
        AccountWebClient::Request request = AccountWebClient::request("POST", QStringLiteral("/logout"));
        request.bearer = token;
        co_await AccountWebClient::perform(std::move(request));
    } catch (...) {
        qCWarning(lcServices).noquote() << "account logout not sent:" << errorText(std::current_exception());
    }
}

// Signs the session out at the service and removes its secrets from the keyring. The keyring takes
// its calls in order, so the token is read before both items go, and a sign-in that follows stores
// its secrets after.
QCoro::Task<> forgetSession()
{
    // QCoro tasks start running when they are called, so all three keyring calls are made here, in
    // this order, before the first co_await gives control back to logout.
    QCoro::Task<std::optional<QString>> token = KeychainService::load(KeychainKey::accountToken);
    QCoro::Task<> tokenRemoved = KeychainService::remove(KeychainKey::accountToken);
    QCoro::Task<> keyRemoved = KeychainService::remove(KeychainKey::accountEncKey);
    // The removals are already under way, so a token that cannot be read costs only the logout
    // request, not the cleaning of the keyring.
    try {
        if (const std::optional<QString> stored = co_await std::move(token))
            sendLogout(*stored);
    } catch (...) {
        qCWarning(lcServices).noquote() << "account logout not sent:" << errorText(std::current_exception());
    }
    co_await std::move(tokenRemoved);
    co_await std::move(keyRemoved);
}

} // namespace

AccountSyncService::AccountSyncService(QObject *parent)
    : AccountSyncService(Timing{}, parent)
{}

AccountSyncService::AccountSyncService(Timing timing, QObject *parent)
    : QObject(parent)
    , m_timing(timing)
    , m_deviceName(DeviceName::current())
{
    // Each start of a running single-shot timer begins the wait anew, which is how a burst of
    // edits ends in one sync.
    m_debounce.setSingleShot(true);
    QObject::connect(&m_debounce, &QTimer::timeout, this, [this] { sync(); });
    QObject::connect(&m_periodic, &QTimer::timeout, this, [this] { sync(); });

    // The stored e-mail stands for a session of the last run: authenticate writes it after a full
    // success, and logout replaces it with an empty text.
    const QString email = QSettings().value(QString::fromLatin1(emailKey)).toString();
    if (!email.isEmpty())
        restoreSession(email);
}

QCoro::Task<> AccountSyncService::restoreSession(QString email)
{
    QPointer self(this);
    // Kept for the comparison after the keyring has answered: a sign-in sets another progress text
    // and a sign-out sets loggedOut, so an unequal state shows that one of them came in between.
    const State asking = State::busy(QStringLiteral("prüfe Anmeldung…"));
    setState(asking);
    bool signedIn = true;
    try {
        signedIn = (co_await KeychainService::load(KeychainKey::accountToken)).has_value();
    } catch (const KeychainError &) {
        // A keyring that cannot tell keeps the session: the syncs say what it lacks, and the
        // periodic one tries again.
    }
    // A sign-in or sign-out meanwhile has the last word.
    if (!self || m_state != asking)
        co_return;
    if (!signedIn) {
        setState(State::loggedOut());
        co_return;
    }
    setState(State::loggedIn(email));
    // Loaded before the first run, which needs it to tell a deletion from an addition. Without a
    // base, an entry deleted here but still in the blob would count as new there and come back.
    loadBase();
    // A start() that came while the state was still busy only set m_started; its sync and timer
    // begin now.
    if (m_started)
        start();
}

// Anything missing or malformed in the file leaves this device without a base, and the next run
// then merges as a first sync does.
void AccountSyncService::loadBase()
{
    const std::optional<QByteArray> bytes = m_baseFile.read();
    if (!bytes)
        return;
    const nlohmann::ordered_json root = JsonCoding::parse<nlohmann::ordered_json>(*bytes);
    if (!root.is_object())
        return;
    const auto rev = root.find("rev");
    const auto payload = root.find("payload");
    if (rev == root.end() || !rev->is_number_integer() || payload == root.end() || !payload->is_object())
        return;
    m_base = AccountSyncPayload::fromJson(*payload);
    // The revision counts only together with its payload, so a refused payload also sets it back
    // to 0.
    m_baseRev = m_base ? rev->get<qint64>() : 0;
}

// The new base is in force in memory at once, while the file follows later. The file holds the two
// members that loadBase looks for; the generation travels inside the payload.
void AccountSyncService::setBase(const AccountSyncPayload &payload, qint64 rev)
{
    m_base = payload;
    m_baseRev = rev;
    nlohmann::ordered_json root = nlohmann::ordered_json::object();
    root["rev"] = rev;
    root["payload"] = payload.toJson();
    m_baseFile.writeLater(QByteArray::fromStdString(root.dump()));
}

// A base from another account would make the merge delete things: a profile in the old base and on
// this device, but not in the new account's blob, would look as if it had been deleted there and
// would be removed here.
void AccountSyncService::clearBase()
{
    m_base.reset();
    m_baseRev = 0;
    // A write still waiting would bring the file back.
    m_baseFile = StoreFile(m_baseFile.path());
    QFile::remove(m_baseFile.path());
}

AccountSyncService::~AccountSyncService() = default;

qsizetype AccountSyncService::characterCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // The finder starts at position 0 and returns each later boundary, then -1 at the end. For
    // "ab" it gives 1, 2, -1, which counts 2; a letter with a separate combining accent counts 1,
    // and an empty text 0.
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// The text takes part in the comparison, so a new progress text while busy is announced too.
void AccountSyncService::setState(State state)
{
    if (m_state == state)
        return;
    m_state = std::move(state);
    emit stateChanged();
}

void AccountSyncService::setLastSync(std::optional<QDateTime> date)
{
    if (m_lastSync == date)
        return;
    m_lastSync = std::move(date);
    emit lastSyncChanged();
}

void AccountSyncService::setLastError(std::optional<QString> text)
{
    if (m_lastError == text)
        return;
    m_lastError = std::move(text);
    emit lastErrorChanged();
}

void AccountSyncService::markChanged()
{
    // The flag alone could not show an edit made during an upload, since it is already set then;
    // the count can.
    m_dirty = true;
    ++m_changeCount;
}

void AccountSyncService::start()
{
    // Remembered even when not signed in, so that restoreSession can catch up on the start.
    // Calling this again restarts the periodic timer and does not add a second one.
    m_started = true;
    if (m_state.kind != State::Kind::loggedIn)
        return;
    sync();
    m_periodic.start(m_timing.periodMs);
}

// Signs in step by step: salt, derived keys, token, keyring, then the new state and the first
// sync. The service gets the derived authKey in the request body, while encKey goes to the keyring
// for syncOnce to use.
QCoro::Task<> AccountSyncService::authenticate(QString email, QString password, bool registering)
{
    QPointer self(this);
    // Blanks and letter case are evened out before the address is used, so that the salt query,
    // the sign-in and the stored e-mail agree on one form.
    const QString address = TextBlanks::trim(email).toString().toLower();
    // Refused input returns before setState, so a session that is already running stays as it is.
    if (!address.contains(QLatin1Char('@')) || characterCount(password) < minimumPasswordLength) {
        setLastError(QStringLiteral("E-Mail prüfen; Passwort braucht mindestens 8 Zeichen."));
        co_return;
    }
    setState(State::busy(registering ? QStringLiteral("registriere…") : QStringLiteral("melde an…")));
    setLastError(std::nullopt);
    try {
        QString salt;
        if (registering) {
            // A new account gets a fresh salt, which goes to the service with the registration. A
            // login must fetch that same salt, because another one would derive other keys from
            // the same password.
            salt = AccountCrypto::randomSaltHex();
        } else {
            // "@", "+", "&" and "=" may stand in a query as they are.
            const QString query =
                QString::fromLatin1(QUrl::toPercentEncoding(address, QByteArrayLiteral("!$&'()*+,;=:@/?")));
            AccountWebClient::Request request = AccountWebClient::request("GET", QStringLiteral("/salt?email=") + query);
            const HttpClient::Answer answer = co_await AccountWebClient::perform(std::move(request));
            if (!self)
                co_return;
            const auto object = AccountWebClient::textObject(answer.body);
            if (!object.contains(QStringLiteral("kdfSalt")))
                throw AccountError::server(QStringLiteral("Konto unbekannt"));
            salt = object.value(QStringLiteral("kdfSalt"));
        }
        const AccountCrypto::DerivedKeys keys = co_await AccountCrypto::deriveKeysInBackground(password, salt);
        if (!self)
            co_return;
        nlohmann::json body = nlohmann::json::object();
        body["email"] = utf8(address);
        if (registering)
            body["kdfSalt"] = utf8(salt);
        body["authKey"] = utf8(keys.authKeyHex);
        AccountWebClient::Request request = AccountWebClient::request(
            "POST", registering ? QStringLiteral("/register") : QStringLiteral("/login"), jsonBody(body), true);
        const HttpClient::Answer answer = co_await AccountWebClient::perform(std::move(request));
        if (!self)
            co_return;
        const auto object = AccountWebClient::textObject(answer.body);
        if (!object.contains(QStringLiteral("token")))
            throw AccountError::server(QStringLiteral("kein Token erhalten"));
        // Both secrets are stored before the state becomes loggedIn, because each sync pass loads
        // the key from the keyring and ends without one. A save that fails lands in the handler
        // below and leaves the state loggedOut.
        co_await KeychainService::save(KeychainKey::accountToken, object.value(QStringLiteral("token")));
        co_await KeychainService::save(KeychainKey::accountEncKey, AccountCrypto::hexString(keys.encKey));
        if (!self)
            co_return;
    } catch (...) {
        if (!self)
            co_return;
        setState(State::loggedOut());
        setLastError(AccountWebClient::friendly(std::current_exception()));
        co_return;
    }
    QSettings().setValue(QString::fromLatin1(emailKey), address);
    // What another session agreed on is no base for this one.
    clearBase();
    setState(State::loggedIn(address));
    // Set before start, whose sync looks at m_dirty, so that the first run uploads even if the
    // merge finds no difference.
    markChanged();
    start();
}

QCoro::Task<> AccountSyncService::syncNow()
{
    markChanged();
    co_await sync();
}

void AccountSyncService::scheduleExport()
{
    if (m_state.kind != State::Kind::loggedIn || m_applyingRemote)
        return;
    markChanged();
    m_debounce.start(m_timing.debounceMs);
}

// A request that meets a running sync only sets the queue flag and ends at once, so awaiting this
// task does not mean that the request has been served.
QCoro::Task<> AccountSyncService::sync()
{
    if (m_syncRunning) {
        // The run in flight may have read the blob before the request came: one more follows it.
        m_syncQueued = true;
        co_return;
    }
    co_await syncLoop();
}

QCoro::Task<> AccountSyncService::syncLoop()
{
    QPointer self(this);
    // Set before the first suspension, so that a second request on the same thread finds it.
    m_syncRunning = true;
    do {
        // Cleared before the pass and not after it: a request that arrives during the pass sets it
        // again and gets its own run.
        m_syncQueued = false;
        // With maxConflictReruns at 3, the passes with reruns 0, 1 and 2 may ask for another one
        // and the pass with 3 may not, so one request takes at most four passes.
        for (int reruns = 0;; ++reruns) {
            const bool conflict = co_await syncOnce(reruns < maxConflictReruns);
            if (!self)
                co_return;
            if (!conflict)
                break;
        }
    } while (m_syncQueued);
    // Nothing suspends between the loop's last look at m_syncQueued and this line, so no request
    // can slip in between and be lost.
    m_syncRunning = false;
}

// True means only that the upload met a conflict and should be tried again. Success, failure and a
// missing session all give false; failures are told through m_lastError.
QCoro::Task<bool> AccountSyncService::syncOnce(bool mayRetryConflict)
{
    QPointer self(this);
    if (m_state.kind != State::Kind::loggedIn)
        co_return false;
    std::optional<QByteArray> key;
    try {
        const std::optional<QString> keyText = co_await KeychainService::load(KeychainKey::accountEncKey);
        key = keyText ? AccountCrypto::fromHex(*keyText) : std::nullopt;
    } catch (const KeychainError &error) {
        if (self)
            setLastError(error.description());
        co_return false;
    }
    if (!self || !key)
        co_return false;

    // These flags only choose the message at the end. It is shown after the upload has gone
    // through, because the texts speak of it as done.
    bool olderState = false;
    bool lostData = false;
    bool repeatedIdsState = false;
    try {
        AccountWebClient::Request request = AccountWebClient::request("GET", QStringLiteral("/blob"));
        request.maxAnswerBytes = AccountWebClient::maxBlobAnswerBytes;
        const HttpClient::Answer answer = co_await AccountWebClient::perform(std::move(request));
        if (!self)
            co_return false;
        if (const std::optional<AccountWebClient::Blob> blob = AccountWebClient::blob(answer.status, answer.body)) {
            // The upload below sends this revision as the one it builds on, which is how the
            // service can notice that another device came first.
            m_rev = blob->rev;
            // Decoding is strict: by default Qt skips characters outside the Base64 alphabet,
            // which would let a damaged text through to the next step.
            const auto decoded =
                QByteArray::fromBase64Encoding(blob->payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded || blob->payload.contains(QLatin1Char('\n')))
                throw AccountError::crypto(QStringLiteral("ungültiges Blob"));
            QString problem;
            bool repeatedIds = false;
            const std::optional<AccountSyncPayload> remote =
                AccountSyncPayload::decode(AccountCrypto::open(*key, *decoded), &problem, &repeatedIds);
            // Other unreadable content ends the run before the upload, so that a blob this device
            // cannot read is not overwritten.
            if (!remote && !repeatedIds)
                throw AccountError::crypto(QStringLiteral("ungültiges Blob: ") + problem);
            if (!remote) {
                // Two entries under one id, as earlier versions could upload: no device can read
                // such a state, so it is treated as an older one. Nothing here changes, and this
                // device's state goes up over it.
                repeatedIdsState = true;
                m_dirty = true;
                // The agreed state stands in for the unreadable one, so that carryForward can
                // still fill parts this device does not hold.
                m_lastRemote = m_base;
            } else {
                // A state no newer than the one this device last agreed on (a server restored from a
                // backup, under its old revision or a new one) deletes and reverts nothing: this
                // device's state goes up again over it.
                const qint64 baseGeneration = m_base ? m_base->generation : 0;
                // With an agreed generation of 5, a blob with 6 is merged, one with 5 is left
                // alone, and one with 3 is older and gets overwritten by an upload with 6. An
                // agreed generation of 0, or no base, turns the check off.
                const bool notNewer = baseGeneration > 0 && remote->generation <= baseGeneration;
                if (notNewer) {
                    if (remote->generation < baseGeneration) {
                        olderState = true;
                        m_dirty = true;
                    }
                    m_lastRemote = m_base;
                } else {
                    m_lastRemote = remote;
                }
                // News is a revision other than the one this device last agreed on, whatever the
                // devices' clocks say; it is merged with what changed here since then.
                if (!notNewer && (!m_base || blob->rev != m_baseRev)) {
                    // Built after the download, so that edits made while the request was in flight
                    // take part in the merge. From here to setBase nothing suspends, so no edit
                    // can fall between.
                    const std::optional<AccountSyncPayload> local =
                        buildPayload ? std::optional(buildPayload()) : std::nullopt;
                    const AccountSyncPayload merged =
                        local ? AccountSyncMerge::merge(m_base, *local, *remote) : *remote;
                    const AccountSyncPayload changes = local ? changedParts(*local, merged) : merged;
                    if (!AccountSyncMerge::sameContent(changes, AccountSyncPayload{})) {
                        // Changes made while applying can come back through scheduleExport, which
                        // ignores them as long as this is set. The callback runs outside code,
                        // hence the check for the object before the flag is cleared.
                        m_applyingRemote = true;
                        if (applyPayload)
                            applyPayload(changes);
                        if (!self)
                            co_return false;
                        m_applyingRemote = false;
                    }
                    QSettings().setValue(QString::fromLatin1(lastAppliedKey), remote->updatedAt);
                    // The base is the account's state, not the merged one. With base A, blob A, B
                    // and local A, C, this device now holds A, B, C against the base A, B, so C
                    // still counts as a local addition if the upload fails.
                    setBase(*remote, blob->rev);
                }
                // What this device holds beyond the account's state goes up, also a change left over
                // from an earlier run.
                if (buildPayload) {
                    // Read again, because applying may have changed the workspace. Parts this
                    // device lacks are filled first, or their absence would count as a difference
                    // and cause an upload.
                    AccountSyncPayload local = buildPayload();
                    local.carryForward(m_lastRemote);
                    if (!AccountSyncMerge::sameContent(local, *remote))
                        m_dirty = true;
                }
            }
        } else {
            // No blob: the account holds nothing yet, or it lost what this device had agreed on
            // with it (a server reset or restored from before). Either way there is no revision
            // to build on, and what was agreed goes up again.
            m_rev = 0;
            // The base is kept, so the generation goes on from it although the revision starts at
            // 0: after an agreed 5, the upload carries 6. A first sync has no base and gets no
            // message.
            if (m_base) {
                lostData = true;
                m_dirty = true;
            }
        }
    } catch (...) {
        if (self)
            setLastError(AccountWebClient::friendly(std::current_exception()));
        co_return false;
    }

    if (m_dirty && buildPayload) {
        try {
            AccountSyncPayload local = buildPayload();
            // Taken together with the payload, before the request suspends. If it is 7 here and an
            // edit makes it 8 before the answer, m_dirty stays set and the edit goes up with a
            // later run.
            const quint64 changesAtBuild = m_changeCount;
            local.carryForward(m_lastRemote);
            // Whole seconds, as the blob carries them, so that lastRemote equals what was sent.
            QDateTime now = QDateTime::currentDateTimeUtc();
            now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
            local.updatedAt = now;
            local.device = m_deviceName;
            // After a merge the base is the downloaded state, so the count goes one past the blob;
            // without a base it starts at 1.
            local.generation = (m_base ? m_base->generation : 0) + 1;
            const QByteArray box = AccountCrypto::seal(*key, local.encode());
            nlohmann::json body = nlohmann::json::object();
            body["rev"] = m_rev;
            body["payload"] = box.toBase64().toStdString();
            body["device"] = utf8(m_deviceName);
            AccountWebClient::Request request = AccountWebClient::request("PUT", QStringLiteral("/blob"), jsonBody(body));
            const HttpClient::Answer answer = co_await AccountWebClient::perform(std::move(request));
            if (!self)
                co_return false;
            const QHash<QString, qint64> result = AccountWebClient::integerObject(answer.body);
            // An answer without a revision is taken as one step on, so 41 becomes 42.
            m_rev = result.value(QStringLiteral("rev"), m_rev + 1);
            if (m_changeCount == changesAtBuild)
                m_dirty = false;
            m_lastRemote = local;
            // What was sent becomes the base, not what the workspace holds by now, so an edit made
            // during the request remains a difference for the next merge.
            setBase(local, m_rev);
            QSettings().setValue(QString::fromLatin1(lastAppliedKey), local.updatedAt);
        } catch (const AccountError &error) {
            if (!self)
                co_return false;
            // A conflict is known by the number in the message text, so the wording of server
            // errors has to keep the status in it.
            const bool conflict = error.kind() == AccountError::Kind::server && error.message().contains(QLatin1String("409"));
            // Base and m_dirty are still as they were, so the next pass reads the newer blob,
            // merges it and uploads again. When no retry is left, the conflict becomes the error
            // shown.
            if (conflict && mayRetryConflict)
                co_return true;
            setLastError(error.description());
            co_return false;
        } catch (...) {
            if (self)
                setLastError(AccountWebClient::friendly(std::current_exception()));
            co_return false;
        }
    }
    // Reached also when there was nothing to upload. The three flags are set in separate branches,
    // so at most one holds, and a run without them clears the error of an earlier one.
    setLastSync(QDateTime::currentDateTimeUtc());
    if (repeatedIdsState)
        setLastError(QString::fromUtf8(repeatedIdsText));
    else if (olderState)
        setLastError(QString::fromUtf8(olderStateText));
    else if (lostData)
        setLastError(QString::fromUtf8(lostDataText));
    else
        setLastError(std::nullopt);
    co_return false;
}

void AccountSyncService::logout()
{
    // Not awaited: signing out here does not depend on the service or the keyring answering.
    forgetSession();
    QSettings().setValue(QString::fromLatin1(emailKey), QString());
    setState(State::loggedOut());
    setLastSync(std::nullopt);
    // Otherwise carryForward could fill the next account's upload with parts of this one.
    m_lastRemote.reset();
    m_rev = 0;
    clearBase();
    m_periodic.stop();
}

#include "Platform/SecretStore.h"

// GLib uses "signals" as a field name; Qt defines it as a keyword.
#undef signals
#include <libsecret/secret.h>

namespace {

SecretStore *g_override = nullptr;

const SecretSchema *schema()
{
    // Items carry the same service/account pair the application has always used, so other tools
    // (secret-tool, Seahorse) find them under readable attributes.
    static const SecretSchema s = {
        "app.quorvane.GenericPassword",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

struct ErrorGuard {
    GError *error = nullptr;
    ~ErrorGuard()
    {
        if (error)
            g_error_free(error);
    }
};

bool isUnreachable(const GError *error)
{
    if (error->domain == G_DBUS_ERROR)
        return error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NO_SERVER ||
               error->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
               error->code == G_DBUS_ERROR_DISCONNECTED;
    if (error->domain == G_IO_ERROR)
        return error->code == G_IO_ERROR_NOT_FOUND || error->code == G_IO_ERROR_FAILED ||
               error->code == G_IO_ERROR_CONNECTION_REFUSED || error->code == G_IO_ERROR_INVALID_ARGUMENT;
    return false;
}

// D-Bus gave up waiting: a keyring that holds the call (waiting for its password, or hung) is no
// keyring that said no.
bool isTimeOut(const GError *error)
{
    if (error->domain == G_DBUS_ERROR)
        return error->code == G_DBUS_ERROR_NO_REPLY || error->code == G_DBUS_ERROR_TIMEOUT ||
               error->code == G_DBUS_ERROR_TIMED_OUT;
    return error->domain == G_IO_ERROR && error->code == G_IO_ERROR_TIMED_OUT;
}

} // namespace

SecretStore &SecretStore::shared()
{
    static LibsecretStore system;
    return g_override ? *g_override : system;
}

void SecretStore::setShared(SecretStore *store) { g_override = store; }

namespace {
thread_local SecretStore::Cancel *t_cancel = nullptr;
} // namespace

SecretStore::Cancel::Cancel()
    : m_handle(g_cancellable_new())
{}

SecretStore::Cancel::~Cancel()
{
    g_object_unref(static_cast<GCancellable *>(m_handle));
}

void SecretStore::Cancel::cancel()
{
    m_cancelled.store(true);
    g_cancellable_cancel(static_cast<GCancellable *>(m_handle));
}

SecretStore::Cancel::Scope::Scope(std::shared_ptr<Cancel> cancel)
    : m_cancel(std::move(cancel))
    , m_before(t_cancel)
{
    t_cancel = m_cancel.get();
}

SecretStore::Cancel::Scope::~Scope()
{
    t_cancel = m_before;
}

SecretStore::Cancel *SecretStore::Cancel::current()
{
    return t_cancel;
}

namespace {

GCancellable *currentCancellable()
{
    SecretStore::Cancel *cancel = SecretStore::Cancel::current();
    return cancel ? static_cast<GCancellable *>(cancel->handle()) : nullptr;
}

// The program's connection to the Secret Service, with its session for the secrets' transfer
// (libsecret's shared one, which it drops by itself when the bus goes), held for one call.
struct Service {
    SecretService *keyring;
    explicit Service(GError **error)
        : keyring(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, currentCancellable(), error))
    {}
    ~Service()
    {
        if (keyring)
            g_object_unref(keyring);
    }
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;
};

// After a failure the next call connects afresh: the keyring may have been replaced, and a new one
// knows nothing of the old one's session.
void forgetService()
{
    secret_service_disconnect();
}

struct Attributes {
    GHashTable *table;
    Attributes(const QByteArray &service, const QByteArray &account)
        : table(secret_attributes_build(schema(), "service", service.constData(), "account", account.constData(),
                                        nullptr))
    {}
    ~Attributes() { g_hash_table_unref(table); }
};

struct Outcome {
    bool ok = true;
    bool unreachable = false;
    bool timedOut = false;
    int status = 0;
    QString message;
};

Outcome outcomeOf(const GError *error)
{
    Outcome outcome;
    if (!error)
        return outcome;
    outcome.ok = false;
    // A call stopped from outside was stopped for taking too long.
    const bool cancelled = error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED;
    outcome.unreachable = !cancelled && isUnreachable(error);
    outcome.timedOut = cancelled || isTimeOut(error);
    outcome.status = error->code != 0 ? error->code : -1;
    outcome.message = QString::fromUtf8(error->message);
    forgetService();
    return outcome;
}

} // namespace

std::optional<QByteArray> LibsecretStore::read(const QString &service, const QString &account)
{
    return readChecked(service, account).data;
}

SecretStore::ReadResult LibsecretStore::readChecked(const QString &service, const QString &account)
{
    ErrorGuard guard;
    ReadResult result;
    SecretValue *value = nullptr;
    if (const Service keyring(&guard.error); keyring.keyring) {
        const Attributes attributes(service.toUtf8(), account.toUtf8());
        value =
            secret_service_lookup_sync(keyring.keyring, schema(), attributes.table, currentCancellable(), &guard.error);
    }
    const Outcome outcome = outcomeOf(guard.error);
    result.ok = outcome.ok;
    result.unreachable = outcome.unreachable;
    result.timedOut = outcome.timedOut;
    result.message = outcome.message;
    if (!value)
        return result;
    gsize length = 0;
    const gchar *bytes = secret_value_get(value, &length);
    result.data = QByteArray(bytes, qsizetype(length));
    secret_value_unref(value);
    return result;
}

SecretStore::WriteResult LibsecretStore::write(const QString &service, const QString &account,
                                               const QByteArray &data)
{
    const QByteArray label = QStringLiteral("Quorvane: %1 (%2)").arg(account, service).toUtf8();
    ErrorGuard guard;
    gboolean ok = FALSE;
    if (const Service keyring(&guard.error); keyring.keyring) {
        const Attributes attributes(service.toUtf8(), account.toUtf8());
        SecretValue *value = secret_value_new(data.constData(), data.size(), "application/octet-stream");
        // Storing with the same attributes replaces the existing item's secret.
        ok = secret_service_store_sync(keyring.keyring, schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                       label.constData(), value, currentCancellable(), &guard.error);
        secret_value_unref(value);
    }
    WriteResult result;
    if (ok)
        return result;
    const Outcome outcome = outcomeOf(guard.error);
    result.ok = false;
    result.status = guard.error ? outcome.status : -1;
    result.unreachable = outcome.unreachable;
    result.timedOut = outcome.timedOut;
    result.message = outcome.message;
    return result;
}

void LibsecretStore::remove(const QString &service, const QString &account)
{
    ErrorGuard guard;
    if (const Service keyring(&guard.error); keyring.keyring) {
        const Attributes attributes(service.toUtf8(), account.toUtf8());
        secret_service_clear_sync(keyring.keyring, schema(), attributes.table, currentCancellable(), &guard.error);
    }
    outcomeOf(guard.error);
}

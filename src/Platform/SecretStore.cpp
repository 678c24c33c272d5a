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

std::optional<QByteArray> LibsecretStore::read(const QString &service, const QString &account)
{
    return readChecked(service, account).data;
}

SecretStore::ReadResult LibsecretStore::readChecked(const QString &service, const QString &account)
{
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    ErrorGuard guard;
    SecretValue *value = secret_password_lookup_binary_sync(schema(), nullptr, &guard.error, "service", s.constData(),
                                                            "account", a.constData(), nullptr);
    ReadResult result;
    if (guard.error) {
        result.ok = false;
        result.unreachable = isUnreachable(guard.error);
        result.timedOut = isTimeOut(guard.error);
        result.message = QString::fromUtf8(guard.error->message);
    }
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
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    const QByteArray label = QStringLiteral("Quorvane: %1 (%2)").arg(account, service).toUtf8();
    SecretValue *value = secret_value_new(data.constData(), data.size(), "application/octet-stream");
    ErrorGuard guard;
    // Storing with the same attributes replaces the existing item's secret.
    const gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(),
                                                          value, nullptr, &guard.error, "service", s.constData(),
                                                          "account", a.constData(), nullptr);
    secret_value_unref(value);
    WriteResult result;
    if (ok)
        return result;
    result.ok = false;
    result.status = guard.error ? guard.error->code : -1;
    result.unreachable = guard.error ? isUnreachable(guard.error) : false;
    result.timedOut = guard.error ? isTimeOut(guard.error) : false;
    result.message = guard.error ? QString::fromUtf8(guard.error->message) : QString();
    if (result.status == 0)
        result.status = -1;
    return result;
}

void LibsecretStore::remove(const QString &service, const QString &account)
{
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    ErrorGuard guard;
    secret_password_clear_sync(schema(), nullptr, &guard.error, "service", s.constData(), "account", a.constData(),
                               nullptr);
}

#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// The desktop's notification server (org.freedesktop.Notifications on the session bus). A
// notification is posted under a request identifier of the caller's: posting again under the same
// identifier replaces the one still shown. Without a bus or a server nothing is shown and nothing fails.
class DesktopNotifications : public QObject {
    Q_OBJECT

public:
    static constexpr auto serviceName = "org.freedesktop.Notifications";
    static constexpr auto objectPath = "/org/freedesktop/Notifications";
    // The action a server reports when the notification itself was clicked.
    static constexpr auto defaultAction = "default";

    struct Action {
        QString key;
        QString label;
    };

    explicit DesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~DesktopNotifications() override;

    // Shows (or replaces) the notification of `requestID`. The body is plain text: it is escaped
    // for servers that read markup in bodies. Returns false when no server took it.
    bool post(const QString &requestID, const QString &title, const QString &body, const QList<Action> &actions,
              const QVariantMap &hints = {});
    // Takes the request's notification off the screen; nothing when none is shown.
    void withdraw(const QString &requestID);

signals:
    // The user chose an action (`defaultAction` for a click on the notification itself).
    void actionInvoked(const QString &requestID, const QString &actionKey);

private slots:
    void onActionInvoked(uint id, const QString &actionKey);
    void onClosed(uint id, uint reason);

private:
    std::optional<QString> requestFor(uint id) const;
    bool serverReadsMarkup();

    QDBusConnection m_bus;
    QHash<QString, uint> m_ids; // request id -> the server's id of the notification shown
    std::optional<bool> m_markup;
};

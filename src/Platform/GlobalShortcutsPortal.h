#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>

class QDBusMessage;

// Global shortcuts on a Wayland desktop, through the desktop portal's GlobalShortcuts interface:
// the program names its shortcuts with a description and a wished-for trigger, the desktop binds
// them (asking the user as it sees fit, choosing the real keys), and tells when one is pressed
// (Activated) and let go (Deactivated), whichever program has the focus.
class GlobalShortcutsPortal : public QObject {
    Q_OBJECT
public:
    struct Shortcut {
        QString id;
        QString description;
        // In the portal's notation, e.g. "CTRL+ALT+LOGO"; the desktop may choose another one.
        QString preferredTrigger;
        // What the desktop says the trigger is, once bound ("Strg+Alt+D"); may be empty.
        QString triggerDescription;
        bool operator==(const Shortcut &) const = default;
    };

    explicit GlobalShortcutsPortal(const QDBusConnection &bus, QObject *parent = nullptr);
    // Ends the portal session, which unbinds the shortcuts.
    ~GlobalShortcutsPortal() override;

    // Opens a session and binds the shortcuts; reports `bound` or `failed` once. Call once.
    void bind(const QList<Shortcut> &shortcuts);

    bool isBound() const { return m_bound; }
    // Why the shortcuts are not bound, in German; empty while binding and once bound.
    const QString &errorText() const { return m_errorText; }
    // The shortcuts as the desktop bound them (its trigger descriptions filled in).
    const QList<Shortcut> &shortcuts() const { return m_shortcuts; }

    static constexpr const char *interfaceName = "org.freedesktop.portal.GlobalShortcuts";

signals:
    void bound();
    // The session could not be had or ended: `errorText` says why.
    void failed();
    void activated(const QString &id);
    void deactivated(const QString &id);
    // The user changed the triggers in the desktop's settings.
    void shortcutsChanged();

private slots:
    void onActivated(const QDBusMessage &message);
    void onDeactivated(const QDBusMessage &message);
    void onShortcutsChanged(const QDBusMessage &message);
    void onSessionClosed(const QDBusMessage &message);

private:
    void createSession();
    void bindShortcuts();
    void fail(const QString &text, bool closeSession = true);
    // The desktop's trigger descriptions from a list of shortcuts it sent.
    void takeTriggers(const QVariant &shortcuts);
    bool isOurSession(const QDBusMessage &message) const;
    void subscribe(bool on);

    QDBusConnection m_bus;
    QList<Shortcut> m_shortcuts;
    QString m_session;
    QString m_errorText;
    bool m_bound = false;
    bool m_started = false;
};

#pragma once

#include <QDBusVirtualObject>
#include <QHash>
#include <QPointer>
#include <QString>

// Stands in front of Qt's AT-SPI bridge on the accessibility bus. Qt 6.4 reads the arguments of
// every call without checking how many there are: "org.freedesktop.DBus.Properties.GetAll" (one
// argument, as screen readers and test tools send it) or any method called with too few
// arguments made the program crash. Calls whose arguments do not match what the bridge declares are
// answered with an error; GetAll, which the bridge lacks, is answered with the values of the
// bridge's own Get; everything else goes to the bridge unchanged.
class AccessibilityBusGuard : public QDBusVirtualObject {
    Q_OBJECT

public:
    // From the start of the run on: whenever the bridge comes up, the guard takes its place.
    static void install();

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

private:
    explicit AccessibilityBusGuard(QDBusVirtualObject *bridge, QObject *parent);
    // Takes over the bridge's subtree of the accessibility bus once the bridge has registered it.
    static void takeOverBridge();

    struct Interface {
        QHash<QString, QString> methodSignatures; // member → the signature of its input arguments
        QStringList readableProperties;
    };
    // The interfaces the bridge declares for the object at `path`.
    QHash<QString, Interface> interfacesAt(const QString &path) const;
    void answerGetAll(const QDBusMessage &message, const QDBusConnection &connection);

    QPointer<QDBusVirtualObject> m_bridge;
    // The bridge declares each interface the same way for every object: parsed once.
    mutable QHash<QString, Interface> m_known;
};

// Runs under a real X server (app-accessibility.sh): the real program with its accessibility bridge
// on, on a session bus of its own, and libatspi (what screen readers use) as the client; raw calls
// over the accessibility bus for what a client library never sends.
#include <atspi/atspi.h>

#include "fixtures/SessionBus.h"
#include "fixtures/Spin.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QFile>
#include <QProcess>
#include <QSet>

#include <gtest/gtest.h>

#include <functional>

namespace {

constexpr auto rootPath = "/org/a11y/atspi/accessible/root";
constexpr auto accessibleInterface = "org.a11y.atspi.Accessible";
constexpr auto propertiesInterface = "org.freedesktop.DBus.Properties";

QString adopt(gchar *text)
{
    const QString result = QString::fromUtf8(text);
    g_free(text);
    return result;
}

struct Node {
    QString role;
    QString name;
    AtspiAccessible *accessible; // owned by the test's tree
    bool window;                 // a top-level window of the program
};

// One program for the whole suite: libatspi connects to one accessibility bus per process.
class AccessibilityClientTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            s_skip = QStringLiteral("needs an X server: run through app-accessibility.sh");
            return;
        }
        if (!QFile::exists(QStringLiteral("/usr/libexec/at-spi-bus-launcher"))) {
            s_skip = QStringLiteral("at-spi2-core is not installed");
            return;
        }
        s_bus = new SessionBus;
        if (s_skip = SessionBus::unavailableReason(); !s_skip.isEmpty())
            return;
        if (QString error; !s_bus->start(&error)) {
            s_failure = error;
            return;
        }

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), s_bus->address());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        environment.insert(QStringLiteral("TSAN_OPTIONS"),
                           QStringLiteral("suppressions=" QUORVANE_SOURCE_DIR "/tests/tsan.supp"));
        s_app = new QProcess;
        s_app->setProcessEnvironment(environment);
        s_app->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        s_app->start(QStringLiteral(QV_APP_BINARY));
        if (!s_app->waitForStarted(10000)) {
            s_failure = QStringLiteral("the program did not start");
            return;
        }

        // The client finds the accessibility bus through the session bus, as a screen reader does.
        if (atspi_init() != 0) {
            s_failure = QStringLiteral("libatspi did not start");
            return;
        }
        if (!Spin::until(
                [] {
                    s_root = findApplication();
                    return s_root != nullptr;
                },
                30000)) {
            s_failure = QStringLiteral("the program never appeared on the accessibility bus");
            return;
        }
        // Windows come and go while the tests act: ask the program each time instead of a cache.
        atspi_accessible_set_cache_mask(s_root, ATSPI_CACHE_NONE);
    }

    static void TearDownTestSuite()
    {
        if (s_root)
            g_object_unref(s_root);
        if (s_app && s_app->state() != QProcess::NotRunning) {
            s_app->terminate();
            if (!s_app->waitForFinished(10000))
                s_app->kill();
        }
        delete s_app;
        delete s_bus;
    }

    void SetUp() override
    {
        if (!s_skip.isEmpty())
            GTEST_SKIP() << s_skip.toStdString();
        ASSERT_TRUE(s_failure.isEmpty()) << s_failure.toStdString();
        ASSERT_EQ(s_app->state(), QProcess::Running);
        m_root = s_root;
    }

    void TearDown() override
    {
        if (!m_connection.isEmpty())
            QDBusConnection::disconnectFromBus(m_connection);
    }

    // The application object named "Quorvane" among the desktop's, or null.
    static AtspiAccessible *findApplication()
    {
        AtspiAccessible *desktop = atspi_get_desktop(0);
        AtspiAccessible *found = nullptr;
        const gint count = atspi_accessible_get_child_count(desktop, nullptr);
        for (gint i = 0; i < count && !found; ++i) {
            AtspiAccessible *app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
            if (!app)
                continue;
            if (adopt(atspi_accessible_get_name(app, nullptr)) == QLatin1String("Quorvane"))
                found = app;
            else
                g_object_unref(app);
        }
        g_object_unref(desktop);
        return found;
    }

    // Every node that is showing, depth first; references are dropped with the test.
    QList<Node> showingTree()
    {
        QList<Node> nodes;
        const std::function<void(AtspiAccessible *, bool)> visit = [&](AtspiAccessible *accessible, bool window) {
            AtspiStateSet *states = atspi_accessible_get_state_set(accessible);
            const bool showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
            g_object_unref(states);
            if (!showing)
                return;
            nodes.append({adopt(atspi_accessible_get_role_name(accessible, nullptr)),
                          adopt(atspi_accessible_get_name(accessible, nullptr)), accessible, window});
            const gint count = atspi_accessible_get_child_count(accessible, nullptr);
            for (gint i = 0; i < count; ++i) {
                if (AtspiAccessible *child = atspi_accessible_get_child_at_index(accessible, i, nullptr)) {
                    m_held.append(child);
                    visit(child, false);
                }
            }
        };
        const gint windows = atspi_accessible_get_child_count(m_root, nullptr);
        for (gint i = 0; i < windows; ++i) {
            if (AtspiAccessible *window = atspi_accessible_get_child_at_index(m_root, i, nullptr)) {
                m_held.append(window);
                visit(window, true);
            }
        }
        return nodes;
    }

    // The program's own name on the accessibility bus, and a connection of ours to that bus.
    QDBusConnection accessibilityBus()
    {
        const QDBusMessage address = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
        m_connection = QStringLiteral("accessibility-client");
        return QDBusConnection::connectToBus(address.arguments().value(0).toString(), m_connection);
    }

    QString programOnBus() const { return QString::fromUtf8(m_root->parent.app->bus_name); }

    QDBusMessage call(const QDBusConnection &bus, const QString &interface, const QString &member,
                      const QVariantList &arguments)
    {
        QDBusMessage message =
            QDBusMessage::createMethodCall(programOnBus(), QLatin1String(rootPath), interface, member);
        message.setArguments(arguments);
        return bus.call(message, QDBus::Block, 10000);
    }

    static inline SessionBus *s_bus = nullptr;
    static inline QProcess *s_app = nullptr;
    static inline AtspiAccessible *s_root = nullptr;
    static inline QString s_skip;
    static inline QString s_failure;
    AtspiAccessible *m_root = nullptr;
    QString m_connection;

private:
    struct Held {
        QList<AtspiAccessible *> list;
        void append(AtspiAccessible *accessible) { list.append(accessible); }
        ~Held()
        {
            for (AtspiAccessible *accessible : list)
                g_object_unref(accessible);
        }
    } m_held;
};

// Asking the application object for all its properties at once, as screen readers and test tools
// do, is answered with what each property answers alone; calls with missing or wrong arguments
// get an error, and the program keeps running.
TEST_F(AccessibilityClientTest, AllPropertiesAtOnceAndBadCallsLeaveTheProgramRunning)
{
    QDBusConnection bus = accessibilityBus();
    ASSERT_TRUE(bus.isConnected());
    const QString accessible = QLatin1String(accessibleInterface);
    const QString properties = QLatin1String(propertiesInterface);

    const QDBusMessage all = call(bus, properties, QStringLiteral("GetAll"), {accessible});
    ASSERT_EQ(all.type(), QDBusMessage::ReplyMessage) << all.errorMessage().toStdString();
    const QVariantMap values = qdbus_cast<QVariantMap>(all.arguments().value(0));
    EXPECT_EQ(values.value(QStringLiteral("Name")).toString(), QStringLiteral("Quorvane"));
    EXPECT_EQ(values.value(QStringLiteral("ChildCount")).toInt(), atspi_accessible_get_child_count(m_root, nullptr));
    EXPECT_TRUE(values.contains(QStringLiteral("Parent")));
    EXPECT_TRUE(values.contains(QStringLiteral("Description")));
    const QDBusMessage one = call(bus, properties, QStringLiteral("Get"), {accessible, QStringLiteral("Name")});
    EXPECT_EQ(one.arguments().value(0).value<QDBusVariant>().variant().toString(), QStringLiteral("Quorvane"));

    const QDBusMessage application =
        call(bus, properties, QStringLiteral("GetAll"), {QStringLiteral("org.a11y.atspi.Application")});
    ASSERT_EQ(application.type(), QDBusMessage::ReplyMessage) << application.errorMessage().toStdString();
    EXPECT_EQ(qdbus_cast<QVariantMap>(application.arguments().value(0)).value(QStringLiteral("ToolkitName")),
              QStringLiteral("Qt"));

    struct Bad {
        QString interface;
        QString member;
        QVariantList arguments;
        QString error;
    };
    const QString invalid = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
    for (const Bad &bad : {
             Bad{properties, QStringLiteral("GetAll"), {}, invalid},
             Bad{properties, QStringLiteral("Get"), {accessible}, invalid},
             Bad{properties, QStringLiteral("Set"), {accessible, QStringLiteral("Name")}, invalid},
             Bad{accessible, QStringLiteral("GetChildAtIndex"), {}, invalid},
             Bad{accessible, QStringLiteral("GetChildAtIndex"), {QStringLiteral("0")}, invalid},
             Bad{properties,
                 QStringLiteral("GetAll"),
                 {QStringLiteral("org.a11y.atspi.Nothing")},
                 QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface")},
         }) {
        const QDBusMessage reply = call(bus, bad.interface, bad.member, bad.arguments);
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage) << bad.member.toStdString();
        EXPECT_EQ(reply.errorName(), bad.error) << bad.member.toStdString();
    }

    // Well-formed calls still reach the bridge.
    const QDBusMessage child = call(bus, accessible, QStringLiteral("GetChildAtIndex"), {0});
    EXPECT_EQ(child.type(), QDBusMessage::ReplyMessage) << child.errorMessage().toStdString();
    EXPECT_EQ(s_app->state(), QProcess::Running);
}

// The windows and their controls are found by their German names, and a button pressed through
// the client opens what it opens with the mouse.
TEST_F(AccessibilityClientTest, WindowsAndControlsByTheirGermanNames)
{
    // The windows and the controls a screen reader stops at: each needs a name to be read out.
    static const QSet<QString> controls = {
        QStringLiteral("push button"),  QStringLiteral("toggle button"), QStringLiteral("check box"),
        QStringLiteral("radio button"), QStringLiteral("combo box"),     QStringLiteral("text"),
        QStringLiteral("spin button"),  QStringLiteral("slider"),        QStringLiteral("page tab"),
    };
    const auto namesOf = [](const QList<Node> &tree, const QString &role) {
        QStringList names;
        for (const Node &node : tree) {
            if (node.role == role)
                names.append(node.name);
        }
        return names;
    };
    const auto unnamed = [&](const QList<Node> &tree) {
        QStringList list;
        for (const Node &node : tree) {
            if ((node.window || controls.contains(node.role)) && node.name.trimmed().isEmpty())
                list.append(node.role);
        }
        return list;
    };

    QList<Node> tree;
    // The main window with the first steps and the welcome tips come up at the first start.
    ASSERT_TRUE(Spin::until(
        [&] {
            tree = showingTree();
            return namesOf(tree, QStringLiteral("push button")).contains(QStringLiteral("Los geht's"));
        },
        20000));
    const QStringList buttons = namesOf(tree, QStringLiteral("push button"));
    for (const char *name : {"Erstes Profil anlegen", "Neu", "Einstellungen", "Los geht's"})
        EXPECT_TRUE(buttons.contains(QString::fromUtf8(name))) << name << " in " << buttons.join(u'|').toStdString();
    EXPECT_TRUE(namesOf(tree, QStringLiteral("frame")).contains(QStringLiteral("QUORVANE")));
    EXPECT_TRUE(unnamed(tree).isEmpty()) << unnamed(tree).join(u'|').toStdString();

    // "Erstes Profil anlegen" through the client's action opens the profile editor.
    AtspiAccessible *first = nullptr;
    for (const Node &node : std::as_const(tree)) {
        if (node.role == QLatin1String("push button") && node.name == QLatin1String("Erstes Profil anlegen"))
            first = node.accessible;
    }
    ASSERT_TRUE(first);
    AtspiAction *action = atspi_accessible_get_action_iface(first);
    ASSERT_TRUE(action);
    EXPECT_TRUE(atspi_action_do_action(action, 0, nullptr));
    g_object_unref(action);
    ASSERT_TRUE(Spin::until(
        [&] {
            tree = showingTree();
            return namesOf(tree, QStringLiteral("push button")).contains(QStringLiteral("Speichern"));
        },
        20000));
    const QStringList fields = namesOf(tree, QStringLiteral("text"));
    for (const char *name : {"Name", "Host", "Benutzer"})
        EXPECT_TRUE(fields.contains(QString::fromUtf8(name))) << name << " in " << fields.join(u'|').toStdString();
    EXPECT_TRUE(unnamed(tree).isEmpty()) << unnamed(tree).join(u'|').toStdString();
    EXPECT_EQ(s_app->state(), QProcess::Running);
}

// A settings tab chosen through the client's action shows its page, as a click does, and reads as
// the selected tab.
TEST_F(AccessibilityClientTest, SettingsTabChosenThroughTheClientShowsItsPage)
{
    const auto find = [&](const QString &role, const QString &name) -> AtspiAccessible * {
        for (const Node &node : showingTree()) {
            if (node.role == role && node.name == name)
                return node.accessible;
        }
        return nullptr;
    };
    const auto act = [](AtspiAccessible *accessible) {
        AtspiAction *action = atspi_accessible_get_action_iface(accessible);
        if (!action)
            return false;
        const bool done = atspi_action_do_action(action, 0, nullptr);
        g_object_unref(action);
        return bool(done);
    };
    const auto selected = [](AtspiAccessible *accessible) {
        AtspiStateSet *states = atspi_accessible_get_state_set(accessible);
        const bool result = atspi_state_set_contains(states, ATSPI_STATE_SELECTED);
        g_object_unref(states);
        return result;
    };

    // A profile editor left open by another test goes first.
    if (AtspiAccessible *cancel = find(QStringLiteral("push button"), QStringLiteral("Abbrechen")))
        act(cancel);
    AtspiAccessible *settings = nullptr;
    ASSERT_TRUE(Spin::until(
        [&] { return (settings = find(QStringLiteral("push button"), QStringLiteral("Einstellungen"))); }, 20000));
    ASSERT_TRUE(act(settings));
    AtspiAccessible *account = nullptr;
    ASSERT_TRUE(
        Spin::until([&] { return (account = find(QStringLiteral("page tab"), QStringLiteral("Konto"))); }, 20000));
    // The tabs that read as selected: exactly one, at first the one the settings open on.
    const auto selectedTabs = [&] {
        QStringList names;
        for (const Node &node : showingTree()) {
            if (node.role == QLatin1String("page tab") && selected(node.accessible))
                names.append(node.name);
        }
        return names;
    };
    EXPECT_EQ(selectedTabs().size(), 1) << selectedTabs().join(u'|').toStdString();
    EXPECT_FALSE(selectedTabs().contains(QStringLiteral("Konto")));
    EXPECT_FALSE(find(QStringLiteral("push button"), QStringLiteral("Konto erstellen")));

    ASSERT_TRUE(act(account));
    EXPECT_TRUE(Spin::until(
        [&] { return find(QStringLiteral("push button"), QStringLiteral("Konto erstellen")) != nullptr; }, 10000));
    EXPECT_EQ(selectedTabs(), QStringList({"Konto"}));
    EXPECT_EQ(s_app->state(), QProcess::Running);
}

} // namespace

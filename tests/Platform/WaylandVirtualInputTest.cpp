#include "Platform/AccessibilityPermission.h"
#include "Platform/TextKeysyms.h"
#include "Platform/WaylandDesktopPaste.h"
#include "Platform/WaylandVirtualInput.h"

#include "fixtures/Spin.h"

#include <QDBusConnection>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>

TEST(TextKeysymsTest, EveryCharacterHasItsOwnSymbol)
{
    const struct {
        const char16_t *text;
        std::vector<std::uint32_t> keysyms;
    } table[] = {
        {u"aZ ", {XKB_KEY_a, XKB_KEY_Z, XKB_KEY_space}},
        {u"äß€", {XKB_KEY_adiaeresis, XKB_KEY_ssharp, XKB_KEY_EuroSign}},
        // Line breaks of every kind are one Return each; a tab is Tab; other controls have no key.
        {u"a\nb\r\nc\rd", {XKB_KEY_a, XKB_KEY_Return, XKB_KEY_b, XKB_KEY_Return, XKB_KEY_c, XKB_KEY_Return, XKB_KEY_d}},
        {u"\t\x01\x7f", {XKB_KEY_Tab}},
        // Beyond the first plane (a surrogate pair in the string) and without a named symbol.
        {u"😀ř", {0x100'0000 + 0x1F600, XKB_KEY_rcaron}},
    };
    for (const auto &row : table)
        EXPECT_EQ(TextKeysyms::of(QString::fromUtf16(row.text)), row.keysyms) << QString::fromUtf16(row.text).toStdString();
}

TEST(WaylandVirtualInputTest, TheOwnKeymapCompilesAndEachKeyCarriesItsSymbol)
{
    std::vector<std::uint32_t> keysyms = TextKeysyms::of(QStringLiteral("ä€ß\n😀"));
    // A full keymap: the last key still carries its symbol.
    for (std::uint32_t c = 0x4E00; keysyms.size() < WaylandVirtualInput::keysPerKeymap; ++c)
        keysyms.push_back(0x100'0000 + c);
    const std::string text = WaylandVirtualInput::keymapText(keysyms);

    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES),
                                                                       &xkb_context_unref);
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_keymap_new_from_string(context.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS),
        &xkb_keymap_unref);
    ASSERT_TRUE(keymap) << text;
    std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(xkb_state_new(keymap.get()), &xkb_state_unref);
    for (std::size_t i = 0; i < keysyms.size(); ++i)
        EXPECT_EQ(xkb_state_key_get_one_sym(state.get(), xkb_keycode_t(9 + i)), keysyms[i]) << i;
}

namespace {

// Runs inside the headless Wayland desktop (fixtures/wayland-desktop.sh), which hands over its
// compositor's socket and its session bus; the key logger of the fixtures fills its screen and has
// the keyboard focus.
class WaylandDesktopTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_socket = qEnvironmentVariable("QV_WAYLAND_SOCKET");
        if (m_socket.isEmpty())
            GTEST_SKIP() << "runs inside the headless Wayland desktop (ctest -R wayland_input)";
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), m_socket);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QFileInfo(m_socket).absolutePath());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        m_logger.setProcessEnvironment(environment);
        m_logger.setProcessChannelMode(QProcess::ForwardedChannels);
        m_logger.start(QStringLiteral(QV_KEY_LOGGER), {logPath()});
        ASSERT_TRUE(m_logger.waitForStarted(5000));
        ASSERT_TRUE(Spin::until([&] { return logLines().contains(QStringLiteral("focus in")); }));
    }

    void TearDown() override
    {
        if (m_logger.state() != QProcess::NotRunning) {
            m_logger.terminate();
            m_logger.waitForFinished(3000);
        }
    }

    QString logPath() const { return m_dir.filePath(QStringLiteral("keys.log")); }

    QStringList logLines() const
    {
        QFile file(logPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    QString m_socket;
    QTemporaryDir m_dir;
    QProcess m_logger;
};

} // namespace

TEST_F(WaylandDesktopTest, DictatedTextArrivesThroughTheVirtualKeyboardWhereNoPortalTypes)
{
    // The session's real portal, which offers no RemoteDesktop on this desktop.
    QDBusConnection bus = QDBusConnection::connectToBus(qEnvironmentVariable("QV_WAYLAND_BUS"),
                                                        QStringLiteral("wayland-desktop-test"));
    ASSERT_TRUE(bus.isConnected());
    {
        WaylandDesktopPaste desktop(bus, m_socket);
        EXPECT_TRUE(desktop.isTrusted(true));
        EXPECT_TRUE(AccessibilityPermission::explanation().isEmpty());
        const std::optional<PasteTarget> target = desktop.activeWindow();
        ASSERT_TRUE(target.has_value());
        ASSERT_TRUE(desktop.paste(*target, QStringLiteral("Grüße aus Köln, ß kostet 5 €.\nZweite Zeile")))
            << desktop.failureText().toStdString();
        const QString typed = QStringLiteral("text Grüße aus Köln, ß kostet 5 €.\\nZweite Zeile");
        EXPECT_TRUE(Spin::until([&] { return logLines().contains(typed); })) << logLines().join(u'\n').toStdString();

        // More distinct characters than one keymap carries: typed in parts, none lost between them.
        QString many = QStringLiteral(" ");
        for (char16_t c = 0x4E00; c < 0x4E00 + WaylandVirtualInput::keysPerKeymap + 40; ++c)
            many.append(QChar(c));
        ASSERT_TRUE(desktop.paste(*target, many));
        EXPECT_TRUE(Spin::until([&] { return logLines().contains(typed + many); }))
            << logLines().value(logLines().size() - 1).toStdString();
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("wayland-desktop-test"));
}

TEST_F(WaylandDesktopTest, APointerClickLandsWhereItWasSent)
{
    WaylandVirtualInput input(m_socket);
    ASSERT_TRUE(input.offersPointer());
    EXPECT_EQ(input.outputSize(), QSize(1280, 800));
    const auto click = [&](QPoint place) {
        return input.moveTo(std::uint32_t(place.x()), std::uint32_t(place.y())) && input.button(BTN_LEFT, true) &&
               input.button(BTN_LEFT, false);
    };
    const auto landed = [&](QPoint place, int timeoutMs) {
        const QString press = QStringLiteral("press 1 %1 %2").arg(place.x()).arg(place.y());
        return Spin::until([&] { return logLines().contains(press); }, timeoutMs);
    };
    // This desktop has no pointer but ours: the client takes the seat's new pointer up at its own
    // pace, so the first clicks may find it without one.
    bool ready = false;
    for (int attempt = 0; attempt < 10 && !ready; ++attempt) {
        ASSERT_TRUE(click(QPoint(10, 10)));
        ready = landed(QPoint(10, 10), 500);
    }
    ASSERT_TRUE(ready) << logLines().join(u'\n').toStdString();
    for (const QPoint place : {QPoint(400, 300), QPoint(1279, 799), QPoint(0, 0)}) {
        ASSERT_TRUE(click(place));
        EXPECT_TRUE(landed(place, 10000)) << place.x() << "," << place.y() << "\n"
                                          << logLines().join(u'\n').toStdString();
    }
    EXPECT_TRUE(input.axisDiscrete(0, 2));
}

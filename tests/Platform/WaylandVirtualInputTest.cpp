#include "Platform/WaylandVirtualInput.h"
#include "Platform/AccessibilityPermission.h"
#include "Platform/TextKeysyms.h"
#include "Platform/WaylandClipboard.h"
#include "Platform/WaylandDesktopPaste.h"

#include "fixtures/FixedDesktop.h"
#include "fixtures/Spin.h"
#include "fixtures/XkbCompile.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPoint>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include "fixtures/LoggedXterm.h"

TEST(TextKeysymsTest, EveryCharacterHasItsOwnSymbol)
{
    constexpr auto space = TextKeysyms::LineBreaks::space;
    constexpr auto returnKey = TextKeysyms::LineBreaks::returnKey;
    constexpr auto shifted = TextKeysyms::LineBreaks::shiftReturn;
    constexpr std::uint32_t shiftReturn = TextKeysyms::shiftReturn;
    // Each symbol's end in the text tells what is left when typing stops after it.
    const struct {
        const char16_t *text;
        TextKeysyms::LineBreaks lineBreaks;
        std::vector<std::uint32_t> keysyms;
        std::vector<qsizetype> ends;
    } table[] = {
        {u"aZ ", space, {XKB_KEY_a, XKB_KEY_Z, XKB_KEY_space}, {1, 2, 3}},
        {u"äß€", space, {XKB_KEY_adiaeresis, XKB_KEY_ssharp, XKB_KEY_EuroSign}, {1, 2, 3}},
        // Line breaks of every kind are one key each, the one asked for: never a bare Return into
        // what may be a terminal. A tab is Tab; other controls have no key.
        {u"a\nb\r\nc\rd",
         space,
         {XKB_KEY_a, XKB_KEY_space, XKB_KEY_b, XKB_KEY_space, XKB_KEY_c, XKB_KEY_space, XKB_KEY_d},
         {1, 2, 3, 5, 6, 7, 8}},
        {u"a\nb\r\nc\rd",
         shifted,
         {XKB_KEY_a, shiftReturn, XKB_KEY_b, shiftReturn, XKB_KEY_c, shiftReturn, XKB_KEY_d},
         {1, 2, 3, 5, 6, 7, 8}},
        {u"a\r\n\n", returnKey, {XKB_KEY_a, XKB_KEY_Return, XKB_KEY_Return}, {1, 3, 4}},
        {u"\t\x01\x7f", space, {XKB_KEY_Tab}, {1}},
        // Beyond the first plane (a surrogate pair in the string) and without a named symbol.
        {u"😀ř", space, {0x100'0000 + 0x1F600, XKB_KEY_rcaron}, {2, 3}},
    };
    for (const auto &row : table) {
        const QString text = QString::fromUtf16(row.text);
        std::vector<qsizetype> ends;
        EXPECT_EQ(TextKeysyms::of(text, row.lineBreaks, &ends), row.keysyms) << text.toStdString();
        EXPECT_EQ(ends, row.ends) << text.toStdString();
    }
}

namespace {

using XkbContext = std::unique_ptr<xkb_context, decltype(&xkb_context_unref)>;
using XkbKeymap = std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)>;
using XkbState = std::unique_ptr<xkb_state, decltype(&xkb_state_unref)>;

} // namespace

// Our own keymap, where the user's is not known, compiles in libxkbcommon (the compositor, Wayland
// clients) and in xkbcomp; each key carries its symbol, and the Shift key sets Shift.
TEST(WaylandVirtualInputTest, TheOwnKeymapCompilesForWaylandAndXWaylandAndEachKeyCarriesItsSymbol)
{
    std::vector<std::uint32_t> keysyms = TextKeysyms::of(QStringLiteral("ä€ß\n😀"), TextKeysyms::LineBreaks::returnKey);
    // A full keymap: the last key still carries its symbol.
    for (std::uint32_t c = 0x4E00; keysyms.size() < WaylandVirtualInput::keysPerKeymap; ++c)
        keysyms.push_back(0x100'0000 + c);
    const std::string text = WaylandVirtualInput::keymapText(keysyms);

    XkbContext context(xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES), &xkb_context_unref);
    // Whole sections: the key types and the compatibility map of a real keyboard.
    for (const char *part : {"type \"TWO_LEVEL\"", "type \"ALPHABETIC\"", "type \"KEYPAD\"", "interpret ",
                             "modifier_map Shift", "xkb_keycodes \"quorvane\""})
        EXPECT_NE(text.find(part), std::string::npos) << part;
    XkbKeymap keymap(
        xkb_keymap_new_from_string(context.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS),
        &xkb_keymap_unref);
    ASSERT_TRUE(keymap) << text;
    XkbState state(xkb_state_new(keymap.get()), &xkb_state_unref);
    for (std::size_t i = 0; i < keysyms.size(); ++i)
        EXPECT_EQ(xkb_state_key_get_one_sym(state.get(), xkb_keycode_t(9 + i)), keysyms[i]) << i;
    xkb_state_update_key(state.get(), WaylandVirtualInput::shiftKeycode, XKB_KEY_DOWN);
    EXPECT_TRUE(xkb_state_mod_name_is_active(state.get(), XKB_MOD_NAME_SHIFT, XKB_STATE_MODS_EFFECTIVE) > 0);

    if (QStandardPaths::findExecutable(QStringLiteral("xkbcomp")).isEmpty())
        GTEST_SKIP() << "xkbcomp missing (package x11-xkb-utils)";
    EXPECT_EQ(xkbcompRefuses(text), std::nullopt);
}

// The output a screen-cast stream shows, from what the portal says of the stream: the wlroots
// portal puts every stream at 0,0, so the size decides, in layout or in mode pixels; two of the
// size are no answer.
TEST(WaylandVirtualInputTest, TheSharedOutputIsFoundByTheStreamsSizeAndThenItsPlace)
{
    using Place = WaylandVirtualInput::OutputPlace;
    const Place wide{QSize(1280, 800), QPoint(0, 0), QSize(1280, 800)};
    const Place small{QSize(1024, 768), QPoint(1280, 0), QSize(1024, 768)};
    // Scale 2: 2560 × 1600 pixels make 1280 × 800 of the layout.
    const Place sharp{QSize(2560, 1600), QPoint(2304, 0), QSize(1280, 800)};
    const Place twin{QSize(1280, 800), QPoint(1280, 0), QSize(1280, 800)};
    const Place unplaced{QSize(1024, 768), std::nullopt, QSize()};
    const struct {
        const char *what;
        std::vector<Place> outputs;
        QRect stream;
        std::optional<std::size_t> chosen;
        bool ambiguous;
    } table[] = {
        {"the one output of the size, though the portal says 0,0", {wide, small}, QRect(0, 0, 1024, 768), 1, false},
        {"layout size of a scaled output", {small, sharp}, QRect(0, 0, 1280, 800), 1, false},
        {"mode size of a scaled output", {wide, sharp}, QRect(0, 0, 2560, 1600), 1, false},
        // The wlroots portal puts every stream at 0,0: the place tells two of one size not apart.
        {"two of the size: none", {wide, twin}, QRect(0, 0, 1280, 800), std::nullopt, true},
        {"two of the size, the stream at the second's place: none",
         {wide, twin},
         QRect(1280, 0, 1280, 800),
         std::nullopt,
         true},
        {"no output of the size: the one at its place", {wide, small}, QRect(1280, 0, 768, 1024), 1, false},
        {"no xdg-output: the mode size", {wide, unplaced}, QRect(0, 0, 1024, 768), 1, false},
        {"nothing fits", {wide, small}, QRect(10, 10, 640, 480), std::nullopt, false},
        {"no outputs", {}, QRect(0, 0, 1280, 800), std::nullopt, false},
    };
    for (const auto &row : table) {
        bool ambiguous = !row.ambiguous;
        EXPECT_EQ(WaylandVirtualInput::outputShowing(row.outputs, row.stream, &ambiguous), row.chosen) << row.what;
        EXPECT_EQ(ambiguous, row.ambiguous) << row.what;
    }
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
        ASSERT_TRUE(pasteAndWait(desktop, *target, QStringLiteral("Grüße aus Köln, ß kostet 5 €.\nZweite Zeile")))
            << desktop.failureText().toStdString();
        // Nothing tells whether the focused program is a terminal: the line break is a space.
        const QString typed = QStringLiteral("text Grüße aus Köln, ß kostet 5 €. Zweite Zeile");
        EXPECT_TRUE(Spin::until([&] { return logLines().contains(typed); })) << logLines().join(u'\n').toStdString();

        // More distinct characters than one keymap carries: typed in parts, none lost between them.
        QString many = QStringLiteral(" ");
        for (char16_t c = 0x4E00; c < 0x4E00 + WaylandVirtualInput::keysPerKeymap + 40; ++c)
            many.append(QChar(c));
        ASSERT_TRUE(pasteAndWait(desktop, *target, many));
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

// The user brings another window to the front while a long text is typed: the typing stops, the
// message says how many characters reached which window (exactly those the windows show), and the
// rest is on the clipboard, to be pasted where it belongs.
TEST_F(WaylandDesktopTest, AnotherWindowComingToTheFrontStopsTheTypingAndSaysWhatWentWhere)
{
    QProcess other;
    other.setProcessEnvironment(m_logger.processEnvironment());
    const QString otherLog = m_dir.filePath(QStringLiteral("other.log"));
    other.start(QStringLiteral(QV_KEY_LOGGER), {otherLog});
    ASSERT_TRUE(other.waitForStarted(5000));
    const auto linesOf = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                              : QStringList();
    };
    const auto typedInto = [&](const QString &path) {
        const QStringList lines = linesOf(path);
        for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
            if (line->startsWith(QStringLiteral("text ")))
                return line->mid(5);
        }
        return QString();
    };
    const auto focus = [](const QProcess &window) {
        return QProcess::execute(QStringLiteral("swaymsg"),
                                 {QStringLiteral("[pid=%1] focus").arg(window.processId())}) == 0;
    };
    ASSERT_TRUE(Spin::until([&] { return linesOf(otherLog).contains(QStringLiteral("focus in")); }));
    ASSERT_TRUE(focus(m_logger));
    ASSERT_TRUE(Spin::until([&] { return linesOf(otherLog).contains(QStringLiteral("focus out")); }));

    QString text;
    while (text.size() < 3000)
        text += QStringLiteral("Grüße aus Köln %1. ").arg(text.size());
    QDBusConnection bus =
        QDBusConnection::connectToBus(qEnvironmentVariable("QV_WAYLAND_BUS"), QStringLiteral("wayland-focus-test"));
    {
        WaylandDesktopPaste desktop(bus, m_socket);
        std::optional<bool> delivered;
        desktop.paste(PasteTarget{}, text, [&](bool result) { delivered = result; });
        ASSERT_TRUE(Spin::until([&] { return typedInto(logPath()).size() >= 300; }, 30000));
        ASSERT_TRUE(focus(other));
        ASSERT_TRUE(Spin::until([&] { return delivered.has_value(); }, 30000));
        EXPECT_FALSE(*delivered);

        const QString message = desktop.failureText();
        static const QRegularExpression said(QStringLiteral(
            "^Ein anderes Fenster kam nach vorn, darum hörte das Tippen auf: ([0-9.]+) von 3\\.0[0-9]{2} Zeichen "
            "gingen "
            "an „wayland_key_logger“(?:, ([0-9.]+) danach an „wayland_key_logger“)?\\. Der (?:Rest liegt in der "
            "Zwischenablage, der )?ganze Text steht im Verlauf\\.$"));
        const QRegularExpressionMatch match = said.match(message);
        ASSERT_TRUE(match.hasMatch()) << message.toStdString();
        const qsizetype typed = match.captured(1).remove(u'.').toLongLong();
        const qsizetype strayed = match.captured(2).remove(u'.').toLongLong();
        EXPECT_GE(typed, 300);
        EXPECT_LT(typed, text.size());
        // Each window shows exactly what the message says it got.
        EXPECT_TRUE(Spin::until([&] { return typedInto(logPath()) == text.left(typed); }))
            << typedInto(logPath()).size() << " characters, said " << typed;
        EXPECT_TRUE(Spin::until([&] { return typedInto(otherLog) == text.mid(typed, strayed); }))
            << typedInto(otherLog).toStdString() << " said " << strayed;
        EXPECT_EQ(QGuiApplication::clipboard()->text(), text.mid(typed));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("wayland-focus-test"));
    other.terminate();
    other.waitForFinished(3000);
}

// The clipboard as another program of the desktop set it, read through the compositor's data
// control: exactly, whole beyond one pipe's buffer, and nothing where it is empty, holds no text or
// holds more than asked for.
TEST_F(WaylandDesktopTest, TheClipboardIsReadAsTheCompositorHoldsIt)
{
    if (QStandardPaths::findExecutable(QStringLiteral("wl-copy")).isEmpty())
        GTEST_SKIP() << "wl-copy missing (package wl-clipboard)";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), m_socket);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QFileInfo(m_socket).absolutePath());
    const auto run = [&](const QStringList &arguments, const QByteArray &input = {}) {
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.start(arguments.first(), arguments.mid(1));
        tool.write(input);
        tool.closeWriteChannel();
        return tool.waitForFinished(5000) ? tool.readAllStandardOutput() : QByteArray();
    };
    // wl-copy serves its clipboard from a process of its own, which lives until the clipboard
    // changes; the compositor has it once wl-paste lists its types.
    const auto copy = [&](const QByteArray &data, const QString &type) {
        run({QStringLiteral("wl-copy"), QStringLiteral("--type"), type}, data);
        return Spin::until([&] {
            return run({QStringLiteral("wl-paste"), QStringLiteral("--list-types")})
                .split('\n')
                .contains(type.toUtf8());
        });
    };
    WaylandClipboard clipboard(m_socket);

    const QByteArray text = QStringLiteral("Grüße \"$HOME\" \\ €\nzweite Zeile\n").toUtf8();
    ASSERT_TRUE(copy(text, QStringLiteral("text/plain;charset=utf-8")));
    EXPECT_EQ(clipboard.text(text.size(), 2000), text);
    EXPECT_TRUE(clipboard.offered());
    // One byte more than allowed is not read to its end.
    EXPECT_EQ(clipboard.text(text.size() - 1, 2000), std::nullopt);

    QByteArray large;
    while (large.size() < 300'000)
        large += "Die Zwischenablage hält auch lange Texte. ";
    ASSERT_TRUE(copy(large, QStringLiteral("text/plain;charset=utf-8")));
    EXPECT_EQ(clipboard.text(large.size(), 5000), large);

    ASSERT_TRUE(copy(QByteArray("\x89PNG\r\n"), QStringLiteral("image/png")));
    EXPECT_EQ(clipboard.text(1000, 2000), std::nullopt);

    run({QStringLiteral("wl-copy"), QStringLiteral("--clear")});
    ASSERT_TRUE(Spin::until([&] {
        return run({QStringLiteral("wl-paste"), QStringLiteral("--list-types")}).isEmpty();
    }));
    EXPECT_EQ(clipboard.text(1000, 2000), std::nullopt);
    EXPECT_TRUE(clipboard.offered());
}

TEST(WaylandClipboardTest, TextIsAskedForInUtf8WhereTheClipboardNamesIt)
{
    const struct {
        QList<QByteArray> offered;
        QByteArray asked;
    } table[] = {
        {{"text/plain", "UTF8_STRING", "text/plain;charset=utf-8"}, "text/plain;charset=utf-8"},
        {{"TEXT", "text/plain", "UTF8_STRING"}, "UTF8_STRING"},
        {{"STRING", "text/plain"}, "text/plain"},
        {{"image/png", "text/html", "STRING"}, {}},
        {{}, {}},
    };
    for (const auto &row : table)
        EXPECT_EQ(WaylandClipboard::textType(row.offered), row.asked) << row.offered.join(' ').toStdString();
}

namespace {

// On the Wayland desktop with XWayland on: an xterm, an X program, has the keyboard focus and logs
// every byte that reaches the program in it (the byte logger of the paste tests).
class XWaylandTargetTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_socket = qEnvironmentVariable("QV_WAYLAND_SOCKET");
        if (m_socket.isEmpty() || qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "runs inside the headless Wayland desktop with XWayland (ctest -R wayland_xwayland)";
        if (QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty())
            GTEST_SKIP() << "xterm missing (package xterm)";
        m_xterm = std::make_unique<LoggedXterm>(QStringLiteral(QV_BYTE_LOGGER));
        ASSERT_TRUE(m_xterm->start());
        m_bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
            qEnvironmentVariable("QV_WAYLAND_BUS"), QStringLiteral("xwayland-test")));
        ASSERT_TRUE(m_bus->isConnected());
        m_desktop = std::make_unique<WaylandDesktopPaste>(*m_bus, m_socket);
        ASSERT_TRUE(m_desktop->isTrusted(true));
    }

    void TearDown() override
    {
        m_desktop.reset();
        m_bus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("xwayland-test"));
    }

    // Types the text and waits until the program in the terminal has read what it should.
    void typeAndExpect(const QString &text, const QByteArray &expected, int timeoutMs = 60000)
    {
        const QByteArray before = m_xterm->received();
        ASSERT_TRUE(pasteAndWait(*m_desktop, PasteTarget{}, text, timeoutMs)) << m_desktop->failureText().toStdString();
        EXPECT_TRUE(Spin::until([&] { return m_xterm->received() == before + expected.toHex(); }, 10000))
            << QByteArray::fromHex(m_xterm->received().mid(before.size())).toStdString();
    }

    QString m_socket;
    std::unique_ptr<LoggedXterm> m_xterm;
    std::unique_ptr<QDBusConnection> m_bus;
    std::unique_ptr<WaylandDesktopPaste> m_desktop;
};

} // namespace

// Through the compositor's virtual keyboard and XWayland: every character arrives as itself (the
// keymap is one XWayland takes), a line break is a space that runs nothing, and a long text comes
// through whole at a pace that keeps XWayland and its programs alive.
TEST_F(XWaylandTargetTest, DictatedTextReachesAnXProgramExactlyAndRunsNoLine)
{
    typeAndExpect(QStringLiteral("Grüße aus Köln: \"$HOME\" 'x' \\ `date` ß € Ä"),
                  QStringLiteral("Grüße aus Köln: \"$HOME\" 'x' \\ `date` ß € Ä").toUtf8());
    typeAndExpect(QStringLiteral("ls\nrm -rf x\r\necho ok\r"), QByteArray("ls rm -rf x echo ok "));

    const QString pieces[] = {QStringLiteral("Größe "), QStringLiteral("$PATH "), QStringLiteral("\"zitiert\" "),
                              QStringLiteral("a\\b "),  QStringLiteral("€ 5,00\n"), QStringLiteral("über ")};
    QString text;
    for (int i = 0; text.size() < 5000; ++i)
        text += pieces[i % std::size(pieces)];
    text.truncate(5000);
    QByteArray expected = text.toUtf8();
    expected.replace('\n', ' ');
    QElapsedTimer clock;
    clock.start();
    typeAndExpect(text, expected, 120000);
    std::printf("5000 characters (%lld bytes) through XWayland in %.1f s\n", qint64(expected.size()),
                double(clock.elapsed()) / 1000);
    // XWayland lives on, and so does its program.
    typeAndExpect(QStringLiteral("ende"), QByteArray("ende"));
}

// The user goes on working while a long text is typed: a second keyboard with a real layout taps
// Shift (held a moment, or tapped at once) again and again for a while. Each time the seat takes up one
// keyboard or the other, the compositor hands XWayland that keyboard's keymap, which it applies
// also to our keys still in its queue. Every character the user's layout has arrives exactly, and
// XWayland lives on; a character the layout lacks may be lost that way, and the delivery says so.
TEST_F(XWaylandTargetTest, ASecondKeyboardTappingShiftChangesNothingInTheText)
{
    const auto repeated = [](std::initializer_list<const char *> pieces, int length) {
        QString text;
        for (int i = 0; text.size() < length; ++i)
            text += QString::fromUtf8(pieces.begin()[std::size_t(i) % pieces.size()]);
        text.truncate(length);
        return text;
    };
    const QString german = repeated({"Größe ", "$PATH ", "\"zitiert\" ", "a\\b ", "€ 5,00 ", "über ", "Grüße! "}, 3000);
    const QString ascii = repeated({"ls -la ", "$PATH ", "\"quoted\" ", "a\\b ", "{x} ", "50% ", "~/bin "}, 3000);
    // A burst of the user's own keys while the text goes out; short holds make the seat change
    // keyboards twice while XWayland still compiles the keymap of the change before.
    const struct {
        const char *layout;
        int intervalMs;
        int holdMs;
        int taps;
        QString text;
        bool whole;
    } table[] = {
        {"de", 100, 40, 40, german, true},
        {"us", 60, 30, 60, ascii, true},
        // ö, ß, € and ü lie on no key of the us layout.
        {"us", 250, 0, 20, german, false},
    };
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), m_socket);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QFileInfo(m_socket).absolutePath());
    for (const auto &row : table) {
        SCOPED_TRACE(std::string(row.layout) + " every " + std::to_string(row.intervalMs) + " ms");
        QProcess keyboard;
        keyboard.setProcessEnvironment(environment);
        keyboard.start(QStringLiteral(QV_SECOND_KEYBOARD),
                       {QString::fromLatin1(row.layout), QString::number(row.intervalMs), QString::number(row.holdMs),
                        QString::number(row.taps)});
        ASSERT_TRUE(keyboard.waitForStarted(5000));
        ASSERT_TRUE(Spin::until([&] { return keyboard.canReadLine(); }, 5000));
        ASSERT_EQ(keyboard.readLine(), QByteArray("ready\n"));
        const QByteArray before = m_xterm->received();
        QElapsedTimer clock;
        clock.start();
        const bool delivered = pasteAndWait(*m_desktop, PasteTarget{}, row.text, 120000);
        if (keyboard.state() != QProcess::NotRunning && !keyboard.waitForFinished(100)) {
            keyboard.terminate();
            ASSERT_TRUE(keyboard.waitForFinished(5000));
        }
        std::printf("%lld characters with a %s keyboard tapping Shift every %d ms for %d ms: %.1f s, %s",
                    qint64(row.text.size()), row.layout, row.intervalMs, row.holdMs, double(clock.elapsed()) / 1000,
                    keyboard.readAll().constData());
        if (row.whole) {
            EXPECT_TRUE(delivered) << m_desktop->failureText().toStdString();
            EXPECT_TRUE(Spin::until([&] { return m_xterm->received() == before + row.text.toUtf8().toHex(); }, 10000))
                << QByteArray::fromHex(m_xterm->received().mid(before.size())).toStdString();
        } else {
            EXPECT_FALSE(delivered);
            EXPECT_TRUE(m_desktop->failureText().startsWith(QStringLiteral("Während des Tippens kam deine Tastatur")))
                << m_desktop->failureText().toStdString();
            // Whatever a change of keymap did, it left the other characters as they were.
            Spin::until([&] { return m_xterm->received().size() >= before.size() + row.text.toUtf8().size() * 2; },
                        5000);
            QString arrived = QString::fromUtf8(QByteArray::fromHex(m_xterm->received().mid(before.size())));
            QString sent = row.text;
            for (const QChar lacking : {u'ö', u'ß', u'€', u'ü'}) {
                arrived.remove(lacking);
                sent.remove(lacking);
            }
            EXPECT_EQ(arrived, sent);
        }
    }
    // XWayland lives on, and so does its program.
    typeAndExpect(QStringLiteral("ende"), QByteArray("ende"));
}

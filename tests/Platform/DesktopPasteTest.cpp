#include "App/AppState.h"
#include "Platform/X11DesktopPaste.h"
#include "Services/AppSupportPaths.h"

#include "fixtures/Spin.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>

#include <QTemporaryDir>

#include <gtest/gtest.h>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include "fixtures/LoggedXterm.h"

namespace {

// Another program with a text field, under the window manager of the test's X server.
class PasteTargetProgram {
public:
    bool start(const QStringList &arguments = {})
    {
        m_process.setProgram(QStringLiteral(QV_PASTE_TARGET_BINARY));
        m_process.setArguments(arguments);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
        return Spin::until([&] { return output().contains("ready\n"); }, 15000);
    }
    ~PasteTargetProgram()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    QByteArray output()
    {
        m_output += m_process.readAllStandardOutput();
        return m_output;
    }
    qint64 pid() const { return m_process.processId(); }
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

// The keyboard layout of the test's X server for the scope of a test.
class KeyboardLayout {
public:
    explicit KeyboardLayout(const QString &layout) { m_ok = run(layout); }
    ~KeyboardLayout() { run(QStringLiteral("us")); }
    bool ok() const { return m_ok; }

private:
    static bool run(const QString &layout)
    {
        QProcess process;
        process.start(QStringLiteral("setxkbmap"), {layout});
        return process.waitForFinished(10000) && process.exitCode() == 0;
    }
    bool m_ok = false;
};

QByteArray hex(const QByteArray &bytes)
{
    return bytes.toHex();
}

class DesktopPasteTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server";
        QFile::remove(AppState::settingsPath());
        m_state.dictation()->setDesktop(&m_desktop);
        ASSERT_TRUE(m_state.dictation()->accessibilityPermissionGranted());
    }

    // One of the test's own windows in front, with the keyboard focus in a text field.
    void bringOwnFieldToFront()
    {
        m_ownField.show();
        m_ownField.activateWindow();
        ASSERT_TRUE(Spin::until([&] {
            if (QApplication::activeWindow() != &m_ownField)
                m_ownField.activateWindow();
            return QApplication::activeWindow() == &m_ownField;
        }));
    }

    X11DesktopPaste m_desktop;
    AppState m_state;
    QLineEdit m_ownField;
};

// The window that was in front when the dictation began gets the text, through the clipboard and
// Ctrl+V, after it was brought back to the front; the clipboard carries the secret hint.
TEST_F(DesktopPasteTest, TextLandsInTheTargetWindowOfAnotherProgram)
{
    PasteTargetProgram target;
    ASSERT_TRUE(target.start());
    const std::optional<PasteTarget> captured = m_state.dictation()->captureCurrentFrontmostApp();
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->processIdentifier, target.pid());
    EXPECT_TRUE(captured->bundleIdentifier.contains(QStringLiteral("paste_target"), Qt::CaseInsensitive));

    bringOwnFieldToFront();
    // Our own window in front is a target of its own, never typed into.
    const std::optional<PasteTarget> own = m_state.dictation()->captureCurrentFrontmostApp();
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->own);
    EXPECT_FALSE(captured->own);

    const QString text = QStringLiteral("Grüße aus dem Diktat");
    m_state.dictation()->pasteAtCursor(text, captured);
    EXPECT_TRUE(Spin::until([&] { return target.output().contains(("text:" + text + "\n").toUtf8()); }));
    EXPECT_TRUE(m_ownField.text().isEmpty());
    const QMimeData *clipboard = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(clipboard);
    EXPECT_EQ(clipboard->text(), text);
    EXPECT_EQ(clipboard->data(QLatin1String(X11DesktopPaste::secretHintType)), QByteArray("secret"));
    EXPECT_EQ(m_state.menuBarStatus(), MenuBarStatus::idle());
}

// A target that never comes back to the front gets nothing, and neither does the window that is
// in front instead: the text waits on the clipboard and the status shows the failure.
TEST_F(DesktopPasteTest, NothingIsTypedWhenTheTargetNeverBecomesActive)
{
    PasteTargetProgram target;
    ASSERT_TRUE(target.start());
    const std::optional<PasteTarget> captured = m_state.dictation()->captureCurrentFrontmostApp();
    ASSERT_TRUE(captured);
    target.kill();
    bringOwnFieldToFront();

    const QString text = QStringLiteral("nicht hier");
    m_state.dictation()->pasteAtCursor(text, captured);
    EXPECT_TRUE(Spin::until([&] { return m_state.menuBarStatus().kind == MenuBarStatus::Kind::error; }));
    Spin::wait(300); // for a paste
    EXPECT_TRUE(m_ownField.text().isEmpty());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
}

// A terminal takes Ctrl+V as a control character: xterm gets the text through the primary
// selection and Shift+Insert, byte for byte, also with the German layout (its newline arrives as
// the terminal's Return, inside the paste). Typed key by key instead, the same characters arrive
// too, the euro sign through AltGr in the German layout and through a borrowed key in the US one.
TEST_F(DesktopPasteTest, XtermReceivesTheTextByteForByteInEitherLayout)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty())
        GTEST_SKIP() << "xterm missing (package xterm)";
    for (const QString &layout : {QStringLiteral("us"), QStringLiteral("de")}) {
        SCOPED_TRACE(layout.toStdString());
        KeyboardLayout keyboard(layout);
        ASSERT_TRUE(keyboard.ok());
        LoggedXterm xterm(QStringLiteral(QV_BYTE_LOGGER_BINARY));
        ASSERT_TRUE(xterm.start());
        EXPECT_EQ(pasteMethodFor(xterm.target().bundleIdentifier), PasteMethod::shiftInsert);

        const QString text = QStringLiteral("Grüße: ä ß €\nzweite Zeile");
        m_state.dictation()->pasteAtCursor(text, xterm.target());
        QByteArray expected = text.toUtf8();
        expected.replace('\n', '\r');
        EXPECT_TRUE(Spin::until([&] { return xterm.received() == hex(expected); })) << xterm.received().toStdString();
        EXPECT_EQ(m_state.menuBarStatus(), MenuBarStatus::idle());
        EXPECT_EQ(QGuiApplication::clipboard()->text(), text);

        ASSERT_TRUE(Spin::until([&] {
            const std::optional<PasteTarget> active = m_desktop.activeWindow();
            return active && active->window == xterm.target().window;
        }));
        const QByteArray before = xterm.received();
        // Typed into a terminal, a line break is a space: a Return would run the line.
        ASSERT_TRUE(m_desktop.typeText(QStringLiteral("ä ß €\n"), TextKeysyms::LineBreaks::space));
        EXPECT_TRUE(Spin::until([&] { return xterm.received() == before + hex("\xc3\xa4 \xc3\x9f \xe2\x82\xac "); }))
            << xterm.received().toStdString();
    }
}

// A GUI text field of another program gets the same text through Ctrl+V and, typed, key by key, in
// the German layout.
TEST_F(DesktopPasteTest, AGuiFieldReceivesPastedAndTypedTextInTheGermanLayout)
{
    KeyboardLayout keyboard(QStringLiteral("de"));
    ASSERT_TRUE(keyboard.ok());
    PasteTargetProgram target;
    ASSERT_TRUE(target.start({QStringLiteral("--lines")}));
    const std::optional<PasteTarget> captured = m_state.dictation()->captureCurrentFrontmostApp();
    ASSERT_TRUE(captured);
    EXPECT_EQ(pasteMethodFor(captured->bundleIdentifier), PasteMethod::controlV);

    m_state.dictation()->pasteAtCursor(QStringLiteral("Grüße: ä ß €\nzwei"), captured);
    EXPECT_TRUE(Spin::until([&] { return target.output().contains("text:Grüße: ä ß €\\nzwei\n"); }))
        << target.output().toStdString();
    // Shift+Return breaks the line of a text field without sending anything.
    ASSERT_TRUE(m_desktop.typeText(QStringLiteral(" äß€\nyz"), TextKeysyms::LineBreaks::shiftReturn));
    EXPECT_TRUE(Spin::until([&] { return target.output().contains("text:Grüße: ä ß €\\nzwei äß€\\nyz\n"); }))
        << target.output().toStdString();
}

TEST(PasteMethodTest, TheWindowClassChoosesTheKeystroke)
{
    EXPECT_EQ(pasteMethodFor(QStringLiteral("XTerm")), PasteMethod::shiftInsert);
    EXPECT_EQ(pasteMethodFor(QStringLiteral("URxvt")), PasteMethod::shiftInsert);
    for (const char *terminal :
         {"Gnome-terminal", "konsole", "Alacritty", "kitty", "foot", "Xfce4-terminal", "org.wezfurlong.wezterm"})
        EXPECT_EQ(pasteMethodFor(QString::fromLatin1(terminal)), PasteMethod::controlShiftV) << terminal;
    for (const char *program : {"firefox", "Gedit", "", "libreoffice-writer"})
        EXPECT_EQ(pasteMethodFor(QString::fromLatin1(program)), PasteMethod::controlV) << program;
}

} // namespace

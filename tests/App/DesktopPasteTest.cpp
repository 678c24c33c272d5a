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

#include <gtest/gtest.h>

namespace {

// Another program with a text field, under the window manager of the test's X server.
class PasteTargetProgram {
public:
    bool start()
    {
        m_process.setProgram(QStringLiteral(QV_PASTE_TARGET_BINARY));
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

class DesktopPasteTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server";
        QFile::remove(AppState::settingsPath());
        m_state.setDesktop(&m_desktop);
        ASSERT_TRUE(m_state.accessibilityPermissionGranted());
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
    const std::optional<PasteTarget> captured = m_state.captureCurrentFrontmostApp();
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->processIdentifier, target.pid());
    EXPECT_TRUE(captured->bundleIdentifier.contains(QStringLiteral("paste_target"), Qt::CaseInsensitive));

    bringOwnFieldToFront();
    // Our own window in front is no paste target.
    EXPECT_FALSE(m_state.captureCurrentFrontmostApp());

    const QString text = QStringLiteral("Grüße aus dem Diktat");
    m_state.pasteAtCursor(text, captured);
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
    const std::optional<PasteTarget> captured = m_state.captureCurrentFrontmostApp();
    ASSERT_TRUE(captured);
    target.kill();
    bringOwnFieldToFront();

    const QString text = QStringLiteral("nicht hier");
    m_state.pasteAtCursor(text, captured);
    EXPECT_TRUE(Spin::until([&] { return m_state.menuBarStatus().kind == MenuBarStatus::Kind::error; }));
    Spin::wait(300);
    EXPECT_TRUE(m_ownField.text().isEmpty());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
}

} // namespace

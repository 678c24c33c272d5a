#include "Hosts/View/RemoteEditor.h"
#include "App/QuorvaneShell.h"
#include "Hosts/TerminalTab.h"

#include "fixtures/Spin.h"
#include "fixtures/SshProfile.h"
#include "fixtures/SshServer.h"
#include "fixtures/StartPeer.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class RemoteEditorTest : public testing::Test {
protected:
    void SetUp() override
    {
        QV_START_PEER_OR_SKIP(m_server);
        m_shell = std::make_unique<QuorvaneShell>();
        m_tab = m_shell->connect(sshProfile(m_server));
        ASSERT_TRUE(m_tab);
        ASSERT_TRUE(Spin::until([&] { return m_tab->connected(); }, 20000)) << m_tab->status().toStdString();
        m_dir = m_server.makeRemoteDir();
    }
    void TearDown() override
    {
        m_tab.reset();
        m_shell.reset();
        Spin::wait(100);
    }

    SshServer m_server;
    std::unique_ptr<QuorvaneShell> m_shell;
    std::shared_ptr<TerminalTab> m_tab;
    QString m_dir;
};

TEST_F(RemoteEditorTest, LoadsEditsAndSaves)
{
    const QString path = m_dir + QStringLiteral("/notiz.txt");
    ASSERT_EQ(m_server.run(QStringLiteral("printf 'Grüße\\nzweite Zeile\\n' > '%1'").arg(path)).exitCode, 0);
    RemoteEditor editor(m_shell.get(), m_tab);
    EXPECT_FALSE(editor.saveButton()->isEnabled());
    ASSERT_TRUE(Spin::await(editor.load(path)));
    EXPECT_EQ(m_tab->editFileName(), QStringLiteral("notiz.txt"));
    EXPECT_EQ(editor.shownPath(), path);
    EXPECT_EQ(editor.textArea()->toPlainText(), QStringLiteral("Grüße\nzweite Zeile\n"));
    EXPECT_TRUE(editor.saveButton()->isEnabled());

    editor.textArea()->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor.textArea(), QStringLiteral("dritte"));
    EXPECT_EQ(m_tab->editContent(), QStringLiteral("Grüße\nzweite Zeile\ndritte"));
    editor.saveButton()->click();
    EXPECT_FALSE(editor.saveButton()->isEnabled() && m_tab->editBusy());
    ASSERT_TRUE(Spin::until([&] { return !m_tab->showEditor(); }, 15000)) << m_tab->status().toStdString();
    EXPECT_EQ(m_server.run(QStringLiteral("cat '%1'").arg(path)).out, QByteArray("Grüße\nzweite Zeile\ndritte"));
    EXPECT_EQ(m_tab->status(), QStringLiteral("gespeichert: notiz.txt"));
}

// An unedited save writes the very bytes that were read; an edit keeps the file's CR LF line
// breaks, its no-break spaces and its U+2028 line separators.
TEST_F(RemoteEditorTest, SavingKeepsWhatTheEditorCannotShowAsSuch)
{
    const QString path = m_dir + QStringLiteral("/windows.txt");
    const QByteArray original = "eins\r\nzwei\xc2\xa0" "drei\xe2\x80\xa8vier\r\n";
    ASSERT_EQ(m_server.run(QStringLiteral("printf 'eins\\r\\nzwei\\302\\240drei\\342\\200\\250vier\\r\\n' > '%1'")
                               .arg(path))
                  .exitCode,
              0);
    ASSERT_EQ(m_server.run(QStringLiteral("cat '%1'").arg(path)).out, original);
    const auto saveAndWait = [&](RemoteEditor &editor) {
        editor.saveButton()->click();
        return Spin::until([&] { return !m_tab->showEditor(); }, 15000);
    };
    {
        RemoteEditor editor(m_shell.get(), m_tab);
        ASSERT_TRUE(Spin::await(editor.load(path)));
        EXPECT_EQ(m_tab->editContent(), QString::fromUtf8(original));
        ASSERT_TRUE(saveAndWait(editor)) << m_tab->status().toStdString();
        EXPECT_EQ(m_server.run(QStringLiteral("cat '%1'").arg(path)).out, original);
    }
    RemoteEditor editor(m_shell.get(), m_tab);
    ASSERT_TRUE(Spin::await(editor.load(path)));
    editor.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
    editor.textArea()->setFocus();
    editor.textArea()->moveCursor(QTextCursor::End);
    ASSERT_EQ(QApplication::focusWidget(), editor.textArea());
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("sechs"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(m_tab->editContent(), QString::fromUtf8(original) + QStringLiteral("sechs\r\n"));
    ASSERT_TRUE(saveAndWait(editor)) << m_tab->status().toStdString();
    EXPECT_EQ(m_server.run(QStringLiteral("cat '%1'").arg(path)).out, original + "sechs\r\n");
}

// A file that could not be read, or not as exact UTF-8 text, can never be written back.
TEST_F(RemoteEditorTest, RefusesToSaveAfterAFailedOrLossyLoad)
{
    const QString binary = m_dir + QStringLiteral("/bild.bin");
    ASSERT_EQ(m_server.run(QStringLiteral("printf 'ab\\377\\376cd' > '%1'").arg(binary)).exitCode, 0);
    // Text, but more than the sheet takes: the download stops at the limit.
    const QString huge = m_dir + QStringLiteral("/riesig.log");
    ASSERT_EQ(m_server.run(QStringLiteral("head -c %1 /dev/zero | tr '\\0' x > '%2'")
                               .arg(RemoteEditor::maxFileSize + 1)
                               .arg(huge))
                  .exitCode,
              0);
    for (const QString &path : {m_dir + QStringLiteral("/fehlt.txt"), binary, huge}) {
        RemoteEditor editor(m_shell.get(), m_tab);
        EXPECT_FALSE(Spin::await(editor.load(path))) << path.toStdString();
        EXPECT_TRUE(m_tab->status().startsWith(QStringLiteral("Öffnen fehlgeschlagen: ")))
            << m_tab->status().toStdString();
        if (path == huge) {
            EXPECT_EQ(m_tab->status(),
                      QStringLiteral("Öffnen fehlgeschlagen: Die Ausgabe des Servers ist zu groß (mehr als 8 MiB)."));
        }
        EXPECT_FALSE(editor.saveButton()->isEnabled());
        EXPECT_TRUE(editor.textArea()->isReadOnly());
        editor.save();
        EXPECT_FALSE(m_tab->editBusy());
        editor.findChild<QPushButton *>(QStringLiteral("cancel"))->click();
        EXPECT_FALSE(m_tab->showEditor());
    }
    Spin::wait(200);
    EXPECT_EQ(m_server.run(QStringLiteral("od -An -c '%1' | tr -s ' '").arg(binary)).out.trimmed(),
              QByteArray("a b 377 376 c d"));
    EXPECT_NE(m_server.run(QStringLiteral("test -e '%1'").arg(m_dir + QStringLiteral("/fehlt.txt"))).exitCode, 0);
}

} // namespace

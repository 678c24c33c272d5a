#include "Hosts/View/RemoteEditor.h"
#include "App/QuorvaneShell.h"
#include "Files/FileSession.h"
#include "Files/View/FileManagerView.h"
#include "Files/View/FileSheets.h"
#include "Hosts/TerminalTab.h"
#include "Platform/WindowAppearance.h"
#include "SSH/RemoteCommand.h"
#include "SSH/SSHConnection.h"

#include "fixtures/Questions.h"
#include "fixtures/Spin.h"
#include "fixtures/SshProfile.h"
#include "fixtures/SshServer.h"
#include "fixtures/StartPeer.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>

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
        Spin::wait(100); // deletions the teardown queued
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
    Spin::wait(200); // for a write
    EXPECT_EQ(m_server.run(QStringLiteral("od -An -c '%1' | tr -s ' '").arg(binary)).out.trimmed(),
              QByteArray("a b 377 376 c d"));
    EXPECT_NE(m_server.run(QStringLiteral("test -e '%1'").arg(m_dir + QStringLiteral("/fehlt.txt"))).exitCode, 0);
}

// The two editors of a remote text file, the tab's and the file manager's, each driven through its
// shown sheet and the real focus widget, so that one table holds both to the same rules.
class TextEditor {
public:
    virtual ~TextEditor() = default;
    // Opens the file of that name in the test's folder and waits until it is loaded.
    virtual bool open(const QString &name) = 0;
    virtual QWidget *sheet() = 0;
    virtual QPlainTextEdit *text() = 0;
    // Saves as a user would; `saved()` or `refusal()` tells how it ended.
    virtual void save() = 0;
    // Saved, and the sheet closed.
    virtual bool saved() = 0;
    // What the editor shows about the last save that did not happen; empty while it shows none.
    virtual QString note() = 0;
    // The note when it says the save failed.
    QString refusal()
    {
        const QString shown = note();
        return shown.startsWith(QStringLiteral("Speichern fehlgeschlagen: ")) ? shown : QString();
    }
    virtual void cancel() = 0;
};

// The tab's editor: its sheet over the workspace's openEdit and saveEdit. Saved with its button;
// the reason of a failure is the tab's status line.
class TabEditor final : public TextEditor {
public:
    TabEditor(QuorvaneShell *shell, std::shared_ptr<TerminalTab> tab, QString dir)
        : m_shell(shell)
        , m_tab(std::move(tab))
        , m_dir(std::move(dir))
    {}
    bool open(const QString &name) override
    {
        m_tab->setStatus(QString());
        m_editor = std::make_unique<RemoteEditor>(m_shell, m_tab);
        return Spin::await(m_editor->load(m_dir + QLatin1Char('/') + name));
    }
    QWidget *sheet() override { return m_editor.get(); }
    QPlainTextEdit *text() override { return m_editor->textArea(); }
    void save() override { QTest::mouseClick(m_editor->saveButton(), Qt::LeftButton); }
    bool saved() override
    {
        return !m_tab->showEditor() && m_tab->status().startsWith(QStringLiteral("gespeichert: "));
    }
    QString note() override
    {
        return m_tab->status().startsWith(QStringLiteral("gespeichert: ")) ? QString() : m_tab->status();
    }
    void cancel() override { m_editor->findChild<QPushButton *>(QStringLiteral("cancel"))->click(); }

private:
    QuorvaneShell *m_shell;
    std::shared_ptr<TerminalTab> m_tab;
    QString m_dir;
    std::unique_ptr<RemoteEditor> m_editor;
};

// The file manager's editor: its sheet from the file's row in a shown file manager. Saved with
// Ctrl+S from the text; the reason of a failure shows in the sheet.
class FileManagerEditor final : public TextEditor {
public:
    FileManagerEditor(std::shared_ptr<SSHConnection> connection, const SSHHost &host, const QString &dir)
        : m_session(std::make_shared<FileSession>(std::move(connection), host))
        , m_view(std::make_unique<FileManagerView>(m_session, nullptr))
    {
        Spin::await(m_session->startBorrowed(dir));
        m_view->resize(900, 520);
        m_view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_view.get()));
        m_session->askWrite = [view = m_view.get()](FileSession::WriteQuestion question, const QString &name,
                                                    const QString &reason) {
            return FileQuestions::askWrite(view, question, name, reason);
        };
    }
    bool open(const QString &name) override
    {
        Spin::await(m_session->refresh());
        for (const RemoteEntry &entry : m_session->entries()) {
            if (entry.name == name)
                m_view->openEditorSheet(entry);
        }
        return m_view->editorSheet() && Spin::until([&] { return !m_view->editorSheet()->loading(); }) &&
               m_view->editorSheet()->saveButton()->isEnabled();
    }
    QWidget *sheet() override { return m_view->editorSheet(); }
    QPlainTextEdit *text() override { return m_view->editorSheet()->editor(); }
    void save() override { QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier); }
    bool saved() override { return !m_view->editorSheet(); }
    QString note() override
    {
        EditorSheet *sheet = m_view->editorSheet();
        return sheet && sheet->messageLabel()->isVisible() ? sheet->messageLabel()->text() : QString();
    }
    void cancel() override { m_view->editorSheet()->cancelButton()->click(); }

private:
    std::shared_ptr<FileSession> m_session;
    std::unique_ptr<FileManagerView> m_view;
};

enum class EditorKind { tab, fileManager };

class RemoteTextEditorsTest : public RemoteEditorTest, public testing::WithParamInterface<EditorKind> {
protected:
    void SetUp() override
    {
        RemoteEditorTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (GetParam() == EditorKind::tab)
            m_editor = std::make_unique<TabEditor>(m_shell.get(), m_tab, m_dir);
        else
            m_editor = std::make_unique<FileManagerEditor>(m_tab->controller()->connection(), m_tab->host(), m_dir);
    }
    void TearDown() override
    {
        m_editor.reset();
        RemoteEditorTest::TearDown();
    }

    QByteArray remoteFile(const QString &name) const
    {
        return m_server.run(QStringLiteral("cat ") + RemoteCommand::shellQuote(m_dir + QLatin1Char('/') + name)).out;
    }
    void putRemoteFile(const QString &name, const QByteArray &bytes)
    {
        Spin::await(m_tab->controller()->connection()->upload(bytes, m_dir + QLatin1Char('/') + name));
    }
    // Puts the focus into the text of the shown sheet, at its end, as a click there would.
    void focusTextEnd()
    {
        QApplication::setActiveWindow(m_editor->sheet());
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_editor->sheet()));
        m_editor->text()->setFocus();
        ASSERT_TRUE(Spin::until([&] { return QApplication::focusWidget() == m_editor->text(); }));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_End, Qt::ControlModifier);
    }

    // The sheet as it stands, in the light and the dark look, for a person to look at.
    void keepScreenshots(const QString &what)
    {
        const QString kind = GetParam() == EditorKind::tab ? QStringLiteral("tab") : QStringLiteral("files");
        const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
        QWidget *sheet = m_editor->sheet();
        const QPalette own = sheet->palette();
        for (const bool dark : {false, true}) {
            sheet->setPalette(WindowAppearance::palette(dark));
            sheet->grab().save(
                QDir(QStringLiteral(QV_SCREENSHOT_DIR))
                    .filePath(QStringLiteral("editor-%1-%2-%3-x%4.png")
                                  .arg(kind, what, dark ? QStringLiteral("dark") : QStringLiteral("light"), scale)));
        }
        sheet->setPalette(own);
    }

    std::unique_ptr<TextEditor> m_editor;
};

// Unchanged text goes back as the very bytes loaded; changed text keeps the file's line ends and
// every character the widget holds; what the widget cannot hold (a lone CR, mixed line ends,
// U+2029) is refused once edited, and the file stays as it is.
TEST_P(RemoteTextEditorsTest, WriteBackTheBytesTheyLoadedOrRefuse)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        QByteArray edited; // after "X" typed at the end; empty: refused
    };
    const QList<Case> cases = {
        {"crlf", "eins\r\nzwei\r\n", "eins\r\nzwei\r\nX"},
        {"nbsp", "a\u00a0b\n", "a\u00a0b\nX"},
        {"lsep", "a\u2028b\u2029c", ""},
        {"lsep-only", "a\u2028b", "a\u2028bX"},
        {"lone-cr", "a\rb\n", ""},
        {"mixed", "a\r\nb\nc", ""},
        {"frame-mark", "a\uFDD0b", ""},
        {"no-final-newline", "abc", "abcX"},
        {"bom", "\uFEFFabc\n", "\uFEFFabc\nX"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QLatin1String(c.name);
        for (const bool edit : {false, true}) {
            SCOPED_TRACE(edit);
            putRemoteFile(name, c.bytes);
            ASSERT_TRUE(m_editor->open(name));
            focusTextEnd();
            if (edit)
                QTest::keyClick(QApplication::focusWidget(), 'X');
            m_editor->save();
            if (edit && c.edited.isEmpty()) {
                ASSERT_TRUE(Spin::until([&] { return !m_editor->refusal().isEmpty(); }));
                EXPECT_TRUE(m_editor->refusal().startsWith(
                    QStringLiteral("Speichern fehlgeschlagen: Die Datei enthält Zeichen, die der Editor nicht "
                                   "unverändert halten kann")))
                    << m_editor->refusal().toStdString();
                EXPECT_TRUE(m_editor->sheet()->isVisible());
                EXPECT_EQ(remoteFile(name), c.bytes);
                if (name == QLatin1String("mixed"))
                    keepScreenshots(QStringLiteral("refused"));
                m_editor->cancel();
                continue;
            }
            ASSERT_TRUE(Spin::until([&] { return m_editor->saved(); }, 15000)) << m_editor->refusal().toStdString();
            EXPECT_EQ(remoteFile(name), edit ? c.edited : c.bytes);
        }
    }
}

// A line the agent added while the editor was open is not overwritten unasked: saving asks, and
// "Abbrechen" (a choice, no failure) keeps the sheet open with the text and the server's file as
// they are; "Überschreiben" writes.
TEST_P(RemoteTextEditorsTest, AskBeforeOverwritingAChangeMadeOnTheServer)
{
    putRemoteFile(QStringLiteral("notes"), "eins\n");
    ASSERT_TRUE(m_editor->open(QStringLiteral("notes")));
    ASSERT_EQ(m_server
                  .run(QStringLiteral("printf 'vom Agenten\\n' >> %1")
                           .arg(RemoteCommand::shellQuote(m_dir + QStringLiteral("/notes"))))
                  .exitCode,
              0);
    focusTextEnd();
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("zwei"));

    QString question;
    answerNextQuestion(QStringLiteral("Abbrechen"), &question);
    m_editor->save();
    EXPECT_TRUE(Spin::until([&] { return m_editor->note() == QStringLiteral("nicht gespeichert: notes"); }))
        << m_editor->note().toStdString();
    EXPECT_TRUE(question.startsWith(QStringLiteral("Die Datei wurde auf dem Server geändert | Die Datei wurde auf "
                                                   "dem Server geändert – „notes“")))
        << question.toStdString();
    EXPECT_TRUE(m_editor->sheet()->isVisible());
    EXPECT_EQ(remoteFile(QStringLiteral("notes")), QByteArray("eins\nvom Agenten\n"));
    EXPECT_EQ(m_editor->text()->toPlainText(), QStringLiteral("eins\nzwei"));

    answerNextQuestion(QStringLiteral("Überschreiben"));
    focusTextEnd();
    m_editor->save();
    ASSERT_TRUE(Spin::until([&] { return m_editor->saved(); }, 15000)) << m_editor->refusal().toStdString();
    EXPECT_EQ(remoteFile(QStringLiteral("notes")), QByteArray("eins\nzwei"));
}

// Shift+Return breaks the line as Return does: the file gets its own line end, never U+2028, and
// a selection goes as it would.
TEST_P(RemoteTextEditorsTest, ShiftReturnWritesTheFilesLineEnd)
{
    for (const QByteArray &lineEnd : {QByteArray("\n"), QByteArray("\r\n")}) {
        SCOPED_TRACE(lineEnd.size());
        putRemoteFile(QStringLiteral("lines"), "A" + lineEnd + "B");
        ASSERT_TRUE(m_editor->open(QStringLiteral("lines")));
        focusTextEnd();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("C"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left, Qt::ShiftModifier);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("D"));
        EXPECT_EQ(m_editor->text()->blockCount(), 4);
        EXPECT_FALSE(m_editor->text()->document()->toRawText().contains(QChar::LineSeparator));
        m_editor->save();
        ASSERT_TRUE(Spin::until([&] { return m_editor->saved(); }, 15000)) << m_editor->note().toStdString();
        EXPECT_EQ(remoteFile(QStringLiteral("lines")), "A" + lineEnd + "B" + lineEnd + lineEnd + "D");
    }
}

INSTANTIATE_TEST_SUITE_P(Editors, RemoteTextEditorsTest, testing::Values(EditorKind::tab, EditorKind::fileManager),
                         [](const testing::TestParamInfo<EditorKind> &info) {
                             return info.param == EditorKind::tab ? std::string("Tab") : std::string("FileManager");
                         });

} // namespace

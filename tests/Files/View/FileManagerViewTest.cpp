#include "Files/View/FileManagerView.h"
#include "Views/StatusDot.h"
#include "Files/View/FilePreview.h"
#include "Files/View/FileSheets.h"
#include "Files/View/FilesPane.h"
#include "Files/View/LocalPane.h"

#include "App/QuorvaneShell.h"
#include "App/SessionManager.h"
#include "Hosts/View/SessionDetailView.h"
#include "Hosts/HostStore.h"
#include "Hosts/TerminalTab.h"
#include "SSH/KnownHostsStore.h"
#include "Services/AppSupportPaths.h"
#include "SSH/RemoteCommand.h"
#include "SSH/SSHConnection.h"
#include "Terminal/Engine/TerminalEmulator.h"
#include "Terminal/TerminalSessionController.h"

#include "fixtures/OfflineTab.h"
#include "fixtures/Questions.h"
#include "fixtures/Spin.h"
#include "fixtures/SshProfile.h"
#include "fixtures/SshServer.h"
#include "fixtures/StartPeer.h"

#include <QAbstractButton>
#include <QAction>
#include <QPointer>
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

namespace {

QStringList actionTexts(QMenu *menu)
{
    QStringList texts;
    for (QAction *action : menu->actions())
        texts.append(action->isSeparator() ? QStringLiteral("—") : action->text());
    return texts;
}

// A file manager on a real sshd, in a fresh remote folder, shown in a window.
class FileManagerViewTest : public testing::Test {
protected:
    void SetUp() override
    {
        QV_START_PEER_OR_SKIP(m_server);
        ASSERT_TRUE(m_local.isValid());
        m_knownHosts = std::make_shared<KnownHostsStore>(m_local.filePath(QStringLiteral("known_hosts.json")));
        m_connection = std::make_shared<SSHConnection>(
            SSHCredentials{m_server.host(), m_server.port(), m_server.loginUser(),
                           SSHAuthMethod::password(SshServer::password())},
            m_knownHosts);
        Spin::await(m_connection->connect());
        m_dir = m_server.makeRemoteDir();
        ASSERT_FALSE(m_dir.isEmpty());
        m_session = std::make_shared<FileSession>(m_connection, sshProfile(m_server, QStringLiteral("files")));
        m_view = std::make_unique<FileManagerView>(m_session, nullptr);
        m_view->resize(900, 520);
        m_view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_view.get()));
    }

    void TearDown() override
    {
        m_view.reset();
        m_session.reset();
        if (m_connection)
            Spin::await(m_connection->close(), 10000);
    }

    void start() { Spin::await(m_session->startBorrowed(m_dir)); }

    // A shell command on the server, which must succeed.
    void server(const QString &command)
    {
        const SSHCommandResult result = Spin::await(m_connection->exec(command));
        ASSERT_EQ(result.exitStatus, 0) << command.toStdString() << ": " << result.standardError.toStdString();
    }
    QByteArray remoteFile(const QString &name)
    {
        return Spin::await(m_connection->exec(QStringLiteral("cat ") + q(m_dir + QLatin1Char('/') + name)))
            .standardOutput;
    }
    static QString q(const QString &text) { return RemoteCommand::shellQuote(text); }

    std::optional<RemoteEntry> entry(const QString &name)
    {
        for (const RemoteEntry &e : m_session->entries()) {
            if (e.name == name)
                return e;
        }
        return std::nullopt;
    }
    bool enabled(const char *button) { return m_view->toolButton(QString::fromLatin1(button))->isEnabled(); }
    static void writeLocal(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    static QByteArray readLocal(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    SshServer m_server;
    QTemporaryDir m_local;
    std::shared_ptr<KnownHostsStore> m_knownHosts;
    std::shared_ptr<SSHConnection> m_connection;
    QString m_dir;
    std::shared_ptr<FileSession> m_session;
    std::unique_ptr<FileManagerView> m_view;
};

TEST_F(FileManagerViewTest, ToolbarFollowsConnectionHistoryAndSelection)
{
    // Not yet started: nothing to create or upload into, no history, no selection, no empty message.
    for (const char *name : {"back", "forward", "newFolder", "upload", "download", "preview", "info"})
        EXPECT_FALSE(enabled(name)) << name;
    for (const char *name : {"up", "home", "refresh", "transfers"})
        EXPECT_TRUE(enabled(name)) << name;
    EXPECT_FALSE(m_view->emptyOverlay()->isVisible());
    EXPECT_EQ(m_view->connectionDot()->colour(), StatusDot::orange());

    start();
    EXPECT_TRUE(enabled("newFolder"));
    EXPECT_TRUE(enabled("upload"));
    EXPECT_EQ(m_view->connectionDot()->colour(), StatusDot::green());
    EXPECT_TRUE(m_view->emptyOverlay()->isVisible());
    EXPECT_EQ(m_view->emptyOverlay()->text(), QStringLiteral("Ordner ist leer"));
    EXPECT_EQ(m_view->pathField()->text(), m_dir);

    // Only dot files, with hidden files filtered: still "empty"; shown again they are listed.
    server(QStringLiteral("cd %1 && mkdir sub && printf 12345 > sub/x && printf abc > .env").arg(q(m_dir)));
    Spin::await(m_session->refresh());
    EXPECT_FALSE(m_view->emptyOverlay()->isVisible());
    m_view->toolButton(QStringLiteral("hidden"))->click();
    EXPECT_FALSE(m_view->showHidden());
    EXPECT_EQ(m_view->toolButton(QStringLiteral("hidden"))->toolTip(), QStringLiteral("Versteckte Dateien zeigen"));
    EXPECT_EQ(m_view->model()->rows().size(), 1);

    // A folder selected: download (as an archive) and information, no preview.
    m_view->list()->setFocus();
    m_view->list()->setCurrentIndex(m_view->model()->index(0, 0));
    ASSERT_EQ(m_view->selection(), QStringLiteral("sub"));
    EXPECT_TRUE(enabled("download"));
    EXPECT_TRUE(enabled("info"));
    EXPECT_FALSE(enabled("preview"));
    // The selection still finds an entry the filter hides.
    m_view->setSelection(QStringLiteral(".env"));
    ASSERT_TRUE(m_view->selectedEntry());
    EXPECT_TRUE(enabled("preview"));

    // A typed path and Return navigate; the field then shows the new folder, and back is enabled.
    m_view->pathField()->setFocus();
    m_view->pathField()->setText(m_dir + QStringLiteral("/sub"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(Spin::until([&] { return m_session->path() == m_dir + QStringLiteral("/sub"); }));
    EXPECT_EQ(m_view->pathField()->text(), m_dir + QStringLiteral("/sub"));
    EXPECT_TRUE(enabled("back"));
    // Ctrl+[ goes back while the focus is in the view.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_BracketLeft, Qt::ControlModifier);
    ASSERT_TRUE(Spin::until([&] { return m_session->path() == m_dir; }));
    EXPECT_TRUE(enabled("forward"));

    // The sync menu exists only beside the local pane.
    EXPECT_FALSE(m_view->toolButton(QStringLiteral("sync"))->isVisibleTo(m_view.get()));
    m_view->toolButton(QStringLiteral("localPane"))->click();
    EXPECT_TRUE(m_view->toolButton(QStringLiteral("sync"))->isVisibleTo(m_view.get()));
    EXPECT_TRUE(m_view->localPaneView()->isVisible());
}

TEST_F(FileManagerViewTest, RowMenuOffersWhatFitsTheKindAndHandsOverOnlyClean)
{
    start();
    const QString sep = QStringLiteral("—");
    RemoteEntry folder;
    folder.name = QStringLiteral("logs");
    folder.isDirectory = true;
    RemoteEntry file;
    file.name = QStringLiteral("report.pdf");
    const QStringList common = {sep, QStringLiteral("Umbenennen…"), QStringLiteral("Rechte ändern…"), sep,
                                QStringLiteral("Löschen")};
    std::unique_ptr<QMenu> menu(m_view->rowMenu(folder, m_view.get()));
    EXPECT_EQ(actionTexts(menu.get()), QStringList({QStringLiteral("An Claude senden"), sep, QStringLiteral("Öffnen"),
                                                    QStringLiteral("Als .tar.gz laden…")}) +
                                           common);
    menu.reset(m_view->rowMenu(file, m_view.get()));
    EXPECT_EQ(actionTexts(menu.get()),
              QStringList({QStringLiteral("An Claude senden"), sep, QStringLiteral("Vorschau"),
                           QStringLiteral("Herunterladen…"), QStringLiteral("Bearbeiten…")}) +
                  common);

    // The save panels propose the entry's name, a folder's with ".tar.gz"; cancelled, nothing starts.
    QStringList proposed;
    m_view->askSavePath = [&](const QString &name) {
        proposed.append(name);
        return QString();
    };
    menu->actions()[3]->trigger();
    m_view->handleOpen(file);
    m_view->downloadFolder(folder);
    EXPECT_EQ(proposed, QStringList({"report.pdf", "report.pdf", "logs.tar.gz"}));
    EXPECT_TRUE(m_session->transfers().isEmpty());

    // Paths for the terminal: one slash, spaces kept, control characters (C0, DEL, C1) refused.
    EXPECT_EQ(FileManagerView::terminalPath(QStringLiteral("/"), QStringLiteral("etc")), QStringLiteral("/etc"));
    EXPECT_EQ(FileManagerView::terminalPath(QStringLiteral("/home/u"), QStringLiteral("a b")),
              QStringLiteral("/home/u/a b"));
    for (const QString &bad : {QStringLiteral("a\rb"), QStringLiteral("a\x1b[2J"), QStringLiteral("a\x7f"),
                               QStringLiteral("a\u009b1m")})
        EXPECT_FALSE(FileManagerView::terminalPath(QStringLiteral("/"), bad)) << bad.toStdString();
    // Without a terminal of that server the status says so.
    m_view->sendToClaude(file);
    EXPECT_EQ(m_session->status(),
              QStringLiteral("Kein Terminal für ") + m_session->host().displayName() +
                  QStringLiteral(" offen — öffne ein Terminal und starte claude."));
}

TEST_F(FileManagerViewTest, FormSheetsConfirmWhenValidAndKeepOrClearTheirText)
{
    start();
    server(QStringLiteral("cd %1 && printf x > old && chmod 755 old").arg(q(m_dir)));
    Spin::await(m_session->refresh());

    // New folder: empty disables "Anlegen" and Return does nothing; a cancelled name comes back;
    // Return confirms a name, which is gone the next time.
    const auto focusSheet = [](FormSheet *sheet) {
        QApplication::setActiveWindow(sheet);
        EXPECT_TRUE(QTest::qWaitForWindowActive(sheet));
        EXPECT_TRUE(Spin::until([&] { return QApplication::focusWidget() == sheet->field(); }));
    };
    m_view->openNewFolderSheet();
    FormSheet *sheet = m_view->formSheet();
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());
    focusSheet(sheet);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(sheet->isVisible()) << "Return confirmed an empty sheet";
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("neu 1"));
    EXPECT_TRUE(sheet->confirmButton()->isEnabled());
    sheet->cancelButton()->click();
    ASSERT_TRUE(Spin::until([&] { return !m_view->formSheet() || !m_view->formSheet()->isVisible(); }));
    m_view->openNewFolderSheet();
    EXPECT_EQ(m_view->formSheet()->field()->text(), QStringLiteral("neu 1"));
    focusSheet(m_view->formSheet());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(Spin::until([&] { return entry(QStringLiteral("neu 1")).has_value(); }));
    m_view->openNewFolderSheet();
    EXPECT_EQ(m_view->formSheet()->field()->text(), QString());
    m_view->formSheet()->cancelButton()->click();

    // Mode: always "644", the current permissions beneath; confirming changes them on the server.
    const RemoteEntry old = *entry(QStringLiteral("old"));
    m_view->openModeSheet(old);
    EXPECT_EQ(m_view->formSheet()->field()->text(), QStringLiteral("644"));
    EXPECT_TRUE(m_view->formSheet()->findChild<QLabel *>() != nullptr);
    bool noted = false;
    for (QLabel *label : m_view->formSheet()->findChildren<QLabel *>())
        noted |= label->text() == QStringLiteral("Aktuell: rwxr-xr-x");
    EXPECT_TRUE(noted);
    m_view->formSheet()->confirmButton()->click();
    ASSERT_TRUE(Spin::until([&] { return entry(QStringLiteral("old"))->permissions == QStringLiteral("rw-r--r--"); }));

    // Rename opens with the name, its stem selected: typing replaces the stem, Return confirms.
    server(QStringLiteral("cd %1 && printf t > notes.txt").arg(q(m_dir)));
    Spin::await(m_session->refresh());
    m_view->openRenameSheet(*entry(QStringLiteral("notes.txt")));
    focusSheet(m_view->formSheet());
    EXPECT_EQ(m_view->formSheet()->field()->selectedText(), QStringLiteral("notes"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("plan"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(Spin::until([&] { return entry(QStringLiteral("plan.txt")).has_value(); }));
    m_view->openRenameSheet(*entry(QStringLiteral("old")));
    EXPECT_EQ(m_view->formSheet()->field()->text(), QStringLiteral("old"));
    EXPECT_EQ(m_view->formSheet()->field()->selectedText(), QStringLiteral("old"));
    m_view->formSheet()->field()->setText(QStringLiteral("neu"));
    m_view->formSheet()->confirmButton()->click();
    ASSERT_TRUE(Spin::until([&] { return entry(QStringLiteral("neu")).has_value(); }));

    // Info: a folder has no size; a file shows its exact bytes; the path has one slash.
    m_view->openInfoSheet(*entry(QStringLiteral("neu 1")));
    EXPECT_EQ(m_view->infoSheet()->rowValue(QStringLiteral("Größe")), QStringLiteral("\u2014"));
    EXPECT_EQ(InfoSheet::kindText(*entry(QStringLiteral("neu 1"))), QStringLiteral("Ordner"));
    m_view->openInfoSheet(*entry(QStringLiteral("neu")));
    EXPECT_EQ(m_view->infoSheet()->rowValue(QStringLiteral("Pfad")), m_dir + QStringLiteral("/neu"));
    EXPECT_TRUE(m_view->infoSheet()->rowValue(QStringLiteral("Größe")).endsWith(QStringLiteral(" (1 Bytes)")));
    // "Rechte ändern…" swaps it for the permissions sheet of the same entry.
    m_view->infoSheet()->changeModeButton()->click();
    ASSERT_TRUE(Spin::until([&] {
        return m_view->formSheet() && m_view->formSheet()->windowTitle() == QStringLiteral("Rechte ändern (chmod)");
    }));
    EXPECT_EQ(m_view->formSheet()->field()->text(), QStringLiteral("644"));
}

TEST_F(FileManagerViewTest, EditorSavesOnlyAfterACleanLoad)
{
    start();
    server(QStringLiteral("cd %1 && printf 'eins\\n' > text && printf 'a\\377b' > binary").arg(q(m_dir)));
    Spin::await(m_session->refresh());

    m_view->openEditorSheet(*entry(QStringLiteral("text")));
    EditorSheet *editor = m_view->editorSheet();
    ASSERT_TRUE(editor);
    EXPECT_FALSE(editor->saveButton()->isEnabled());
    ASSERT_TRUE(Spin::until([&] { return !editor->loading(); }));
    EXPECT_EQ(editor->editor()->toPlainText(), QStringLiteral("eins\n"));
    ASSERT_TRUE(editor->saveButton()->isEnabled());
    editor->editor()->setPlainText(QStringLiteral("zwei\n"));
    editor->saveButton()->click();
    ASSERT_TRUE(Spin::until([&] { return !m_view->editorSheet(); }));
    EXPECT_EQ(remoteFile(QStringLiteral("text")), QByteArray("zwei\n"));

    // Bytes that are not UTF-8 would be written back as U+FFFD: no saving.
    m_view->openEditorSheet(*entry(QStringLiteral("binary")));
    editor = m_view->editorSheet();
    ASSERT_TRUE(Spin::until([&] { return !editor->loading(); }));
    EXPECT_FALSE(editor->saveButton()->isEnabled());

    // A load that ends after its sheet was replaced reaches no other editor.
    m_view->openEditorSheet(*entry(QStringLiteral("text")));
    m_view->openEditorSheet(*entry(QStringLiteral("binary")));
    editor = m_view->editorSheet();
    ASSERT_TRUE(Spin::until([&] { return !editor->loading(); }));
    Spin::wait(300); // for the replaced sheet's load
    EXPECT_EQ(editor->editor()->toPlainText(), QStringLiteral("a\uFFFDb"));
}

// A file too large to edit opens no sheet, and the status says why. (What both editors write back
// is tested over both in the remote editor's tests.)
TEST_F(FileManagerViewTest, EditorRefusesAFileTooLargeToEdit)
{
    start();
    server(QStringLiteral("cd %1 && truncate -s 9M big").arg(q(m_dir)));
    Spin::await(m_session->refresh());
    m_view->openEditorSheet(*entry(QStringLiteral("big")));
    EXPECT_FALSE(m_view->editorSheet());
    EXPECT_EQ(m_session->status(), QStringLiteral("„big“ ist mit 9,4 MB zu groß für den Editor (höchstens 8,4 MB)."));
}

// A file the agent made after the listing: the drop uploads without the listing's question, the
// server refuses, and the question comes then. "Abbrechen" is a choice: no failed transfer.
TEST_F(FileManagerViewTest, AnUploadOntoAFileMadeAfterTheListingAsksThen)
{
    start();
    server(QStringLiteral("cd %1 && printf agent > late").arg(q(m_dir)));
    writeLocal(m_local.filePath(QStringLiteral("late")), "mine");
    QString question;
    answerNextQuestion(QStringLiteral("Abbrechen"), &question);
    m_view->uploadDropped({m_local.filePath(QStringLiteral("late"))});
    ASSERT_TRUE(Spin::until([&] { return m_session->status() == QStringLiteral("nicht hochgeladen: late"); }))
        << m_session->status().toStdString();
    EXPECT_EQ(question, QStringLiteral("Ersetzen? | „late“ gibt es auf dem Server schon. Ersetzen?"));
    EXPECT_EQ(remoteFile(QStringLiteral("late")), QByteArray("agent"));
    EXPECT_TRUE(m_session->transfers().isEmpty());

    answerNextQuestion(QStringLiteral("Ersetzen"));
    m_view->uploadDropped({m_local.filePath(QStringLiteral("late"))});
    ASSERT_TRUE(Spin::until([&] { return remoteFile(QStringLiteral("late")) == "mine"; }));
}

// "Löschen" in the row menu asks for a folder as the Delete key does, and deletes a file at once.
TEST_F(FileManagerViewTest, DeletingAFolderFromTheRowMenuAsks)
{
    start();
    server(QStringLiteral("cd %1 && mkdir -p folder/inner && printf x > file").arg(q(m_dir)));
    Spin::await(m_session->refresh());
    QApplication::setActiveWindow(m_view.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_view.get()));
    const auto deleteFromMenu = [&](const QString &name) {
        ASSERT_TRUE(entry(name));
        // The row's menu as the list pops it up, chosen with the keyboard.
        QMenu *menu = m_view->rowMenu(*entry(name), m_view.get());
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_view->list()->viewport()->mapToGlobal(QPoint(20, 20)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        QAction *remove = menu->actions().last();
        ASSERT_EQ(remove->text(), QStringLiteral("Löschen"));
        menu->setActiveAction(remove);
        QTest::keyClick(menu, Qt::Key_Return);
    };
    QString question;
    answerNextQuestion(QStringLiteral("Abbrechen"), &question);
    deleteFromMenu(QStringLiteral("folder"));
    ASSERT_TRUE(Spin::until([&] { return !question.isEmpty(); }));
    EXPECT_EQ(question, QStringLiteral("Ordner löschen | Den Ordner „folder“ mit seinem ganzen Inhalt löschen?"));
    Spin::wait(300); // for a deletion
    EXPECT_TRUE(entry(QStringLiteral("folder")));

    answerNextQuestion(QStringLiteral("Löschen"));
    deleteFromMenu(QStringLiteral("folder"));
    ASSERT_TRUE(Spin::until([&] { return !entry(QStringLiteral("folder")); }));
    deleteFromMenu(QStringLiteral("file"));
    ASSERT_TRUE(Spin::until([&] { return !entry(QStringLiteral("file")); }));
}

// The list from the keyboard, through the window's focus: Return opens a folder and offers a file
// for download, Delete deletes a file and asks first for a folder; an upload onto an existing name
// asks too; the preview closes on Esc and Ctrl+W.
TEST_F(FileManagerViewTest, KeysOfTheListAndItsQuestions)
{
    start();
    server(QStringLiteral("cd %1 && mkdir -p sub/inner && printf old > file && printf b > other").arg(q(m_dir)));
    Spin::await(m_session->refresh());
    QStringList asked;
    m_view->askSavePath = [&](const QString &name) {
        asked << name;
        return QString();
    };
    QApplication::setActiveWindow(m_view.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_view.get()));
    m_view->list()->setFocus();
    ASSERT_TRUE(Spin::until([&] { return QApplication::focusWidget() == m_view->list(); }));
    const auto select = [&](const QString &name) {
        m_view->list()->setCurrentIndex(m_view->model()->index(m_view->model()->rowOf(name), 0));
    };
    // Answers the next message box with the button of that text.
    const auto answer = [](const QString &button) {
        QTimer::singleShot(0, [button] {
            ASSERT_TRUE(Spin::until([] { return QApplication::activeModalWidget() != nullptr; }));
            for (QPushButton *candidate : QApplication::activeModalWidget()->findChildren<QPushButton *>()) {
                if (candidate->text() == button)
                    candidate->click();
            }
        });
    };

    select(QStringLiteral("file"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(asked, QStringList{QStringLiteral("file")});
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
    ASSERT_TRUE(Spin::until([&] { return !entry(QStringLiteral("file")); }));

    select(QStringLiteral("sub"));
    answer(QStringLiteral("Abbrechen"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
    Spin::wait(300); // for a deletion
    EXPECT_TRUE(entry(QStringLiteral("sub")));
    select(QStringLiteral("sub"));
    answer(QStringLiteral("Löschen"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
    ASSERT_TRUE(Spin::until([&] { return !entry(QStringLiteral("sub")); }));

    server(QStringLiteral("cd %1 && mkdir next").arg(q(m_dir)));
    Spin::await(m_session->refresh());
    select(QStringLiteral("next"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_TRUE(Spin::until([&] { return m_session->path() == m_dir + QStringLiteral("/next"); }));
    Spin::await(m_session->goUp());

    // An upload onto an existing name asks; "Abbrechen" sends nothing, "Ersetzen" replaces.
    writeLocal(m_local.filePath(QStringLiteral("other")), "new");
    answer(QStringLiteral("Abbrechen"));
    m_view->uploadDropped({m_local.filePath(QStringLiteral("other"))});
    Spin::wait(300); // for an upload
    EXPECT_EQ(remoteFile(QStringLiteral("other")), QByteArray("b"));
    EXPECT_TRUE(m_session->transfers().isEmpty());
    answer(QStringLiteral("Ersetzen"));
    m_view->uploadDropped({m_local.filePath(QStringLiteral("other"))});
    ASSERT_TRUE(Spin::until([&] { return remoteFile(QStringLiteral("other")) == "new"; }));

    // The preview closes on Esc, and again on Ctrl+W.
    writeLocal(m_local.filePath(QStringLiteral("shown.txt")), "text");
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        FilePreview *preview = FilePreview::shared();
        preview->showFile(m_local.filePath(QStringLiteral("shown.txt")));
        QApplication::setActiveWindow(preview);
        ASSERT_TRUE(QTest::qWaitForWindowActive(preview));
        ASSERT_TRUE(QApplication::focusWidget());
        QTest::keySequence(QApplication::focusWidget(), keys);
        EXPECT_TRUE(Spin::until([&] { return !preview->isVisible(); })) << keys.toString().toStdString();
    }
}

TEST_F(FileManagerViewTest, SyncsMissingAndResizedFilesButNeverDotFiles)
{
    start();
    const QString local = m_local.filePath(QStringLiteral("pane"));
    ASSERT_TRUE(QDir().mkpath(local));
    writeLocal(local + QStringLiteral("/only-local"), "L");
    writeLocal(local + QStringLiteral("/same"), "123");
    writeLocal(local + QStringLiteral("/resized"), "1");
    writeLocal(local + QStringLiteral("/.env"), "local secret");
    server(QStringLiteral("cd %1 && printf abc > same && printf 22 > resized && printf remote > .env && "
                          "printf R > only-remote && printf r > Only-local && mkdir folder")
               .arg(q(m_dir)));
    Spin::await(m_session->refresh());
    m_view->setShowLocalPane(true);
    m_view->localPane()->setPath(local);

    // Server → local: the missing and the resized file; same size with other content stays; the
    // remote .env never overwrites the local one.
    Spin::await(m_view->syncRemoteToLocal());
    EXPECT_EQ(readLocal(local + QStringLiteral("/only-remote")), QByteArray("R"));
    EXPECT_EQ(readLocal(local + QStringLiteral("/resized")), QByteArray("22"));
    EXPECT_EQ(readLocal(local + QStringLiteral("/same")), QByteArray("123"));
    EXPECT_EQ(readLocal(local + QStringLiteral("/.env")), QByteArray("local secret"));
    // Names differing in case are different files.
    EXPECT_EQ(readLocal(local + QStringLiteral("/Only-local")), QByteArray("r"));
    EXPECT_FALSE(QFileInfo::exists(local + QStringLiteral("/folder")));

    // Local → server: what the server lacks; local dot files are never listed, so never sent.
    writeLocal(local + QStringLiteral("/resized"), "4444");
    m_view->localPane()->refresh();
    Spin::await(m_view->syncLocalToRemote());
    EXPECT_EQ(remoteFile(QStringLiteral("only-local")), QByteArray("L"));
    EXPECT_EQ(remoteFile(QStringLiteral("resized")), QByteArray("4444"));
    EXPECT_EQ(remoteFile(QStringLiteral("same")), QByteArray("abc"));
    EXPECT_EQ(remoteFile(QStringLiteral(".env")), QByteArray("remote"));
}

TEST_F(FileManagerViewTest, DragOutFetchesOnlyWhenAskedAndDropUploadsInOneGo)
{
    start();
    server(QStringLiteral("cd %1 && printf 'inhalt' > 'a b.txt' && printf gone > gone && mkdir dir").arg(q(m_dir)));
    Spin::await(m_session->refresh());
    FileListModel *model = m_view->model();
    const QModelIndex folderRow = model->index(model->rowOf(QStringLiteral("dir")), 0);
    EXPECT_FALSE(model->flags(folderRow) & Qt::ItemIsDragEnabled);
    EXPECT_EQ(model->mimeData({folderRow}), nullptr);

    // The drag offers the file; nothing moves until the drop target asks for the data.
    std::unique_ptr<QMimeData> mime(model->mimeData({model->index(model->rowOf(QStringLiteral("a b.txt")), 0)}));
    ASSERT_TRUE(mime);
    EXPECT_TRUE(mime->hasFormat(QStringLiteral("text/uri-list")));
    EXPECT_TRUE(m_session->transfers().isEmpty());
    const QList<QUrl> urls = mime->urls();
    ASSERT_EQ(urls.size(), 1);
    const QFileInfo fetched(urls.first().toLocalFile());
    EXPECT_EQ(fetched.fileName(), QStringLiteral("a b.txt"));
    EXPECT_EQ(readLocal(fetched.filePath()), QByteArray("inhalt"));
    // In a private folder of its own under the user's cache, not in the shared /tmp.
    EXPECT_TRUE(fetched.filePath().startsWith(AppSupportPaths::cachesDirectory() + QLatin1Char('/')));
    EXPECT_EQ(QFileInfo(fetched.path()).permissions() & 0x0077, 0) << fetched.path().toStdString();
    // Asked again, the same copy: one transfer.
    EXPECT_EQ(mime->urls(), urls);
    EXPECT_EQ(m_session->transfers().size(), 1);

    // A file gone from the server gives no data, and the status says why.
    std::unique_ptr<QMimeData> lost(model->mimeData({model->index(model->rowOf(QStringLiteral("gone")), 0)}));
    server(QStringLiteral("rm %1/gone").arg(q(m_dir)));
    EXPECT_TRUE(lost->urls().isEmpty());
    EXPECT_TRUE(m_session->status().startsWith(QStringLiteral("Download fehlgeschlagen: ")))
        << m_session->status().toStdString();

    // Two local files dropped on the list: one upload of both, highlighted while over it.
    writeLocal(m_local.filePath(QStringLiteral("eins")), "1");
    writeLocal(m_local.filePath(QStringLiteral("zwei")), "22");
    QMimeData dropped;
    dropped.setUrls({QUrl::fromLocalFile(m_local.filePath(QStringLiteral("eins"))),
                     QUrl(QStringLiteral("https://example.invalid/x")),
                     QUrl::fromLocalFile(m_local.filePath(QStringLiteral("zwei")))});
    QWidget *target = m_view->list()->viewport();
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(m_view->dropTargeted());
    EXPECT_TRUE(m_view->dropHighlight()->isVisible());
    QDropEvent drop(at, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    EXPECT_FALSE(m_view->dropTargeted());
    ASSERT_TRUE(Spin::until([&] { return entry(QStringLiteral("zwei")).has_value() && entry(QStringLiteral("eins")); }));
    EXPECT_EQ(remoteFile(QStringLiteral("zwei")), QByteArray("22"));
    int uploads = 0;
    for (const FileSession::Transfer &transfer : m_session->transfers())
        uploads += transfer.isUpload;
    EXPECT_EQ(uploads, 2);
}

TEST(TransferFiguresTest, FractionPercentAndRate)
{
    using State = FileSession::Transfer::State;
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1000);
    const auto transfer = [&](qint64 total, qint64 moved, State state) {
        FileSession::Transfer t;
        t.total = total;
        t.transferred = moved;
        t.state = state;
        t.startedAt = start;
        return t;
    };
    struct Case {
        qint64 total, moved;
        State state;
        int percent;
    };
    for (const Case &c : {Case{0, 50, State::running, 0}, Case{100, 250, State::running, 100},
                          Case{1000, 999, State::running, 99}, Case{100, 0, State::done, 100},
                          Case{100, 100, State::running, 100}})
        EXPECT_EQ(TransferFigures::percent(transfer(c.total, c.moved, c.state)), c.percent) << c.total << "/" << c.moved;
    EXPECT_FALSE(TransferFigures::rate(transfer(100, 50, State::running), start.addMSecs(200)));
    EXPECT_FALSE(TransferFigures::rate(transfer(100, 0, State::running), start.addSecs(5)));
    EXPECT_EQ(TransferFigures::rate(transfer(100, 50, State::running), start.addSecs(2)), 25);
}

TEST(FilePreviewTest, ShowsPicturesTextUpToTheCapAndDetailsOfTheRest)
{
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("bild.png"));
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(picture));
    const QString text = dir.filePath(QStringLiteral("notiz.txt"));
    const QString big = dir.filePath(QStringLiteral("gross.txt"));
    const QString binary = dir.filePath(QStringLiteral("daten.bin"));
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Grüße\n");
    }
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(FilePreview::textLimit + 10, 'a'));
    }
    {
        QFile file(binary);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("\x7f" "ELF\x02\x01\x01\0\0\0", 10));
    }
    // One window for all previews, each replacing the one before.
    FilePreview *preview = FilePreview::shared();
    EXPECT_EQ(FilePreview::shared(), preview);
    EXPECT_EQ(preview->windowTitle(), QStringLiteral("Vorschau"));
    EXPECT_EQ(preview->openButton()->text(), QStringLiteral("Mit Standardprogramm öffnen…"));
    preview->showFile(picture);
    EXPECT_EQ(preview->page(), QStringLiteral("image"));
    EXPECT_EQ(preview->imageLabel()->pixmap().size(), QSize(4, 3));
    preview->showFile(text);
    EXPECT_EQ(preview->page(), QStringLiteral("text"));
    EXPECT_EQ(preview->textView()->toPlainText(), QStringLiteral("Grüße\n"));
    EXPECT_TRUE(preview->textView()->isReadOnly());
    preview->showFile(big);
    EXPECT_TRUE(preview->textView()->toPlainText().contains(QStringLiteral("gekürzt")));
    EXPECT_LT(preview->textView()->toPlainText().size(), FilePreview::textLimit + 100);
    preview->showFile(binary);
    EXPECT_EQ(preview->page(), QStringLiteral("details"));
    EXPECT_TRUE(preview->detailsLabel()->text().startsWith(QStringLiteral("daten.bin\n10 Byte")))
        << preview->detailsLabel()->text().toStdString();
    EXPECT_EQ(preview->file(), binary);
    preview->close();
}

// ---- the files pane of a tab ----

class FilesPaneTest : public testing::Test {
protected:
    void SetUp() override
    {
        QV_START_PEER_OR_SKIP(m_server);
        m_shell = std::make_unique<QuorvaneShell>();
    }
    void TearDown() override
    {
        m_pane.reset();
        m_tab.reset();
        m_shell.reset();
        Spin::wait(100); // deletions the teardown queued
    }

    SshServer m_server;
    std::unique_ptr<QuorvaneShell> m_shell;
    std::shared_ptr<TerminalTab> m_tab;
    std::unique_ptr<FilesPane> m_pane;
};

TEST(FilesPaneOfflineTest, WaitsThenLoadsWhileTheTabHasNoConnection)
{
    QuorvaneShell shell;
    const OfflineTab alpha = offlineTab(shell);
    FilesPane pane(nullptr, alpha.tab);
    EXPECT_EQ(pane.page(), QStringLiteral("waiting"));
    // Connected, but the controller has no connection yet: loading, and no session is made.
    alpha.tab->setConnected(true);
    EXPECT_EQ(pane.page(), QStringLiteral("loading"));
    EXPECT_FALSE(alpha.tab->fileSession());
}

TEST_F(FilesPaneTest, WaitsForTheConnectionThenOpensTheShellsFolderOnce)
{
    const SSHHost host = sshProfile(m_server, QStringLiteral("pane"));
    m_shell->hostStore()->add(host);
    m_tab = m_shell->connect(host);
    ASSERT_TRUE(m_tab);
    m_pane = std::make_unique<FilesPane>(nullptr, m_tab);
    if (!m_tab->connected()) {
        EXPECT_EQ(m_pane->page(), QStringLiteral("waiting"));
    }
    ASSERT_TRUE(Spin::until([&] { return m_tab->connected(); }, 20000));
    const QString dir = m_server.makeRemoteDir();
    m_tab->controller()->terminal()->sendText(QStringLiteral("cd ") + RemoteCommand::shellQuote(dir) +
                                              QStringLiteral("\r"));
    // Where the login shell reports its folder, the next session starts there; else at home.
    Spin::until([&] { return m_tab->controller()->currentDirectory() == dir; }, 5000);
    const std::optional<QString> reported = m_tab->controller()->currentDirectory();
    // The session was made on connecting (in the home folder); dropped, the next one starts where
    // the shell stands now.
    ASSERT_TRUE(Spin::until([&] { return m_tab->fileSession() != nullptr; }, 15000));
    m_tab->fileSession()->disconnect();
    m_tab->setFileSession(nullptr);
    ASSERT_TRUE(Spin::until([&] { return m_tab->fileSession() && m_tab->fileSession()->connected(); }, 15000));
    EXPECT_EQ(m_pane->page(), QStringLiteral("files"));
    EXPECT_EQ(m_tab->fileSession()->path(), reported.value_or(m_server.home()));
    const FileSession *first = m_tab->fileSession().get();
    FileSession::openInTab(*m_tab);
    EXPECT_EQ(m_tab->fileSession().get(), first);
}

// A connection cut while an upload runs: the upload fails with "Verbindung unterbrochen", and once
// the tab has connected anew its file manager shows the same folder and the same transfers, the
// failed one with its reason.
TEST_F(FilesPaneTest, AReconnectKeepsTheFolderAndTheTransfers)
{
    const SSHHost host = sshProfile(m_server, QStringLiteral("pane"));
    m_shell->hostStore()->add(host);
    m_tab = m_shell->connect(host);
    ASSERT_TRUE(m_tab);
    m_pane = std::make_unique<FilesPane>(nullptr, m_tab);
    m_pane->resize(900, 520);
    m_pane->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pane.get()));
    ASSERT_TRUE(Spin::until([&] { return m_pane->fileManager() && m_pane->fileManager()->session()->connected(); }, 20000));
    const QString dir = m_server.makeRemoteDir();
    ASSERT_EQ(m_server.run(QStringLiteral("cd ") + RemoteCommand::shellQuote(dir) + QStringLiteral(" && mkdir sub")).exitCode, 0);
    const std::shared_ptr<FileSession> files = m_tab->fileSession();
    Spin::await(files->go(RemotePath(dir + QStringLiteral("/sub"))));
    m_pane->fileManager()->setShowHidden(false);

    QTemporaryDir local;
    const QString big = local.filePath(QStringLiteral("big"));
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(512) << 20));
    }
    // Holds the upload on the server (its cat stopped once 8 MiB are written), then cuts every
    // connection of the server. The watcher is running before the upload starts: on a busy machine
    // its login could take longer than the whole upload.
    const QString watching = dir + QStringLiteral("/watching");
    const QString hold =
        QStringLiteral(": > %3; end=$(($(date +%s) + 60)); while [ \"$(date +%s)\" -lt \"$end\" ]; do "
                       "for p in $(pgrep -u \"$(id -u)\" -f %2); do c=$(pgrep -P \"$p\" -x cat) || continue; "
                       "if [ -n \"$(find %1 -maxdepth 2 -path '*/.quorvane-*/f' -size +8M)\" ]; then "
                       "kill -STOP \"$c\" && echo \"$c\" && exit 0; fi; done; sleep 0.02; done; exit 1")
            .arg(RemoteCommand::shellQuote(dir + QStringLiteral("/sub")),
                 RemoteCommand::shellQuote(QFileInfo(dir).fileName() +
                                           QStringLiteral("/sub/big.*quorvane-[a-z0-9]{10}")),
                 RemoteCommand::shellQuote(watching));
    std::future<SshServer::Result> watcher =
        std::async(std::launch::async, [&] { return m_server.run(hold, {}, 90000); });
    ASSERT_TRUE(Spin::until([&] { return QFile::exists(watching); }, 60000));
    bool ended = false;
    QCoro::connect(files->upload({big}), files.get(), [&] { ended = true; });
    ASSERT_TRUE(
        Spin::until([&] { return watcher.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 90000));
    const SshServer::Result held = watcher.get();
    ASSERT_EQ(held.exitCode, 0) << "the upload's cat was not found writing";
    ASSERT_FALSE(ended);
    m_server.dropSessions();
    ASSERT_TRUE(Spin::until([&] { return ended; }, 30000));
    EXPECT_EQ(files->transfers().first().reason, QStringLiteral("Verbindung unterbrochen"));

    ASSERT_TRUE(Spin::until([&] { return m_tab->connected() && m_tab->fileSession() && m_tab->fileSession()->connected(); }, 30000));
    m_server.run(QStringLiteral("kill -CONT ") + QString::fromLatin1(held.out.trimmed()));
    EXPECT_EQ(m_tab->fileSession(), files);
    ASSERT_TRUE(Spin::until([&] { return m_pane->page() == QStringLiteral("files"); }));
    FileManagerView *view = m_pane->fileManager();
    EXPECT_EQ(view->session(), files.get());
    EXPECT_EQ(view->pathField()->text(), dir + QStringLiteral("/sub"));
    EXPECT_FALSE(view->showHidden());
    // Listed again (the held upload's temporary file may still be there until its cat goes on).
    EXPECT_TRUE(Spin::until([&] { return files->status().endsWith(QStringLiteral(" Einträge — ") + dir + QStringLiteral("/sub")); }))
        << files->status().toStdString();
    view->openTransfersSheet();
    ASSERT_TRUE(view->transfersSheet());
    const QStringList rows = view->transfersSheet()->rowTexts();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows.first().startsWith(QStringLiteral("big | ✗ | ")) && rows.first().endsWith(QStringLiteral(" | Verbindung unterbrochen")))
        << rows.first().toStdString();
    view->transfersSheet()->close();
}

// A tab in files mode inside its session view: the row menu's "An Claude senden" switches the tab
// to its terminal, which takes the pane away only once the menu has returned (the sanitizer build
// reports any use of it after). Back in files mode the view looks as it was left.
TEST_F(FilesPaneTest, HandingAPathToTheTerminalFromTheMenuAndComingBackKeepsTheView)
{
    SessionManager sessions(m_shell.get());
    const SSHHost host = sshProfile(m_server, QStringLiteral("pane"));
    m_shell->hostStore()->add(host);
    m_tab = m_shell->connect(host);
    ASSERT_TRUE(m_tab);
    ASSERT_TRUE(Spin::until([&] { return m_tab->connected(); }, 20000));
    const QString dir = m_server.makeRemoteDir();
    ASSERT_EQ(m_server.run(QStringLiteral("cd ") + RemoteCommand::shellQuote(dir) + QStringLiteral(" && printf x > file"))
                  .exitCode,
              0);
    m_tab->setMode(SessionMode::files);
    auto detail = std::make_unique<SessionDetailView>(m_shell.get(), &sessions, m_tab);
    detail->resize(900, 600);
    detail->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(detail.get()));
    const auto manager = [&]() -> FileManagerView * {
        return detail->filesPane() ? detail->filesPane()->fileManager() : nullptr;
    };
    ASSERT_TRUE(Spin::until([&] { return manager() && manager()->session()->connected(); }, 15000));
    Spin::await(manager()->session()->go(RemotePath(dir)));
    ASSERT_TRUE(Spin::until([&] { return manager()->model()->rowOf(QStringLiteral("file")) >= 0; }));

    // State a rebuilt view must keep.
    manager()->setShowLocalPane(true);
    manager()->setShowHidden(true);
    manager()->setSelection(QStringLiteral("file"));
    const QString localFolder = QDir::tempPath();
    manager()->localPane()->setPath(localFolder);
    const QString uploaded =
        QDir(localFolder).filePath(QStringLiteral("quorvane-pane-test-%1").arg(QCoreApplication::applicationPid()));
    {
        QFile file(uploaded);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("u");
    }
    Spin::await(manager()->session()->upload({uploaded}));
    QFile::remove(uploaded);
    ASSERT_EQ(manager()->session()->transfers().size(), 1);
    const QString count = manager()->toolButton(QStringLiteral("transfers"))->text();
    EXPECT_TRUE(count.endsWith(QStringLiteral("1"))) << count.toStdString();

    QPointer<FileManagerView> first = manager();
    QMenu *menu = first->rowMenu(*first->selectedEntry(), first);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(first->list()->viewport()->mapToGlobal(QPoint(20, 20)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QAction *send = menu->actions().first();
    ASSERT_EQ(send->text(), QStringLiteral("An Claude senden"));
    menu->setActiveAction(send);
    QTest::keyClick(menu, Qt::Key_Return);
    ASSERT_TRUE(Spin::until([&] { return m_tab->mode() == SessionMode::terminal; }));
    ASSERT_TRUE(Spin::until([&] { return first.isNull(); }));

    m_tab->setMode(SessionMode::files);
    ASSERT_TRUE(Spin::until([&] { return manager() != nullptr; }));
    FileManagerView *again = manager();
    EXPECT_TRUE(again->showLocalPane());
    EXPECT_TRUE(again->localPaneView()->isVisible());
    EXPECT_EQ(again->localPane()->path(), localFolder);
    EXPECT_TRUE(again->showHidden());
    EXPECT_EQ(again->selection(), std::optional<QString>(QStringLiteral("file")));
    EXPECT_EQ(again->list()->currentIndex().row(), again->model()->rowOf(QStringLiteral("file")));
    EXPECT_EQ(again->toolButton(QStringLiteral("transfers"))->text(), count);
    detail.reset();
}

} // namespace

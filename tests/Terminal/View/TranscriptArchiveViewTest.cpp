#include "Terminal/View/TranscriptArchiveView.h"
#include "App/AppDelegate.h"
#include "App/SessionManager.h"
#include "Services/AppSupportPaths.h"

#include "fixtures/Spin.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Entry = TranscriptArchiveView::Entry;

QString archivePath(const QString &relative)
{
    return AppSupportPaths::file(QStringLiteral("Transcripts/") + relative);
}

// Writes a file of the archive; a given time becomes its modification time.
QString writeFile(const QString &relative, const QByteArray &bytes, std::optional<qint64> epochSeconds = std::nullopt)
{
    const QString path = archivePath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.flush();
    if (epochSeconds) {
        EXPECT_TRUE(file.setFileTime(QDateTime::fromSecsSinceEpoch(*epochSeconds), QFileDevice::FileModificationTime));
    }
    return path;
}

QStringList listed(const QList<Entry> &entries)
{
    QStringList result;
    for (const Entry &entry : entries)
        result << entry.host + QLatin1Char('/') + entry.name;
    return result;
}

QStringList rows(const TranscriptArchiveView &view)
{
    QStringList result;
    for (int i = 0; i < view.list()->count(); ++i)
        result << view.list()->item(i)->text();
    return result;
}

class TranscriptArchiveViewTest : public testing::Test {
protected:
    void TearDown() override { QDir(archivePath(QString())).removeRecursively(); }

    // Sets the query as typing does and waits for its full-text search.
    void type(const QString &text)
    {
        view.searchField()->setText(text);
        // A busy machine reads the big log of the test below slowly.
        EXPECT_TRUE(Spin::until([&] { return !view.searching(); }, 30000));
    }

    TranscriptArchiveView view;
};

TEST_F(TranscriptArchiveViewTest, ListsLogFilesOfLabelFoldersNewestFirst)
{
    // Nothing archived yet.
    view.show();
    EXPECT_TRUE(view.entries().isEmpty());
    EXPECT_EQ(view.list()->count(), 0);
    EXPECT_EQ(view.viewer()->toPlainText(), QStringLiteral("Protokoll auswählen."));
    view.hide();

    writeFile(QStringLiteral("alpha/2024-01-01_10-00-00.log"), "x", 1'700'000'100);
    writeFile(QStringLiteral("alpha/notes.txt"), "x", 1'700'000'900);
    writeFile(QStringLiteral("alpha/UPPER.LOG"), "x", 1'700'000'900);
    writeFile(QStringLiteral("alpha/deeper/inner.log"), "x", 1'700'000'900);
    writeFile(QStringLiteral("loose.log"), "x", 1'700'000'900);
    writeFile(QStringLiteral("beta/a.log"), QByteArray(1500, 'a'), 1'700'000'300);
    writeFile(QStringLiteral("beta/b.log"), QByteArray(12, 'b'), 1'700'000'300);
    writeFile(QStringLiteral(".hidden/h.log"), "x", 1'700'000'200);

    // Listed again when the view comes on screen again.
    view.show();
    EXPECT_EQ(listed(view.entries()),
              QStringList({"beta/a.log", "beta/b.log", ".hidden/h.log", "alpha/2024-01-01_10-00-00.log"}));
    const Entry &b = view.entries()[1];
    EXPECT_EQ(b.url, archivePath(QStringLiteral("beta/b.log")));
    EXPECT_EQ(b.size, 12);
    EXPECT_EQ(b.date, QDateTime::fromSecsSinceEpoch(1'700'000'300));
    EXPECT_EQ(rows(view), QStringList({"beta", "beta", ".hidden", "alpha"}));

    // The second line: date and time, a middle dot, the size in German.
    const QString detail = view.list()->item(0)->data(Qt::UserRole + 1).toString();
    EXPECT_TRUE(detail.startsWith(QLocale().toString(QDateTime::fromSecsSinceEpoch(1'700'000'300), QLocale::ShortFormat)))
        << detail.toStdString();
    EXPECT_TRUE(detail.endsWith(QStringLiteral(" · 2 kB"))) << detail.toStdString();
    EXPECT_TRUE(view.list()->item(1)->data(Qt::UserRole + 1).toString().endsWith(QStringLiteral(" · 12 Byte")));
}

TEST_F(TranscriptArchiveViewTest, ViewerShowsTheSelectedFileAsItWasWhenSelected)
{
    writeFile(QStringLiteral("web/text.log"), "$ uptime\nläuft seit 3 Tagen\n", 1'700'000'300);
    writeFile(QStringLiteral("web/empty.log"), "", 1'700'000'200);
    writeFile(QStringLiteral("web/binary.log"), "ok \xff\xfe kaputt", 1'700'000'100);
    view.show();
    ASSERT_EQ(view.list()->count(), 3);

    struct Case {
        int row;
        QString content;
        QString shown;
    };
    const Case cases[] = {
        {0, QStringLiteral("$ uptime\nläuft seit 3 Tagen\n"), QStringLiteral("$ uptime\nläuft seit 3 Tagen\n")},
        {1, QString(), QStringLiteral("Protokoll auswählen.")},
        {2, QStringLiteral("(nicht lesbar)"), QStringLiteral("(nicht lesbar)")},
    };
    for (const Case &c : cases) {
        view.list()->setCurrentRow(c.row);
        ASSERT_TRUE(view.selected());
        EXPECT_EQ(*view.selected(), view.entries()[c.row]);
        EXPECT_EQ(view.content(), c.content);
        EXPECT_EQ(view.viewer()->toPlainText(), c.shown);
        EXPECT_TRUE(view.viewer()->isReadOnly());
    }

    // A file that grew is not read again; after a new listing it is a different entry, so nothing
    // is highlighted while the viewer keeps its text.
    view.list()->setCurrentRow(0);
    const Entry before = *view.selected();
    writeFile(QStringLiteral("web/text.log"), "$ uptime\nläuft seit 3 Tagen\n$ exit\n", 1'700'000'400);
    EXPECT_EQ(view.content(), QStringLiteral("$ uptime\nläuft seit 3 Tagen\n"));
    view.reload();
    EXPECT_EQ(view.selected(), before);
    EXPECT_EQ(view.list()->currentRow(), -1);
    EXPECT_EQ(view.content(), QStringLiteral("$ uptime\nläuft seit 3 Tagen\n"));
    view.list()->setCurrentRow(0);
    EXPECT_EQ(view.content(), QStringLiteral("$ uptime\nläuft seit 3 Tagen\n$ exit\n"));
}

TEST_F(TranscriptArchiveViewTest, QueryMatchesLabelsAsTypedAndTextsTrimmed)
{
    const QString deploy = writeFile(QStringLiteral("build/1.log"), "Deploying FOO now", 1'700'000'500);
    writeFile(QStringLiteral("Foo-Box/1.log"), "foo \xff", 1'700'000'400);
    writeFile(QStringLiteral("dep x/1.log"), "nichts", 1'700'000'300);
    writeFile(QStringLiteral("depot/1.log"), "nichts", 1'700'000'200);
    const QString misc = writeFile(QStringLiteral("misc/1.log"), "nichts", 1'700'000'100);
    view.show();
    const QStringList all = {"build", "Foo-Box", "dep x", "depot", "misc"};
    ASSERT_EQ(rows(view), all);

    struct Case {
        QString query;
        QStringList shown;
        QSet<QString> matches;
    };
    const Case cases[] = {
        // Capitals match labels and texts in any case; a file that is no UTF-8 matches by label only.
        {QStringLiteral("FOO"), {"build", "Foo-Box"}, {deploy}},
        // The text is searched for "dep"; a label must hold "dep " with the blank.
        {QStringLiteral("dep "), {"build", "dep x"}, {deploy}},
        // Blanks only: the whole list, no search.
        {QStringLiteral("  \t"), all, {}},
        {QString(), all, {}},
    };
    for (const Case &c : cases) {
        type(c.query);
        EXPECT_EQ(rows(view), c.shown) << c.query.toStdString();
        EXPECT_EQ(view.contentMatches(), c.matches) << c.query.toStdString();
    }

    // Return runs the search again with the same query and reads the files anew.
    type(QStringLiteral("deploying"));
    EXPECT_EQ(rows(view), QStringList({"build"}));
    writeFile(QStringLiteral("misc/1.log"), "now deploying too", 1'700'000'100);
    QTest::keyClick(view.searchField(), Qt::Key_Return);
    EXPECT_TRUE(view.searching());
    EXPECT_TRUE(Spin::until([&] { return !view.searching(); }));
    EXPECT_EQ(view.contentMatches(), QSet<QString>({deploy, misc}));
    EXPECT_EQ(rows(view), QStringList({"build", "misc"}));
}

// A search that a newer one replaced never replaces the newer one's result, and a pipe among the
// logs holds up no search.
TEST_F(TranscriptArchiveViewTest, LateResultOfAnOlderSearchIsDropped)
{
    const QString fast = writeFile(QStringLiteral("fast/a.log"), "alpha beta", 1'700'000'200);
    const QString pipe = archivePath(QStringLiteral("slow/pipe.log"));
    QDir().mkpath(QFileInfo(pipe).absolutePath());
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // A long log with "alpha" only at its very end keeps the first search busy.
    const QString big = archivePath(QStringLiteral("slow/big.log"));
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.seek(256 * 1024 * 1024));
        file.write("alpha");
    }
    view.show();
    ASSERT_EQ(view.entries().size(), 3);

    view.searchField()->setText(QStringLiteral("alpha"));
    EXPECT_TRUE(view.searching());
    type(QStringLiteral("beta"));
    EXPECT_EQ(view.contentMatches(), QSet<QString>({fast}));
    Spin::wait(300); // for the older search's late result
    EXPECT_FALSE(view.searching());
    EXPECT_EQ(view.contentMatches(), QSet<QString>({fast}));
    EXPECT_EQ(listed(view.filtered()), QStringList({"fast/a.log"}));

    // The pipe is skipped, the long log read to its end.
    type(QStringLiteral("alpha"));
    EXPECT_EQ(view.contentMatches(), QSet<QString>({fast, big}));
}

// A log beyond the viewer's limit shows its last part, and a note says so.
TEST_F(TranscriptArchiveViewTest, LongLogShowsItsEndWithANote)
{
    const QByteArray line = "$ make\nBaue Ziel …\n";
    const QByteArray log = line.repeated(6 * 1024 * 1024 / line.size()) + "fertig\n";
    writeFile(QStringLiteral("build/long.log"), log, 1'700'000'300);
    writeFile(QStringLiteral("build/short.log"), "kurz\n", 1'700'000'200);
    view.show();
    ASSERT_EQ(view.list()->count(), 2);

    view.list()->setCurrentRow(0);
    EXPECT_EQ(view.content().toUtf8(), log.right(TranscriptArchiveIndex::viewerLimit));
    EXPECT_TRUE(view.viewer()->toPlainText().endsWith(QStringLiteral("fertig\n")));
    EXPECT_TRUE(view.cutNote()->isVisibleTo(&view));
    EXPECT_EQ(view.cutNote()->text(), QStringLiteral("Nur das Ende wird gezeigt: die letzten 2,1 MB von 6,3 MB."));

    view.list()->setCurrentRow(1);
    EXPECT_EQ(view.content(), QStringLiteral("kurz\n"));
    EXPECT_FALSE(view.cutNote()->isVisibleTo(&view));
}

TEST(TranscriptArchiveWindowTest, CoordinatorOpensTheArchiveWindow)
{
    AppDelegate delegate;
    SessionManager *sessions = delegate.sessions();
    sessions->openTranscriptsWindow();
    QWidget *window = sessions->window(SessionManager::WindowKind::transcripts);
    ASSERT_TRUE(qobject_cast<TranscriptArchiveView *>(window));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Agenten-Protokolle"));
    EXPECT_EQ(window->size(), QSize(760, 480));
    EXPECT_TRUE(window->isVisible());
}

} // namespace

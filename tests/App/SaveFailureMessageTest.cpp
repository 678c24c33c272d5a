// The data folder on a small disk of its own that fills up or turns read-only while the program
// runs, through every real store and the main window's message.
#include "App/SaveFailureMessage.h"
#include "App/AppDelegate.h"
#include "App/AppState.h"
#include "App/QuorvaneShell.h"
#include "App/SessionManager.h"
#include "App/UpdateInstaller.h"
#include "Features/Enhancements/HistoryStore.h"
#include "Features/Enhancements/UsageTracker.h"
#include "Hosts/BookmarkStore.h"
#include "Hosts/HostStore.h"
#include "Hosts/SnippetStore.h"
#include "SSH/KnownHostsStore.h"
#include "Services/AppSupportPaths.h"
#include "Services/SaveFailures.h"
#include "Services/StoreFile.h"
#include "Terminal/CommandHistoryStore.h"
#include "Terminal/CustomThemeStore.h"
#include "Vesk/VeskProtocol.h"

#include "fixtures/SmallDisk.h"
#include "fixtures/Spin.h"
#include "fixtures/WindowLook.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <tuple>

namespace {

const QStringList kStoreFiles = {
    QStringLiteral("hosts.json"),    QStringLiteral("snippets.json"),        QStringLiteral("bookmarks.json"),
    QStringLiteral("themes.json"),   QStringLiteral("command-history.json"), QStringLiteral("known_hosts.json"),
    QStringLiteral("settings.json"), QStringLiteral("history.json"),         QStringLiteral("usage.json"),
};

// What the message calls each file.
const std::map<QString, QString> kTitles = {
    {QStringLiteral("hosts.json"), QStringLiteral("Profile")},
    {QStringLiteral("snippets.json"), QStringLiteral("Snippets")},
    {QStringLiteral("bookmarks.json"), QStringLiteral("Pfad-Lesezeichen")},
    {QStringLiteral("themes.json"), QStringLiteral("Eigene Themes")},
    {QStringLiteral("command-history.json"), QStringLiteral("Befehls-Verlauf")},
    {QStringLiteral("known_hosts.json"), QStringLiteral("Bekannte Host-Keys")},
    {QStringLiteral("settings.json"), QStringLiteral("Einstellungen")},
    {QStringLiteral("history.json"), QStringLiteral("Diktat-Verlauf")},
    {QStringLiteral("usage.json"), QStringLiteral("Diktat-Nutzung")},
};

// The names listed after "Nicht gespeichert: ", in any order.
QSet<QString> unsavedNames(const QMessageBox *box)
{
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^Nicht gespeichert: (.*)\\.\n")).match(box->informativeText());
    if (!match.hasMatch())
        return {};
    const QStringList names = match.captured(1).split(QStringLiteral(", "));
    return QSet<QString>(names.cbegin(), names.cend());
}

QList<QMessageBox *> shownBoxes()
{
    QList<QMessageBox *> boxes;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(window);
            box && box->objectName() == QLatin1String("saveFailed") && box->isVisible())
            boxes.append(box);
    }
    return boxes;
}

std::map<QString, QByteArray> storedFiles()
{
    StoreFile::waitForWrites();
    std::map<QString, QByteArray> files;
    for (const QString &name : kStoreFiles) {
        QFile file(AppSupportPaths::file(name));
        files[name] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<fehlt>");
    }
    return files;
}

// One change of every store of the program, each of which saves its file.
void changeEveryStore(AppDelegate &delegate, const QString &word)
{
    QuorvaneShell *shell = delegate.shell();
    SSHHost host;
    host.id = QUuid::createUuid();
    host.name = word;
    host.host = word + QStringLiteral(".example");
    host.username = QStringLiteral("ana");
    shell->hostStore()->add(host);
    Snippet snippet;
    snippet.title = word;
    snippet.command = QStringLiteral("echo ") + word;
    shell->snippets()->setSnippets({snippet});
    PathBookmark bookmark;
    bookmark.label = word;
    bookmark.path = QStringLiteral("/srv/") + word;
    shell->bookmarks()->setBookmarks({bookmark});
    shell->customThemes()->addNew();
    shell->commandHistory()->record(QStringLiteral("ls ") + word, host.name);
    EXPECT_FALSE(shell->knownHosts()->verify(host.host, 22, QStringLiteral("ssh-ed25519 AAAA") + word).has_value());
    TranscriptionSettings transcription;
    transcription.language = word.left(2);
    delegate.appState()->setTranscriptionSettings(transcription);
    delegate.appState()->history()->record(QStringLiteral("Diktat ") + word, WorkflowType::transcription);
    delegate.appState()->usage()->recordDictation(word.size());
}

class SaveFailureMessageTest : public testing::TestWithParam<SmallDisk::Fault> {
protected:
    void SetUp() override
    {
        QDir(AppSupportPaths::appSupportDirectory()).removeRecursively();
        m_disk = std::make_unique<SmallDisk>(AppSupportPaths::appSupportDirectory(), 2 * 1024 * 1024);
        if (!m_disk->unavailableReason().isEmpty())
            GTEST_SKIP() << m_disk->unavailableReason().toStdString();
        QSettings().setValue(QStringLiteral("quorvane.didSeeHubTips.v2"), true);
        // The details button in German, as the program shows it.
        AppDelegate::installQtTranslations();
    }

    void breakDisk() { ASSERT_TRUE(m_disk->breakWith(GetParam())); }
    void mendDisk() { ASSERT_TRUE(m_disk->mend()); }

    std::unique_ptr<SmallDisk> m_disk;
};

// Every store's save fails on the broken disk: each file keeps what it held, the main window names
// them all once with the reason, without taking the keyboard, and further failed saves of the same
// files add no message. Once the disk takes them again they are written without another change,
// the open message says so, and a later failure is told again.
TEST_P(SaveFailureMessageTest, EveryStoreKeepsItsFileIsNamedOnceAndIsSavedLater)
{
    AppDelegate delegate;
    delegate.appState()->markOnboardingSeen();
    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(Spin::until([&] { return delegate.saveFailureMessage() != nullptr; }));
    QWidget *main = delegate.sessions()->mainWindow();
    ASSERT_TRUE(main);
    changeEveryStore(delegate, QStringLiteral("vorher"));
    const std::map<QString, QByteArray> before = storedFiles();
    for (const auto &[name, bytes] : before)
        ASSERT_NE(bytes, "<fehlt>") << name.toStdString();
    Spin::wait(SaveFailureMessage::gatherMs * 2); // for a message
    ASSERT_TRUE(shownBoxes().isEmpty());

    breakDisk();
    changeEveryStore(delegate, QStringLiteral("nachher"));
    ASSERT_TRUE(Spin::until([] { return shownBoxes().size() == 1; }));
    QMessageBox *box = shownBoxes().constFirst();
    EXPECT_EQ(box->parentWidget(), main);
    // Beside the main window, not in front of the keyboard (the offscreen platform activates
    // every shown window, so the flags are what can be seen here).
    EXPECT_TRUE(box->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(box->windowModality(), Qt::NonModal);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Speichern nicht möglich"));
    EXPECT_EQ(box->text(), QStringLiteral("Speichern nicht möglich: ") + GetParam().reason);
    QSet<QString> titles;
    for (const auto &[file, title] : kTitles)
        titles.insert(title);
    EXPECT_EQ(unsavedNames(box), titles) << box->informativeText().toStdString();
    EXPECT_TRUE(box->informativeText().contains(QStringLiteral("sobald es wieder geht")));
    // Where each file is, behind the details button.
    const QStringList details = box->detailedText().split(u'\n');
    EXPECT_EQ(details.value(0), QStringLiteral("Im Datenordner %1:").arg(AppSupportPaths::appSupportDirectory()));
    for (const auto &[file, title] : kTitles)
        EXPECT_TRUE(details.contains(QStringLiteral("\u2022 %1: %2").arg(title, file)))
            << box->detailedText().toStdString();
    EXPECT_EQ(storedFiles(), before);
    // For a person to look at: in the dark and the light look, the scale in the name.
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
    for (const auto &[theme, look] :
         {std::pair{QStringLiteral("black"), "dark"}, std::pair{QStringLiteral("light"), "light"}}) {
        delegate.shell()->setSelectedThemeID(theme);
        ASSERT_TRUE(WindowLook::waitFor(QLatin1String(look) == QLatin1String("dark")));
        box->grab().save(QDir(QStringLiteral(QV_SCREENSHOT_DIR))
                             .filePath(QStringLiteral("save-failed-%1-%2-x%3.png")
                                           .arg(QLatin1String(GetParam().name), QLatin1String(look), scale)));
    }
    // The stores go on with what the user did.
    EXPECT_EQ(delegate.shell()->hostStore()->hosts().size(), 2);

    changeEveryStore(delegate, QStringLiteral("nochmal"));
    Spin::wait(SaveFailureMessage::gatherMs * 3); // for a second message
    EXPECT_EQ(shownBoxes().size(), 1);
    box->close();
    ASSERT_TRUE(Spin::until([] { return shownBoxes().isEmpty(); }));
    changeEveryStore(delegate, QStringLiteral("weiter"));
    Spin::wait(SaveFailureMessage::gatherMs * 3); // for a second message
    EXPECT_TRUE(shownBoxes().isEmpty()) << "the same files are named once";

    mendDisk();
    SaveFailures::instance()->retryNow();
    ASSERT_TRUE(Spin::until([] { return SaveFailures::instance()->current().isEmpty(); }));
    const std::map<QString, QByteArray> after = storedFiles();
    for (const QString &name : kStoreFiles)
        EXPECT_NE(after.at(name), before.at(name)) << name.toStdString();
    EXPECT_TRUE(after.at(QStringLiteral("hosts.json")).contains("weiter.example"));
    EXPECT_TRUE(after.at(QStringLiteral("known_hosts.json")).contains("AAAAweiter"));
    EXPECT_TRUE(after.at(QStringLiteral("command-history.json")).contains("ls weiter"));

    // A new failure after everything was written is told again; the open message follows the list.
    breakDisk();
    delegate.shell()->commandHistory()->record(QStringLiteral("uptime"), QStringLiteral("web"));
    ASSERT_TRUE(Spin::until([] { return shownBoxes().size() == 1; }));
    box = shownBoxes().constFirst();
    EXPECT_EQ(unsavedNames(box), QSet<QString>{QStringLiteral("Befehls-Verlauf")});
    mendDisk();
    SaveFailures::instance()->retryNow();
    ASSERT_TRUE(Spin::until([&] { return box->text() == QString::fromUtf8(SaveFailureMessage::savedAgainText); }));
    box->close();
}

// Files that fail for different reasons each carry theirs; a stopped archive is named by its label
// and the message says what becomes of its gap.
TEST(SaveFailureMessageTextTest, MixedReasonsAndAStoppedArchive)
{
    const SaveFailureMessage::Texts texts = SaveFailureMessage::texts({
        {AppSupportPaths::file(QStringLiteral("hosts.json")), ENOSPC, 1},
        {AppSupportPaths::file(QStringLiteral("Transcripts/web/2025-01-31_14-05-09.log")), EROFS, 2},
    });
    EXPECT_EQ(texts.text, QStringLiteral("Speichern nicht möglich: kein Platz / nur lesbar"));
    EXPECT_TRUE(texts.informative.startsWith(
        QStringLiteral("Nicht gespeichert: Profile (kein Platz), Transkript-Archiv „web“ (nur lesbar).\n")))
        << texts.informative.toStdString();
    EXPECT_TRUE(texts.informative.endsWith(QStringLiteral(
        "Das Transkript-Archiv ist angehalten; wo Ausgabe fehlt, vermerkt es die Lücke, sobald es weiterschreibt.")));
    EXPECT_EQ(
        texts.detailed.split(u'\n').mid(1),
        QStringList(
            {QStringLiteral("\u2022 Profile (kein Platz): hosts.json"),
             QStringLiteral("\u2022 Transkript-Archiv „web“ (nur lesbar): Transcripts/web/2025-01-31_14-05-09.log")}));
}

INSTANTIATE_TEST_SUITE_P(Disks, SaveFailureMessageTest, testing::ValuesIn(SmallDisk::faults()), SmallDisk::faultName);

// A file of the data folder that is written apart from the stores.
struct SideFile {
    const char *name;
    QString fileName;
    QString title;
    // Readies the writer on a working disk and returns its next write, which writes something new
    // and says whether it was kept.
    std::function<std::function<bool()>()> start;
    // How the message's explanation ends: what becomes of the file meanwhile.
    QString meanwhile = QStringLiteral("wird Quorvane vorher beendet, gehen sie verloren.");

    friend void PrintTo(const SideFile &file, std::ostream *os) { *os << file.name; }
};

const QList<SideFile> kSideFiles = {
    {"phoneInput", QStringLiteral("vesk-replay"), QStringLiteral("Bekannte iPhone-Eingaben"),
     [] {
         auto guard = std::make_shared<VeskReplayGuard>();
         guard->load(AppSupportPaths::file(QStringLiteral("vesk-replay")), QByteArray(32, 'k'));
         EXPECT_TRUE(Spin::until([&] { return guard->ready(); }));
         auto sent = std::make_shared<int>(0);
         // A burst of boxes, more than a page of records: a full disk still takes records into
         // the last page of the file.
         return std::function<bool()>([guard, sent] {
             for (int i = 0; i < 200; ++i)
                 if (!guard->accept(QByteArray::number(++*sent).rightJustified(12, '0')))
                     return false;
             return true;
         });
     },
     QStringLiteral(
         "Eingaben eines iPhones mit älterer App werden abgewiesen, bis sie wieder vermerkt werden können.")},
    {"updateResult", QStringLiteral("update-result.json"), QStringLiteral("Update-Ergebnis"),
     [] {
         return std::function<bool()>([] {
             return UpdateInstaller::writeResult({false, QStringLiteral("Die neue Version startet nicht.")});
         });
     }},
};

class SideFileFailureTest : public testing::TestWithParam<std::tuple<SmallDisk::Fault, SideFile>> {
protected:
    void SetUp() override
    {
        QDir(AppSupportPaths::appSupportDirectory()).removeRecursively();
        m_disk = std::make_unique<SmallDisk>(AppSupportPaths::appSupportDirectory());
        if (!m_disk->unavailableReason().isEmpty())
            GTEST_SKIP() << m_disk->unavailableReason().toStdString();
    }

    std::unique_ptr<SmallDisk> m_disk;
};

// A write of such a file that the disk refuses is named in the message like a store's, with its
// reason, and the message says so once the file takes a write again.
TEST_P(SideFileFailureTest, IsNamedUntilItIsWrittenAgain)
{
    const auto &[fault, file] = GetParam();
    SaveFailureMessage message([] { return nullptr; });
    const std::function<bool()> write = file.start();
    ASSERT_TRUE(write());

    ASSERT_TRUE(m_disk->breakWith(fault));
    EXPECT_FALSE(write());
    const QList<SaveFailures::Failure> failures = SaveFailures::instance()->current();
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures.constFirst().path, AppSupportPaths::file(file.fileName));
    EXPECT_EQ(failures.constFirst().reason(), fault.reason);
    ASSERT_TRUE(Spin::until([] { return shownBoxes().size() == 1; }));
    QMessageBox *box = shownBoxes().constFirst();
    EXPECT_EQ(box->text(), QStringLiteral("Speichern nicht möglich: ") + fault.reason);
    EXPECT_EQ(unsavedNames(box), QSet<QString>{file.title}) << box->informativeText().toStdString();
    EXPECT_TRUE(box->informativeText().endsWith(file.meanwhile)) << box->informativeText().toStdString();

    ASSERT_TRUE(m_disk->mend());
    EXPECT_TRUE(write());
    EXPECT_TRUE(SaveFailures::instance()->current().isEmpty());
    EXPECT_TRUE(Spin::until([&] { return box->text() == QString::fromUtf8(SaveFailureMessage::savedAgainText); }));
    box->close();
}

INSTANTIATE_TEST_SUITE_P(Disks, SideFileFailureTest,
                         testing::Combine(testing::ValuesIn(SmallDisk::faults()), testing::ValuesIn(kSideFiles)),
                         [](const testing::TestParamInfo<SideFileFailureTest::ParamType> &info) {
                             return std::get<0>(info.param).name + std::string("_") + std::get<1>(info.param).name;
                         });

} // namespace

/*
 * Checks the login autostart switch from the outside: LaunchAtLoginService is told to turn on or
 * off, and the outcome is judged by its texts, its signal and the entry file on disk. The fixture
 * clears the folder of that entry before each of its tests, so they begin with autostart off.
 * programOfEntry turns an entry back into a program and its arguments, so tests can compare plain
 * paths and need not know how the service escapes them.
 */
#include "App/AppState.h"
#include "Services/LaunchAtLoginService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <glib.h>

namespace {

const QString kOff = QStringLiteral("Quorvane startet nicht automatisch.");
const QString kOn = QStringLiteral("Quorvane startet beim Anmelden automatisch.");

// The program an autostart entry runs, read the way desktop sessions do: key-file unescaping,
// field-code expansion (%% is a literal %), then shell-style word splitting.
QStringList programOfEntry(const QByteArray &entry)
{
    // Every failure below, be it unreadable data, a missing Exec key or bad quoting, leaves argv
    // empty, so a comparison with the wanted path fails without a crash.
    GKeyFile *file = g_key_file_new();
    QStringList argv;
    if (g_key_file_load_from_data(file, entry.constData(), gsize(entry.size()), G_KEY_FILE_NONE, nullptr)) {
        if (gchar *exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr)) {
            // Pairs are replaced from left to right without overlap, so %%%% becomes %%. Other
            // field codes such as %f are not expanded and would stay in the result.
            const QString expanded = QString::fromUtf8(exec).replace(QStringLiteral("%%"), QStringLiteral("%"));
            g_free(exec);
            gchar **words = nullptr;
            // words is allocated only on success, so it is freed inside this branch.
            if (g_shell_parse_argv(expanded.toUtf8().constData(), nullptr, &words, nullptr)) {
                for (gchar **word = words; *word; ++word)
                    argv.append(QString::fromUtf8(*word));
                g_strfreev(words);
            }
        }
    }
    g_key_file_free(file);
    return argv;
}

// A file that cannot be opened reads as empty, which programOfEntry turns into an empty list.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class LaunchAtLoginTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_path = LaunchAtLoginService::autostartFilePath();
        ASSERT_FALSE(m_path.isEmpty());
        m_dir = QFileInfo(m_path).absolutePath();
        // Whatever stands at the folder's path has to go: a folder with all its entries, or the
        // plain file that the failure test puts there.
        QFileInfo(m_dir).isDir() ? void(QDir(m_dir).removeRecursively()) : void(QFile::remove(m_dir));
    }

    QString m_path;
    QString m_dir;
};

TEST_F(LaunchAtLoginTest, EnableWritesAnEntryThatStartsThisProgramAndDisableRemovesIt)
{
    AppState state;
    LaunchAtLoginService &service = *state.launchAtLogin();
    EXPECT_FALSE(service.isEnabled());
    EXPECT_EQ(service.helperText(), kOff);
    QSignalSpy enabledChanged(&service, &LaunchAtLoginService::isEnabledChanged);

    service.setEnabled(true);
    EXPECT_TRUE(service.isEnabled());
    EXPECT_EQ(service.helperText(), kOn);
    EXPECT_FALSE(service.errorText());
    // The list must hold exactly one word, so an unquoted space in the path or an extra argument
    // would fail here.
    EXPECT_EQ(programOfEntry(readFile(m_path)), QStringList{QCoreApplication::applicationFilePath()});
    // Another instance reads the state itself.
    EXPECT_TRUE(LaunchAtLoginService().isEnabled());

    // Enabling twice is no change, so the signal count stays at 1 and reaches 2 only with the
    // switch-off below.
    service.setEnabled(true);
    EXPECT_EQ(enabledChanged.count(), 1);
    service.setEnabled(false);
    EXPECT_FALSE(service.isEnabled());
    EXPECT_FALSE(QFile::exists(m_path));
    EXPECT_EQ(enabledChanged.count(), 2);
}

TEST_F(LaunchAtLoginTest, AnEntrySwitchedOffCountsAsOff)
{
    // In both cases the file exists and has an Exec line, so its mere presence must not count as
    // on. Either key alone is enough to switch the entry off.
    const QByteArray entries[] = {"[Desktop Entry]\nType=Application\nExec=quorvane\nHidden=true\n",
                                  "[Desktop Entry]\nExec=quorvane\nX-GNOME-Autostart-enabled=false\n"};
    ASSERT_TRUE(QDir().mkpath(m_dir));
    for (const QByteArray &entry : entries) {
        QFile file(m_path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(entry);
        file.close();
        LaunchAtLoginService service;
        EXPECT_FALSE(service.isEnabled()) << entry.constData();
        EXPECT_EQ(service.helperText(), kOff);
    }
}

TEST_F(LaunchAtLoginTest, FailedChangesSayWhatFailedUntilOneSucceeds)
{
    // A file where the autostart folder belongs makes every write fail.
    QFile blocker(m_dir);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    LaunchAtLoginService service;
    service.setEnabled(true);
    EXPECT_FALSE(service.isEnabled());
    EXPECT_EQ(service.helperText(), kOff);
    EXPECT_EQ(service.errorText(), QStringLiteral("Anmeldestart konnte nicht aktiviert werden. Lege Quorvane in den "
                                                  "Installationsordner und versuche es erneut."));
    // The same instance tries again. The folder is now gone altogether, so the service has to
    // create it before it can write the entry.
    ASSERT_TRUE(QFile::remove(m_dir));
    service.setEnabled(true);
    EXPECT_TRUE(service.isEnabled());
    EXPECT_FALSE(service.errorText());

    // An entry that cannot be removed (a folder in its place) cannot be switched off.
    ASSERT_TRUE(QFile::remove(m_path));
    // The child folder x keeps the one at m_path from being empty, so neither a file removal nor
    // the removal of an empty folder can succeed.
    ASSERT_TRUE(QDir().mkpath(m_path + "/x"));
    service.setEnabled(false);
    EXPECT_EQ(service.errorText(),
              QStringLiteral("Anmeldestart konnte nicht deaktiviert werden. Bitte versuche es erneut."));
    // With a folder in the entry's place the helper text is neither kOn nor kOff but a third one.
    EXPECT_EQ(service.helperText(), QStringLiteral("Auf diesem Rechner nicht verfügbar."));
}

TEST(LaunchAtLoginExecTest, AnyPathSurvivesTheDesktopEntryFormat)
{
    // The paths strain different layers: the space needs word quoting, the quotes, $, backtick and
    // backslash need shell escaping, % needs doubling, and a raw newline would end the Exec line.
    // The last one checks UTF-8.
    const QString paths[] = {"/usr/bin/quorvane", "/opt/Meine Programme/quorvane", "/tmp/a\"b'c$d`e\\f%g%%h",
                             "/tmp/zeile\nzwei\tdrei", "/home/jörg/Anwendungen/quorvane"};
    for (const QString &path : paths) {
        SCOPED_TRACE(path.toStdString());
        const QByteArray entry = "[Desktop Entry]\nExec=" + LaunchAtLoginService::execValue(path).toUtf8() + "\n";
        EXPECT_EQ(programOfEntry(entry), QStringList{path});
    }
}

} // namespace

/*
 * Runs real programs on a pseudo-terminal and checks what comes back: output, terminal size, exit
 * code and start errors. Tests that wait connect to the signals before calling start, so output or
 * an end that comes early is not missed. They then wait up to 5000 ms for a text or for one
 * finished signal, whose first argument is the exit code. Input travels the other way through
 * write, either directly or from an emulator.
 */
#include "Terminal/TerminalLocalProcess.h"
#include "Terminal/Engine/TerminalEmulator.h"

#include "fixtures/Spin.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

TEST(TerminalLocalProcessTest, RunsInATerminalOfTheGivenSize)
{
    TerminalLocalProcess process;
    QByteArray output;
    QObject::connect(&process, &TerminalLocalProcess::dataReceived, [&](const QByteArray &b) { output += b; });
    QSignalSpy finished(&process, &TerminalLocalProcess::finished);
    // The shell waits for a line, so the size change lands before the second `stty size`.
    ASSERT_TRUE(process.start("sh", {"-c", "echo \"$0 $TERM\"; stty size; read line; stty size; exit 3"}, "-probe",
                              30, 100))
        << process.errorString().toStdString();
    // Resizing before this text has arrived could let the first `stty size` already report the new
    // size.
    ASSERT_TRUE(Spin::until([&] { return output.contains("30 100"); }, 5000)) << output.toStdString();
    // With no operand after the command text, `sh -c` shows its argv[0] as $0, so this proves the
    // separate name was passed on.
    EXPECT_TRUE(output.contains("-probe xterm-256color"));
    process.resize(40, 120);
    process.write("go\n");
    ASSERT_TRUE(Spin::until([&] { return finished.count() == 1; }, 5000)) << output.toStdString();
    EXPECT_TRUE(output.contains("40 120"));
    EXPECT_EQ(finished.at(0).at(0).toInt(), 3);
    EXPECT_FALSE(process.isRunning());
}

// Closes the loop between both classes: program output feeds the emulator, and what the emulator
// sends goes back to the program as input.
TEST(TerminalLocalProcessTest, FeedsAnEmulatorAndEndsOnHangup)
{
    TerminalEmulator emulator(10, 40);
    TerminalLocalProcess process;
    QObject::connect(&process, &TerminalLocalProcess::dataReceived, &emulator,
                     qOverload<const QByteArray &>(&TerminalEmulator::feed));
    QObject::connect(&emulator, &TerminalEmulator::bytesForHost, &process, &TerminalLocalProcess::write);
    QObject::connect(&emulator, &TerminalEmulator::repliesForHost, &process, &TerminalLocalProcess::write);
    QSignalSpy finished(&process, &TerminalLocalProcess::finished);
    ASSERT_TRUE(process.start("/bin/sh", {}, "-sh", emulator.rows(), emulator.columns(), {"PS1=$ "}));
    // The terminal echoes the typed line, which holds A%sZ; only the executed printf yields A42Z,
    // so the search below cannot match the echo.
    emulator.sendText("printf 'A%sZ\\n' 42\r");
    ASSERT_TRUE(Spin::until([&] { return emulator.find("A42Z", {0, 0}, false).has_value(); }, 5000));
    process.terminate();
    ASSERT_TRUE(Spin::until([&] { return finished.count() == 1; }, 5000));
}

// The program leads a session of its own whose controlling terminal is the pty, so Ctrl+C reaches
// it; it holds no descriptor of ours, and gets SIGINT even where we block or ignore it.
TEST(TerminalLocalProcessTest, TheTerminalControlsTheProgramAndNothingOfOursLeaks)
{
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0); // inheritable, as a library may leave one
    sigset_t interrupt, saved;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    // A blocked signal mask and an ignored signal both survive fork and exec, so the program would
    // inherit them unless start resets them.
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &interrupt, &saved), 0);
    const auto savedAction = std::signal(SIGINT, SIG_IGN);

    TerminalLocalProcess process;
    QByteArray output;
    QObject::connect(&process, &TerminalLocalProcess::dataReceived, [&](const QByteArray &b) { output += b; });
    QSignalSpy finished(&process, &TerminalLocalProcess::finished);
    const bool started = process.start("sh", {"-c", "echo ready; read line"}, {}, 24, 80);
    // Undone before the first ASSERT, which returns on failure and would leave the whole test
    // process ignoring SIGINT.
    std::signal(SIGINT, savedAction);
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ASSERT_TRUE(started) << process.errorString().toStdString();
    ASSERT_TRUE(Spin::until([&] { return output.contains("ready"); }, 5000)) << output.toStdString();

    const QString proc = QStringLiteral("/proc/%1").arg(process.pid());
    // The pipe ends opened above would appear here as further numbers if the program had inherited
    // them.
    EXPECT_EQ(QDir(proc + "/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{"0", "1", "2"}));
    QFile statFile(proc + "/stat");
    ASSERT_TRUE(statFile.open(QIODevice::ReadOnly));
    // After "pid (name) ": state ppid pgrp session tty_nr …
    const QByteArray stat = statFile.readAll();
    // The name may itself contain spaces or brackets, so splitting starts after the last ")".
    // Index 0 is then the state, 3 the session and 4 the terminal.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    ASSERT_GT(fields.size(), 4) << stat.toStdString();
    // A session's id is the pid of its leader.
    EXPECT_EQ(fields[3].toLongLong(), process.pid()) << "session";
    const unsigned ttyNr = fields[4].toUInt();
    struct stat terminal = {};
    ASSERT_EQ(::stat(QFile::encodeName(proc + "/fd/0").constData(), &terminal), 0);
    // The kernel packs tty_nr with the low eight minor bits at the bottom, the major from bit 8
    // and the remaining minor bits from bit 20. Major 136 with minor 3 gives 34819; with minor 300
    // it gives 0x10882C.
    EXPECT_EQ(ttyNr, (minor(terminal.st_rdev) & 0xff) | (major(terminal.st_rdev) << 8) |
                         ((minor(terminal.st_rdev) & ~0xffu) << 12));

    // Byte 3 is Ctrl+C, which the terminal turns into SIGINT for its foreground process group.
    process.write("\x03");
    ASSERT_TRUE(Spin::until([&] { return finished.count() == 1; }, 5000)) << output.toStdString();
    // Death by a signal is reported the way shells do it: 128 + 2 = 130.
    EXPECT_EQ(finished.at(0).at(0).toInt(), 128 + SIGINT);
}

// A folder it cannot enter leaves the program in ours; a program found but not executable finishes
// at once with 127.
TEST(TerminalLocalProcessTest, StartsDespiteAMissingFolderAndReportsAProgramThatCannotRun)
{
    TerminalLocalProcess inOurs;
    QByteArray output;
    QObject::connect(&inOurs, &TerminalLocalProcess::dataReceived, [&](const QByteArray &b) { output += b; });
    QSignalSpy finished(&inOurs, &TerminalLocalProcess::finished);
    ASSERT_TRUE(inOurs.start("sh", {"-c", "echo \"in $PWD\""}, {}, 24, 80, {}, "/nonexistent/folder"));
    ASSERT_TRUE(Spin::until([&] { return finished.count() == 1; }, 5000)) << output.toStdString();
    EXPECT_TRUE(output.contains("in " + QFile::encodeName(QDir::currentPath()))) << output.toStdString();
    EXPECT_EQ(finished.at(0).at(0).toInt(), 0);

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile notAProgram(folder.filePath("not-a-program"));
    ASSERT_TRUE(notAProgram.open(QIODevice::WriteOnly));
    notAProgram.write("neither a script nor a binary\n");
    notAProgram.close();
    // The execute bit lets the file pass as a program, so start returns true and the failure shows
    // only in the exit code.
    notAProgram.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    TerminalLocalProcess broken;
    QSignalSpy brokenFinished(&broken, &TerminalLocalProcess::finished);
    ASSERT_TRUE(broken.start(notAProgram.fileName(), {}, {}, 24, 80)) << broken.errorString().toStdString();
    ASSERT_TRUE(Spin::until([&] { return brokenFinished.count() == 1; }, 5000));
    EXPECT_EQ(brokenFinished.at(0).at(0).toInt(), 127);
    EXPECT_FALSE(broken.isRunning());
}

// Unlike the file that cannot run, a path that does not exist makes start itself return false,
// with the reason in errorString.
TEST(TerminalLocalProcessTest, MissingProgramIsReported)
{
    TerminalLocalProcess process;
    EXPECT_FALSE(process.start("/nonexistent/shell", {}, {}, 24, 80));
    EXPECT_EQ(process.errorString(), "Programm nicht gefunden: /nonexistent/shell");
    EXPECT_FALSE(process.isRunning());
}

} // namespace

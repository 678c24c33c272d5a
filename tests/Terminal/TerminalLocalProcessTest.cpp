#include "Terminal/TerminalLocalProcess.h"
#include "Terminal/Engine/TerminalEmulator.h"

#include "fixtures/Spin.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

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
    ASSERT_TRUE(Spin::until([&] { return output.contains("30 100"); }, 5000)) << output.toStdString();
    EXPECT_TRUE(output.contains("-probe xterm-256color"));
    process.resize(40, 120);
    process.write("go\n");
    ASSERT_TRUE(Spin::until([&] { return finished.count() == 1; }, 5000)) << output.toStdString();
    EXPECT_TRUE(output.contains("40 120"));
    EXPECT_EQ(finished.at(0).at(0).toInt(), 3);
    EXPECT_FALSE(process.isRunning());
}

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
    emulator.sendText("printf 'A%sZ\\n' 42\r");
    ASSERT_TRUE(Spin::until([&] { return emulator.find("A42Z", {0, 0}, false).has_value(); }, 5000));
    process.terminate();
    ASSERT_TRUE(Spin::until([&] { return finished.count() == 1; }, 5000));
}

TEST(TerminalLocalProcessTest, MissingProgramIsReported)
{
    TerminalLocalProcess process;
    EXPECT_FALSE(process.start("/nonexistent/shell", {}, {}, 24, 80));
    EXPECT_EQ(process.errorString(), "Programm nicht gefunden: /nonexistent/shell");
    EXPECT_FALSE(process.isRunning());
}

} // namespace

/*
 * Pins how a new terminal tab starts, when its setters notify, and how session modes are written
 * as text. The tabs are built from a small host profile, and signal spies count what the setters
 * emit. Those counts add up within a test, so the order of the assignments matters, and the silent
 * ones rely on the starting values that the first test checks.
 */
#include "Hosts/TerminalTab.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Only the name varies; host and user stay fixed, so the title made from them is predictable.
SSHHost profile(const QString &name)
{
    SSHHost host;
    host.name = name;
    host.host = QStringLiteral("srv.example");
    host.username = QStringLiteral("deploy");
    return host;
}

TEST(TerminalTabTest, StartsConnectingWithEverythingClosed)
{
    // A name of nothing but blanks counts as no name, so the title falls back to user@host.
    TerminalTab tab(profile(QStringLiteral("  \t")), nullptr);
    EXPECT_FALSE(tab.id().isNull());
    EXPECT_EQ(tab.title(), QStringLiteral("deploy@srv.example"));
    EXPECT_EQ(tab.status(), QStringLiteral("verbinde…"));
    EXPECT_EQ(tab.health(), SessionHealth::connecting);
    EXPECT_EQ(tab.mode(), SessionMode::terminal);
    EXPECT_FALSE(tab.connected());
    EXPECT_FALSE(tab.stats().has_value());
    EXPECT_FALSE(tab.approval().has_value());
    EXPECT_EQ(tab.splitController(), nullptr);
    EXPECT_FALSE(tab.showEditor() || tab.showAIPanel() || tab.aiBusy() || tab.browserBusy() || tab.editBusy());
    EXPECT_NE(TerminalTab(profile(QStringLiteral("a")), nullptr).id(), tab.id());
}

// An equal assignment is silent; a different one notifies exactly once.
TEST(TerminalTabTest, NotifiesOnlyOnChange)
{
    TerminalTab tab(profile(QStringLiteral("web")), nullptr);
    QSignalSpy status(&tab, &TerminalTab::statusChanged);
    QSignalSpy stats(&tab, &TerminalTab::statsChanged);
    QSignalSpy mode(&tab, &TerminalTab::modeChanged);
    QSignalSpy approval(&tab, &TerminalTab::approvalChanged);
    QSignalSpy files(&tab, &TerminalTab::browserFilesChanged);

    // Each value equals the tab's starting state. If a default changes, this block has to change
    // with it.
    tab.setStatus(QStringLiteral("verbinde…"));
    tab.setMode(SessionMode::terminal);
    tab.setStats(std::nullopt);
    tab.setApproval(std::nullopt);
    tab.setBrowserFiles({});
    EXPECT_EQ(status.count() + stats.count() + mode.count() + approval.count() + files.count(), 0);

    ServerStats reading;
    reading.load1 = 0.5;
    reading.date = QDateTime::currentDateTime();
    tab.setStats(reading);
    tab.setStats(reading);
    EXPECT_EQ(stats.count(), 1);
    ServerStats later = reading;
    // Only the time differs here, so a new reading with the same load still notifies.
    later.date = reading.date.addSecs(30);
    tab.setStats(later);
    EXPECT_EQ(stats.count(), 2);

    ClaudeApproval ask;
    ask.question = QStringLiteral("Do you want to proceed?");
    ask.preview = {ClaudeApproval::Line(ClaudeApproval::Line::Kind::context, QStringLiteral("rm -rf build"))};
    tab.setApproval(ask);
    // The same prompt parsed again has new line ids but is the same approval.
    ClaudeApproval again = ask;
    again.preview = {ClaudeApproval::Line(ClaudeApproval::Line::Kind::context, QStringLiteral("rm -rf build"))};
    tab.setApproval(again);
    EXPECT_EQ(approval.count(), 1);

    tab.setBrowserFiles({{QStringLiteral("a"), true}});
    tab.setBrowserFiles({{QStringLiteral("a"), true}});
    // The first assignment differs from the empty list, the second is equal and the third flips
    // the flag, which makes two signals.
    tab.setBrowserFiles({{QStringLiteral("a"), false}});
    EXPECT_EQ(files.count(), 2);

    tab.setStatus(QStringLiteral("verbunden"));
    tab.setMode(SessionMode::files);
    EXPECT_EQ(status.count(), 1);
    EXPECT_EQ(mode.count(), 1);

    // The file session notifies on every assignment, also of the same (absent) session.
    QSignalSpy fileSession(&tab, &TerminalTab::fileSessionChanged);
    // The tab has no session yet, so this assigns what is already there and still counts one
    // signal.
    tab.setFileSession(nullptr);
    EXPECT_EQ(fileSession.count(), 1);
}

TEST(TerminalTabTest, ModeRawValues)
{
    EXPECT_EQ(SessionModes::fromRawValue(QStringLiteral("split")), SessionMode::split);
    EXPECT_EQ(SessionModes::fromRawValue(QStringLiteral("terminal")), SessionMode::terminal);
    // The match is case-sensitive: "files" is a raw value, "Files" is not.
    EXPECT_FALSE(SessionModes::fromRawValue(QStringLiteral("Files")).has_value());
    EXPECT_FALSE(SessionModes::fromRawValue(QString()).has_value());
    QStringList raw;
    for (const SessionMode mode : SessionModes::allCases())
        raw << SessionModes::rawValue(mode);
    // Pins the order of allCases() along with the texts.
    EXPECT_EQ(raw, QStringList({"terminal", "files", "split"}));
}

} // namespace

// The git diff sheet on a large change: a 50,000-line diff generated in a repository on the test
// sshd is fetched with the service's own command, then parsed (parse_ms: output to result) and
// shown in the sheet (show_ms: construction to the first finished paint). Fails when parsing takes
// 200 ms or more or showing 500 ms or more.
#include "Hosts/TerminalTab.h"
#include "Hosts/View/CodeLinesView.h"
#include "Hosts/View/GitDiffSheet.h"
#include "SSH/SSHConnection.h"
#include "Terminal/GitDiffService.h"
#include "Terminal/TerminalSessionController.h"

#include "../SSH/SSHBenchSupport.h"

#include "fixtures/SshServer.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

// Every line replaced, one less in the new text: 24,998 removed and 24,997 added lines and the
// five head lines of the file make 50,000.
constexpr int kOldLines = 24998;
constexpr double kParseLimitMs = 200;
constexpr double kShowLimitMs = 500;

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SshServer server(SshServer::Options{.extraConfig = {}, .keepLog = false, .loginShell = {}, .throwAwayHome = true});
    if (!Bench::startServer(server, "diff_sheet_bench"))
        return 0;
    const SshServer::Result made = server.run(
        QStringLiteral(
            "set -e; mkdir -p ~/repo && cd ~/repo && git init -q && seq 1 %1 | sed 's/^/zeile alt /' > f.txt && "
            "git add f.txt && git -c user.name=b -c user.email=b@b commit -qm alt && "
            "seq 2 %1 | sed 's/^/zeile neu mit etwas mehr text /' > f.txt")
            .arg(kOldLines));
    if (made.exitCode != 0) {
        std::fprintf(stderr, "diff_sheet_bench: cannot make the repository: %s\n", made.err.constData());
        return 1;
    }

    const auto connection = Bench::connectTo(server);
    const SSHCommandResult output =
        Bench::await(connection->exec(GitDiffService::command({server.home() + QStringLiteral("/repo")})));
    Bench::await(connection->close());

    QElapsedTimer timer;
    timer.start();
    const GitDiffResult result = GitDiffService::result(QString::fromUtf8(output.standardOutput), output.exitStatus,
                                                        QString::fromUtf8(output.standardError), true);
    const double parseMs = double(timer.nsecsElapsed()) / 1e6;
    if (result.kind != GitDiffResult::Kind::diff) {
        std::fprintf(stderr, "diff_sheet_bench: no diff (kind %d): %s\n", int(result.kind),
                     result.message.toUtf8().constData());
        return 1;
    }

    auto controller = std::make_shared<TerminalSessionController>(Bench::anyHostKey());
    SSHHost host;
    host.name = QStringLiteral("bench");
    auto tab = std::make_shared<TerminalTab>(host, controller);
    tab->setDiffResult(result);
    tab->setShowDiff(true);
    timer.restart();
    GitDiffSheet sheet(tab);
    sheet.show();
    // Shown: laid out and painted once, the scroll range known.
    sheet.repaint();
    QCoreApplication::processEvents();
    const double showMs = double(timer.nsecsElapsed()) / 1e6;

    // Scrolling to the end builds no widget per line: the view's children stay as they were.
    const qsizetype widgetsBefore = sheet.findChildren<QWidget *>().size();
    sheet.diffView()->scrollToBottom();
    sheet.repaint();
    const qsizetype widgetsAfter = sheet.findChildren<QWidget *>().size();

    std::printf("diff_sheet_lines=%lld parse_ms=%.1f show_ms=%.1f\n", static_cast<long long>(result.lines.size()),
                parseMs, showMs);
    if (parseMs >= kParseLimitMs || showMs >= kShowLimitMs || widgetsAfter != widgetsBefore) {
        std::fprintf(
            stderr, "diff_sheet_bench: over the limits (parse < %.0f ms, show < %.0f ms, widgets %lld -> %lld)\n",
            kParseLimitMs, kShowLimitMs, static_cast<long long>(widgetsBefore), static_cast<long long>(widgetsAfter));
        return 1;
    }
    return 0;
}

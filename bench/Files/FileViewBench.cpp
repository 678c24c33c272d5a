// Measures the file manager's window on a folder of 10,000 entries listed from the loopback sshd:
// the model taking the listing (filter and sort included) and sorting it anew by size, and the
// first paint of the window showing it. The list is a model and a view, so neither grows with
// a widget per row.
#include "Files/FileSession.h"
#include "Files/View/FileListModel.h"
#include "Files/View/FileManagerView.h"
#include "SSH/SSHConnection.h"

#include "../SSH/SSHBenchSupport.h"

#include "fixtures/SshProfile.h"
#include "fixtures/SshServer.h"
#include "fixtures/TestEnvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kEntries = 10000;
constexpr int kDefaultRounds = 5;

double milliseconds(const QElapsedTimer &clock) { return double(clock.nsecsElapsed()) / 1e6; }

} // namespace

int main(int argc, char **argv)
{
    TestEnvironment::prepare();
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const int rounds = Bench::rounds(kDefaultRounds);
    SshServer server;
    if (!Bench::startServer(server, "file_view_bench"))
        return 2;
    const QString remoteDir = server.makeRemoteDir();
    server.run(QStringLiteral("cd '") + remoteDir + QStringLiteral("' && seq -f 'file-%05g.txt' 1 ") +
               QString::number(kEntries) + QStringLiteral(" | xargs touch --"));

    const auto connection = Bench::connectTo(server);
    auto session = std::make_shared<FileSession>(connection, sshProfile(server, QStringLiteral("bench")));
    Bench::await(session->startBorrowed(remoteDir));
    if (session->entries().size() != kEntries) {
        std::fprintf(stderr, "file_view_bench: %lld entries listed: %s\n",
                     static_cast<long long>(session->entries().size()), qPrintable(session->status()));
        return 1;
    }

    std::vector<double> modelRuns, paintRuns;
    for (int round = 0; round < rounds; ++round) {
        // The model taking the listing, then a sort by another column.
        QElapsedTimer clock;
        clock.start();
        FileListModel model(session.get());
        model.toggleSort(FileListModel::SortKey::size);
        model.toggleSort(FileListModel::SortKey::name);
        modelRuns.push_back(milliseconds(clock) / 3.0);
        if (model.rowCount() != kEntries)
            return 1;

        // A window built, shown and painted once with the listing in it.
        clock.restart();
        FileManagerView view(session, nullptr);
        view.resize(900, 600);
        view.show();
        (void)view.grab();
        paintRuns.push_back(milliseconds(clock));
    }
    const double modelMs = Bench::median(modelRuns), paintMs = Bench::median(paintRuns);
    std::printf("fm_view entries=%d model_ms=%.1f first_paint_ms=%.1f\n", kEntries, modelMs, paintMs);
    Bench::await(connection->close());
    return 0;
}

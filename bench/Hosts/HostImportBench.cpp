// Importing a ~/.ssh/config of 3,000 hosts into a store that holds 300 profiles already (a third of
// them found again in the file): ssh_config_import_3000 is the import itself, into the workspace's
// profile store with its hooks installed (reading the file and the merge, off the main thread, then
// the hooks and the notice; the new profiles are encoded and saved between events after that);
// parse_ms beside it is reading the file alone. Medians of the rounds; fails at 1 s or more. The
// same import clicked in the windows is profiles_windows_bench's.
#include "App/QuorvaneShell.h"
#include "Hosts/HostStore.h"

#include "../BenchMedian.h"
#include "../SSH/SSHBenchSupport.h"

#include "fixtures/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kConfigHosts = 3000;
constexpr int kSavedHosts = 300;
constexpr double kLimitMs = 1000;
constexpr int kDefaultRounds = 3;

double milliseconds(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

// A config as people keep them: a block per host with its name, user and port, some with a key,
// a wildcard block, and comments.
QByteArray config()
{
    QByteArray text = "# generated\nHost *\n  ServerAliveInterval 30\n\n";
    for (int i = 0; i < kConfigHosts; ++i) {
        text += "Host node-" + QByteArray::number(i) + " n" + QByteArray::number(i) + "\n";
        text += "  HostName 10." + QByteArray::number(i / 250) + '.' + QByteArray::number(i % 250) + ".7\n";
        text += "  User deploy" + QByteArray::number(i % 7) + "\n";
        text += "  Port " + QByteArray::number(22 + i % 3) + "\n";
        if (i % 4 == 0)
            text += "  IdentityFile ~/.ssh/id_node" + QByteArray::number(i) + "\n";
        text += '\n';
    }
    return text;
}

// Saved profiles; every third one has the host, user and port of a host in the config.
QList<SSHHost> savedHosts()
{
    QList<SSHHost> hosts;
    for (int i = 0; i < kSavedHosts; ++i) {
        SSHHost host;
        host.name = QStringLiteral("saved-%1").arg(i);
        const int twin = i * 10;
        if (i % 3 == 0) {
            host.host = QStringLiteral("10.%1.%2.7").arg(twin / 250).arg(twin % 250);
            host.username = QStringLiteral("deploy%1").arg(twin % 7);
            host.port = 22 + twin % 3;
        } else {
            host.host = QStringLiteral("saved-%1.example").arg(i);
            host.username = QStringLiteral("root");
        }
        hosts.append(host);
    }
    return hosts;
}

} // namespace

int main(int argc, char **argv)
{
    TestEnvironment::prepare();
    QCoreApplication app(argc, argv);
    const int rounds = Bench::rounds(kDefaultRounds);

    QDir().mkpath(TestEnvironment::home() + QStringLiteral("/.ssh"));
    QFile file(TestEnvironment::home() + QStringLiteral("/.ssh/config"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(config()) < 0) {
        std::fprintf(stderr, "host_import_bench: cannot write %s\n", qPrintable(file.fileName()));
        return 1;
    }
    file.close();

    std::vector<double> parseMs, importMs;
    qsizetype imported = 0;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        const qsizetype parsed = HostStore::parseSSHConfig().size();
        parseMs.push_back(milliseconds(clock));
        if (parsed != 2 * kConfigHosts) {
            std::fprintf(stderr, "host_import_bench: %lld profiles read from the config\n",
                         static_cast<long long>(parsed));
            return 1;
        }

        {
            QuorvaneShell shell;
            HostStore *store = shell.hostStore();
            store->setHosts(savedHosts());
            int notices = 0;
            QObject::connect(store, &HostStore::hostsChanged, [&notices] { ++notices; });
            clock.restart();
            // The config is read off the main thread; the import is over when its profiles are in.
            QCoro::waitFor(store->importSSHConfig());
            importMs.push_back(milliseconds(clock));
            imported = store->hosts().size() - kSavedHosts;
            if (notices != 1) {
                std::fprintf(stderr, "host_import_bench: %d notices of the import\n", notices);
                return 1;
            }
        }
    }

    const double import = Bench::median(importMs);
    std::printf("host_import_bench: %d hosts in ~/.ssh/config, %d saved before, %lld imported; median of %d rounds\n",
                kConfigHosts, kSavedHosts, static_cast<long long>(imported), rounds);
    std::printf("ssh_config_import_3000 ms=%.1f parse_ms=%.1f\n", import, Bench::median(parseMs));
    if (import >= kLimitMs) {
        std::fprintf(stderr, "host_import_bench: the import took %.0f ms (limit %.0f ms)\n", import, kLimitMs);
        return 1;
    }
    return 0;
}

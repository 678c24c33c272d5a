// The program with thousands of saved profiles, on an X server of its own (Xvfb), driven through the
// event loop as a user drives it, for 3,000 and 10,000 profiles. What it measures is the longest
// time the main thread does not come back to its event loop (a timer that should fire every
// millisecond records the longest gap between two of its firings), from the request until the
// windows have answered and painted:
// - start: the delegate built on a profile file of that size until the main window is shown and
//   quiet (the build before the event loop runs counts as one stall);
// - import: a click on "~/.ssh/config" in the profiles window, with the main window open, into a
//   store of 300 profiles all found again in the config;
// - delete: a click on a row's trash button in the profiles window;
// - open_local, open_ssh: a local tab, and a tab to the test sshd until it is connected;
// - vitals: a reading of the SSH tab's vitals, as the 30-second poll takes it.
// Each line gives the median of the rounds; max_stall_ms is the largest of those medians. The
// memory line is the heap that 7,000 more profiles take with every window open, per profile.
#include "App/AppDelegate.h"
#include "App/AppState.h"
#include "App/QuorvaneShell.h"
#include "App/SessionManager.h"
#include "Hosts/HostStore.h"
#include "Hosts/TerminalTab.h"
#include "Hosts/View/HubTipsWindow.h"
#include "Hosts/View/ProfilesView.h"

#include "../BenchMedian.h"
#include "../SSH/SSHBenchSupport.h"

#include "fixtures/SshProfile.h"
#include "fixtures/SshServer.h"
#include "fixtures/TestEnvironment.h"
#include "fixtures/XvfbDisplay.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QListView>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <malloc.h>

// Last: Xlib's macros would break the headers above.
#include "fixtures/XTestKeyboard.h"

namespace {

constexpr int kSavedBeforeImport = 300;
constexpr int kDefaultRounds = 3;
// What is left to do after the request was answered (paints, timers of 0 ms) shows within this.
constexpr int kQuietMs = 300;
constexpr int kTimeoutMs = 60000;

// The longest the main thread stayed away from its event loop since the last reset.
class StallMeter {
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    void reset()
    {
        m_last = m_clock.nsecsElapsed();
        m_longest = 0;
    }
    // Counts a block that ran before the event loop could measure it.
    void add(double ms) { m_longest = std::max(m_longest, qint64(ms * 1e6)); }
    double longestMs() const { return double(std::max(m_longest, m_clock.nsecsElapsed() - m_last)) / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// Runs the event loop until `done` holds, then kQuietMs more. False on the time-out.
bool settle(const std::function<bool()> &done)
{
    QEventLoop loop;
    bool met = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (met || !done())
            return;
        met = true;
        QTimer::singleShot(kQuietMs, &loop, &QEventLoop::quit);
    });
    poll.start(2);
    QTimer::singleShot(kTimeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return met;
}

SSHHost profile(int i)
{
    SSHHost host;
    host.name = QStringLiteral("node-%1").arg(i);
    host.host = QStringLiteral("10.%1.%2.7").arg(i / 250).arg(i % 250);
    host.username = QStringLiteral("deploy%1").arg(i % 7);
    host.port = 22 + i % 3;
    return host;
}

QByteArray config(int hosts)
{
    QByteArray text = "# generated\nHost *\n  ServerAliveInterval 30\n\n";
    for (int i = 0; i < hosts; ++i) {
        const SSHHost host = profile(i);
        text += "Host " + host.name.toUtf8() + "\n  HostName " + host.host.toUtf8() + "\n  User " +
                host.username.toUtf8() + "\n  Port " + QByteArray::number(host.port) + "\n";
        if (i % 4 == 0)
            text += "  IdentityFile ~/.ssh/id_node" + QByteArray::number(i) + "\n";
        text += '\n';
    }
    return text;
}

void writeProfiles(const QList<SSHHost> &hosts)
{
    HostStore store;
    store.setHosts(hosts);
}

std::size_t heapInUse()
{
    return mallinfo2().uordblks;
}

struct Scale {
    int profiles;
    std::map<std::string, std::vector<double>> stalls;
    std::vector<double> startToWindow;
    std::size_t heap = 0;
};

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "profiles_windows_bench: %s\n", what);
    std::exit(1);
}

// One start of the program on `count` profiles, with the test server's profile among them, then a
// delete, a local and an SSH tab and a vitals reading.
void startDeleteOpen(Scale &scale, StallMeter &meter, XTestKeyboard &mouse, const SshServer *server, bool measureHeap)
{
    QList<SSHHost> hosts;
    for (int i = 0; i < scale.profiles - 1; ++i)
        hosts.append(profile(i));
    SSHHost sshHost;
    if (server) {
        sshHost = sshProfile(*server, QStringLiteral("fixture"));
        hosts.insert(hosts.size() / 2, sshHost);
    }
    writeProfiles(hosts);
    QSettings().remove(QLatin1String(SessionManager::restoreKey));

    const std::size_t heapBefore = heapInUse();
    QElapsedTimer clock;
    clock.start();
    auto delegate = std::make_unique<AppDelegate>();
    const double built = double(clock.nsecsElapsed()) / 1e6;
    // No greeting: its popup would take the clicks.
    delegate->appState()->markOnboardingSeen();
    QMetaObject::invokeMethod(delegate.get(), &AppDelegate::applicationDidFinishLaunching, Qt::QueuedConnection);
    meter.reset();
    meter.add(built);
    double toWindow = -1;
    if (!settle([&] {
            QWidget *main = delegate->sessions()->mainWindow();
            if (main && main->isVisible() && toWindow < 0)
                toWindow = double(clock.nsecsElapsed()) / 1e6;
            return toWindow >= 0;
        }))
        fail("the main window did not open");
    scale.stalls["start"].push_back(meter.longestMs());
    scale.startToWindow.push_back(toWindow);

    SessionManager *sessions = delegate->sessions();
    QuorvaneShell *shell = sessions->shell();
    sessions->openProfilesWindow();
    auto *profiles = qobject_cast<ProfilesView *>(sessions->window(SessionManager::WindowKind::profiles));
    if (!profiles)
        fail("no profiles window");
    profiles->move(1000, 0);
    settle([&] { return profiles->isVisible(); });

    // Delete the first row through its trash button.
    const qsizetype before = shell->hostStore()->hosts().size();
    const QRect trash = profiles->actionRect(0, ProfilesView::RowAction::remove);
    if (trash.isEmpty())
        fail("the first row of the profiles window is not laid out");
    meter.reset();
    const QPoint at = profiles->list()->viewport()->mapToGlobal(trash.center());
    mouse.click(at.x(), at.y());
    if (!settle([&] { return shell->hostStore()->hosts().size() == before - 1; }))
        fail("the click on the trash button deleted nothing");
    scale.stalls["delete"].push_back(meter.longestMs());

    const qsizetype locals = sessions->localSessions().size();
    meter.reset();
    QTimer::singleShot(0, sessions, [sessions] { sessions->openLocalSession(); });
    if (!settle([&] { return sessions->localSessions().size() == locals + 1; }))
        fail("no local tab opened");
    scale.stalls["open_local"].push_back(meter.longestMs());

    if (server) {
        std::shared_ptr<TerminalTab> tab;
        meter.reset();
        QTimer::singleShot(0, sessions, [&] { tab = sessions->openSSHSession(sshHost); });
        if (!settle([&] { return tab && tab->connected(); }))
            fail("the SSH tab did not connect");
        scale.stalls["open_ssh"].push_back(meter.longestMs());

        meter.reset();
        const std::optional<ServerStats> old = tab->stats();
        QTimer::singleShot(0, shell, [shell, tab] { shell->pollHealth(tab); });
        if (!settle([&] { return tab->stats() && tab->stats() != old; }))
            fail("no vitals reading arrived");
        scale.stalls["vitals"].push_back(meter.longestMs());
    }
    if (measureHeap)
        scale.heap = heapInUse() - heapBefore;
    delegate.reset();
    settle([] { return true; });
}

// The import of a config of `profiles` hosts into 300 saved ones, clicked in the profiles window.
void import(Scale &scale, StallMeter &meter, XTestKeyboard &mouse)
{
    QList<SSHHost> saved;
    for (int i = 0; i < kSavedBeforeImport; ++i)
        saved.append(profile(i * (scale.profiles / kSavedBeforeImport)));
    writeProfiles(saved);
    QSettings().remove(QLatin1String(SessionManager::restoreKey));
    QFile file(TestEnvironment::home() + QStringLiteral("/.ssh/config"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(config(scale.profiles)) < 0)
        fail("cannot write ~/.ssh/config");
    file.close();

    auto delegate = std::make_unique<AppDelegate>();
    delegate->appState()->markOnboardingSeen();
    delegate->applicationDidFinishLaunching();
    SessionManager *sessions = delegate->sessions();
    settle([&] { return sessions->mainWindow() && sessions->mainWindow()->isVisible(); });
    sessions->openProfilesWindow();
    QWidget *profiles = sessions->window(SessionManager::WindowKind::profiles);
    if (!profiles)
        fail("no profiles window");
    profiles->move(1000, 0);
    settle([&] { return profiles->isVisible(); });
    auto *button = profiles->findChild<QPushButton *>(QStringLiteral("import"));
    if (!button)
        fail("the profiles window has no import button");

    HostStore *store = sessions->shell()->hostStore();
    meter.reset();
    const QPoint at = button->mapToGlobal(button->rect().center());
    mouse.click(at.x(), at.y());
    if (!settle([&] { return store->hosts().size() == scale.profiles; }))
        fail("the import did not bring every host of the config");
    scale.stalls["import"].push_back(meter.longestMs());
    delegate.reset();
    settle([] { return true; });
}

} // namespace

int main(int argc, char **argv)
{
    TestEnvironment::prepare();
    XvfbDisplay display;
    QString error;
    if (!display.start(QStringLiteral("1920x1200x24"), &error)) {
        std::fprintf(stderr, "profiles_windows_bench: no X server: %s\n", qPrintable(error));
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    const int rounds = Bench::rounds(kDefaultRounds);
    QDir().mkpath(TestEnvironment::home() + QStringLiteral("/.ssh"));
    // The first launch's windows would cover the ones clicked.
    QSettings().setValue(QLatin1String(HubTipsWindow::seenKey), true);

    XTestKeyboard mouse;
    if (!mouse.ok())
        fail("cannot reach the X server for the clicks");
    SshServer server;
    const bool withServer = SshServer::unavailableReason().isEmpty() && server.start(&error);
    if (!withServer)
        std::fprintf(stderr, "profiles_windows_bench: no SSH tab measured: %s\n", qPrintable(error));
    StallMeter meter;

    std::vector<Scale> scales = {{3000, {}, {}, 0}, {10000, {}, {}, 0}};
    for (Scale &scale : scales) {
        for (int round = 0; round < rounds; ++round) {
            startDeleteOpen(scale, meter, mouse, withServer ? &server : nullptr, round == 0);
            import(scale, meter, mouse);
        }
    }

    std::printf("profiles_windows_bench: Xvfb, main and profiles windows open; median of %d rounds\n", rounds);
    bool over = false;
    for (const Scale &scale : scales) {
        double worst = 0;
        QString parts;
        for (const char *name : {"start", "import", "delete", "open_local", "open_ssh", "vitals"}) {
            const auto it = scale.stalls.find(name);
            if (it == scale.stalls.end())
                continue;
            const double value = Bench::median(it->second);
            worst = std::max(worst, value);
            parts += QStringLiteral(" %1_ms=%2").arg(QLatin1String(name)).arg(value, 0, 'f', 1);
        }
        std::printf("profiles_%d_windows max_stall_ms=%.1f%s start_to_window_ms=%.1f\n", scale.profiles, worst,
                    qPrintable(parts), Bench::median(scale.startToWindow));
        over = over || worst >= 100;
    }
    const double perProfile =
        double(std::int64_t(scales[1].heap) - std::int64_t(scales[0].heap)) / (scales[1].profiles - scales[0].profiles);
    std::printf("profiles_memory bytes_per_profile=%.0f heap_3000_mb=%.1f heap_10000_mb=%.1f\n", perProfile,
                double(scales[0].heap) / 1e6, double(scales[1].heap) / 1e6);
    std::fflush(stdout);
    if (over)
        std::fprintf(stderr, "profiles_windows_bench: a stall reached 100 ms\n");
    return over ? 1 : 0;
}

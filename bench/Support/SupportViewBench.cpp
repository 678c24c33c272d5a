// The remote screen under a 1280 × 720 test stream at 30 frames a second for 30 s: how many of the
// decoded frames the view paints (goal: 95 % or more), and how long a click in the view takes to
// reach the other peer's input channel.
// Prints "support_view fps_in=… fps_shown=… ratio=…" and "input_rtt_ms p50=… p99=…".
// Runs itself again inside a network namespace under a bare X server (in-network-namespace.sh).

#include "Support/RemoteVideoTrack.h"
#include "Support/View/RemoteScreenView.h"

#include "SupportRig.h"
#include "fixtures/Spin.h"
#include "fixtures/TestEnvironment.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr int streamSeconds = 30;
constexpr int clicks = 200;

double percentile(QList<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[std::min<qsizetype>(values.size() - 1, qsizetype(p * values.size()))];
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QV_IN_NETWORK_NAMESPACE")) {
        const QByteArray script = QUORVANE_SOURCE_DIR "/tests/Support/in-network-namespace.sh";
        execl(script.constData(), script.constData(), argv[0], static_cast<char *>(nullptr));
        std::perror("in-network-namespace.sh");
        return 1;
    }
    TestEnvironment::prepare();
    QApplication app(argc, argv);
    SupportRig rig(1280, 720, 30);
    QString why;
    if (!rig.start(&why)) {
        std::fprintf(stderr, "support_view: %s\n", qPrintable(why));
        return 1;
    }
    rig.connect();
    RemoteScreenView *screen = nullptr;
    if (!Spin::until([&] { return (screen = rig.view->screen()) && screen->framesShown() > 0; }, 30000)) {
        std::fprintf(stderr, "support_view: no picture (%s)\n", qPrintable(rig.session->status()));
        return 1;
    }
    Spin::wait(2000); // past the first key frame and the decoder's start
    const std::shared_ptr<RemoteVideoTrack> track = rig.session->remoteVideoTrack();
    const quint64 inBefore = track->framesDelivered();
    const quint64 shownBefore = screen->framesShown();
    QElapsedTimer clock;
    clock.start();
    Spin::wait(streamSeconds * 1000);
    const double seconds = clock.nsecsElapsed() / 1e9;
    const double fpsIn = (track->framesDelivered() - inBefore) / seconds;
    const double fpsShown = (screen->framesShown() - shownBefore) / seconds;
    std::printf("support_view fps_in=%.1f fps_shown=%.1f ratio=%.3f\n", fpsIn, fpsShown,
                fpsIn > 0 ? fpsShown / fpsIn : 0.0);

    QList<double> rtts;
    for (int i = 0; i < clicks; ++i) {
        const qsizetype before = rig.received("click").size();
        const qint64 sentNs = rig.peer.nowNs();
        QTest::mouseClick(screen, Qt::LeftButton, {}, screen->rect().center());
        if (!Spin::until([&] { return rig.received("click").size() > before; }, 5000))
            break;
        rtts.append((rig.received("click").last().second - sentNs) / 1e6);
    }
    std::printf("input_rtt_ms p50=%.2f p99=%.2f\n", percentile(rtts, 0.5), percentile(rtts, 0.99));
    return rtts.size() == clicks ? 0 : 1;
}

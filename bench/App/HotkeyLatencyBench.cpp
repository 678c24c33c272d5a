// Global hotkey latency: from the XTest key press that completes Strg + Alt, plus the time the
// service waits on purpose for the combination to settle, to the started dictation workflow (the
// hotkey service's down event, the workflow made from the settings and its start()). Prints hotkey_latency_ms p50=… p99=… over 200 chords; fails when p99 is 20 ms or more.
// Without $DISPLAY it starts a private Xvfb.
#include "App/HotkeyService.h"
#include "Features/Workflows/WorkflowFactory.h"
#include "Platform/X11KeyWatcher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

constexpr int kChords = 200;
constexpr double kLimitMs = 20;

// A private X server when none is given; stopped with the process object.
bool ensureDisplay(QProcess &xvfb)
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        return true;
    xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                        QStringLiteral("0"), QStringLiteral("640x480x24"),
                                        QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!xvfb.waitForStarted(5000))
        return false;
    QByteArray number;
    while (!number.endsWith('\n') && xvfb.waitForReadyRead(10000))
        number += xvfb.readAllStandardOutput();
    if (number.trimmed().isEmpty())
        return false;
    qputenv("DISPLAY", ":" + number.trimmed());
    return true;
}

// The chords, on connections that are all closed before the X server goes.
int measure()
{
    HotkeyService service;
    if (!service.start()) {
        std::fprintf(stderr, "hotkey_latency_bench: %s\n", qPrintable(service.errorText()));
        return 1;
    }
    Display *keyboard = XOpenDisplay(nullptr);
    const KeyCode control = XKeysymToKeycode(keyboard, XK_Control_L);
    const KeyCode alt = XKeysymToKeycode(keyboard, XK_Alt_L);

    QElapsedTimer clock;
    qint64 sentAt = 0;
    std::vector<double> latencies;
    std::shared_ptr<Workflow> workflow;
    bool released = false;
    service.onHotkeyEvent = [&](const HotkeyEvent &event) {
        if (event.kind == HotkeyEvent::Kind::up) {
            released = true;
            return;
        }
        if (event.kind != HotkeyEvent::Kind::down)
            return;
        workflow = WorkflowFactory::make(*event.type, DictationSettings{});
        workflow->start();
        latencies.push_back(double(clock.nsecsElapsed() - sentAt) / 1e6 - HotkeyService::settleDelayMs);
    };
    clock.start();
    for (int i = 0; i < kChords; ++i) {
        XTestFakeKeyEvent(keyboard, control, True, CurrentTime);
        XSync(keyboard, False);
        const std::size_t before = latencies.size();
        sentAt = clock.nsecsElapsed();
        XTestFakeKeyEvent(keyboard, alt, True, CurrentTime);
        XFlush(keyboard);
        // The event loop's own wake-up on the watcher's socket.
        while (latencies.size() == before && clock.nsecsElapsed() - sentAt < 2'000'000'000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        released = false;
        XTestFakeKeyEvent(keyboard, alt, False, CurrentTime);
        XTestFakeKeyEvent(keyboard, control, False, CurrentTime);
        XFlush(keyboard);
        while (!released && clock.nsecsElapsed() - sentAt < 4'000'000'000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        if (workflow)
            workflow->reset();
    }
    XCloseDisplay(keyboard);
    if (latencies.size() != std::size_t(kChords)) {
        std::fprintf(stderr, "hotkey_latency_bench: %zu of %d chords seen\n", latencies.size(), kChords);
        return 1;
    }
    std::sort(latencies.begin(), latencies.end());
    const double p50 = latencies[latencies.size() / 2];
    const double p99 = latencies[std::size_t(double(latencies.size()) * 0.99) - 1];
    std::printf("hotkey_latency_ms p50=%.3f p99=%.3f\n", p50, p99);
    return p99 < kLimitMs ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QProcess xvfb;
    if (!ensureDisplay(xvfb)) {
        std::fprintf(stderr, "hotkey_latency_bench: no X server (package xvfb)\n");
        return 1;
    }
    const int status = measure();
    if (xvfb.state() != QProcess::NotRunning) {
        xvfb.terminate();
        xvfb.waitForFinished(5000);
    }
    return status;
}

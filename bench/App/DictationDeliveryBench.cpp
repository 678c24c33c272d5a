// Dictation delivery: from the release of the chord (Strg + Alt + Super, held while the microphone of
// a private PulseAudio records) to the dictated text in the terminal program of an xterm, through
// the whole application as it runs: the application delegate's global hotkeys, the microphone
// recorder, the upload to a loopback stand-in for the transcription service, the history, and the
// paste into the window that was in front. The stand-in takes its own time for each answer; that
// time (from the whole upload at the server to its answer written) is the service's, the rest is
// ours. Prints dictation_delivery_ms=… service_ms=… overhead_ms=… (medians of kRuns dictations);
// fails when the overhead is 150 ms or more. Without $DISPLAY it starts a private Xvfb with twm;
// with one, that desktop's window manager is used.
#include "App/AppDelegate.h"
#include "App/AppState.h"
#include "App/SessionManager.h"
#include "Features/Workflows/Workflow.h"
#include "Platform/X11DesktopPaste.h"
#include "Speech/AudioRecorder.h"
#include "Speech/MicrophoneCapture.h"

#include "fixtures/OpenAIStub.h"
#include "fixtures/PulseAudio.h"
#include "fixtures/SessionBus.h"
#include "fixtures/Spin.h"
#include "fixtures/TestEnvironment.h"
#include "fixtures/XvfbDisplay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <vector>

// Last: they bring Xlib's macros.
#include "fixtures/LoggedXterm.h"
#include "fixtures/XTestKeyboard.h"

namespace {

constexpr int kRuns = 10;
constexpr double kLimitMs = 150;
// What the stand-in service takes for each answer, as a real one takes a while.
constexpr int kServiceDelayMs = 200;
const QByteArray kTranscript = "Hallo aus dem Diktat";

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A small window manager on the bench's X server, so windows can be brought to the front.
class WindowManager {
public:
    bool start()
    {
        if (!m_dir.isValid())
            return false;
        const QString rc = m_dir.filePath(QStringLiteral("twmrc"));
        QFile file(rc);
        if (!file.open(QIODevice::WriteOnly) || file.write("NoTitle\nRandomPlacement\n") < 0)
            return false;
        file.close();
        // Under a UTF-8 locale twm looks for a font set that a bare X server lacks, and quits.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral("twm"), {QStringLiteral("-f"), rc});
        if (!m_process.waitForStarted(5000))
            return false;
        Spin::wait(500);
        return m_process.state() == QProcess::Running;
    }
    ~WindowManager()
    {
        m_process.kill();
        m_process.waitForFinished(3000);
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

int measure()
{
    SessionBus bus;
    PulseAudio pulse;
    QString error;
    if (!bus.start(&error) || !pulse.start(&error)) {
        std::fprintf(stderr, "dictation_delivery_bench: %s\n", qPrintable(error));
        return 1;
    }
    OpenAIStub stub;
    if (!stub.startAsOpenAI()) {
        std::fprintf(stderr, "dictation_delivery_bench: the stand-in service did not start\n");
        return 1;
    }
    stub.setTranscriptionResponse({200, kTranscript, kServiceDelayMs, false, "text/plain"});
    QElapsedTimer clock;
    clock.start();
    qint64 receivedAt = 0;
    qint64 serviceNs = 0;
    stub.server().onReceived = [&](const HttpServer::Request &) { receivedAt = clock.nsecsElapsed(); };
    stub.server().onAnswered = [&] { serviceNs += clock.nsecsElapsed() - receivedAt; };

    AudioRecorder::install();
    MicrophoneCapture::install();
    const QString speech = pulse.speak(QStringLiteral("Hallo aus dem Diktat. Hallo aus dem Diktat."), &error);
    if (speech.isEmpty()) {
        std::fprintf(stderr, "dictation_delivery_bench: %s\n", qPrintable(error));
        return 1;
    }

    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    // A dictation that fails says why.
    QObject::connect(delegate.appState()->dictation(), &DictationController::dictationNotice,
                     [](const QString &message) { std::fprintf(stderr, "notice: %s\n", qPrintable(message)); });
    Spin::until([&] { return delegate.sessions()->mainWindow() != nullptr; });
    Spin::wait(500);
    for (QWidget *window : QApplication::topLevelWidgets())
        window->hide();

    LoggedXterm xterm(QStringLiteral(QV_BYTE_LOGGER_BINARY));
    if (!xterm.start()) {
        std::fprintf(stderr, "dictation_delivery_bench: xterm did not start (package xterm)\n");
        return 1;
    }
    X11DesktopPaste desktop;
    XTestKeyboard keyboard;
    const std::vector<KeySym> chord = {XK_Control_L, XK_Alt_L, XK_Super_L};
    std::vector<double> deliveries;
    std::vector<double> services;
    for (int run = 0; run < kRuns; ++run) {
        const PasteTarget target = xterm.target();
        desktop.activate(target);
        if (!Spin::until([&] {
                const std::optional<PasteTarget> active = desktop.activeWindow();
                return active && active->window == target.window;
            })) {
            std::fprintf(stderr, "dictation_delivery_bench: the xterm did not come to the front\n");
            return 1;
        }
        const QByteArray before = xterm.received();
        const auto player = pulse.play(speech);
        keyboard.keys(chord, true);
        if (!Spin::until([&] {
                const Workflow *workflow = delegate.appState()->dictation()->activeWorkflow();
                return workflow && workflow->isRecording();
            })) {
            std::fprintf(stderr, "dictation_delivery_bench: the chord started no dictation\n");
            return 1;
        }
        // Long enough for the microphone's first samples also on a busy machine: a recording
        // that heard too little ends as "Keine Aufnahme erkannt." and delivers nothing.
        Spin::wait(2500);
        serviceNs = 0;
        const qint64 releasedAt = clock.nsecsElapsed();
        keyboard.keys(chord, false);
        const QByteArray expected = before + kTranscript.toHex();
        if (!Spin::until([&] { return xterm.received() == expected; }, 20000)) {
            std::fprintf(stderr, "dictation_delivery_bench: the text did not arrive (%s, expected %s)\n",
                         xterm.received().constData(), expected.constData());
            return 1;
        }
        deliveries.push_back(double(clock.nsecsElapsed() - releasedAt) / 1e6);
        services.push_back(double(serviceNs) / 1e6);
        player->kill();
        player->waitForFinished(2000);
        // The workflow's clean-up after its success, before the next chord.
        Spin::until([&] { return delegate.appState()->dictation()->activeWorkflow() == nullptr; });
    }
    const double delivery = median(deliveries);
    const double service = median(services);
    std::printf("dictation_delivery_ms=%.1f service_ms=%.1f overhead_ms=%.1f\n", delivery, service,
                delivery - service);
    return delivery - service < kLimitMs ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    TestEnvironment::prepare();
    XvfbDisplay xvfb;
    const bool ownDisplay = qEnvironmentVariableIsEmpty("DISPLAY");
    if (ownDisplay) {
        QString error;
        if (!xvfb.start(QStringLiteral("1280x800x24"), &error)) {
            std::fprintf(stderr, "dictation_delivery_bench: %s\n", qPrintable(error));
            return 1;
        }
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quorvane"));
    QApplication::setApplicationName(QStringLiteral("Quorvane"));
    WindowManager windowManager;
    if (ownDisplay && !windowManager.start()) {
        std::fprintf(stderr, "dictation_delivery_bench: twm did not start (package twm)\n");
        return 1;
    }
    return measure();
}

#include "App/AppDelegate.h"
#include "App/InstallLocation.h"
#include "App/UpdateInstaller.h"
#include "App/UpdateService.h"
#include "Platform/AccessibilityBusGuard.h"
#include "Platform/SingleInstance.h"
#include "Speech/AudioRecorder.h"
#include "Speech/MicrophoneCapture.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QTextStream>
#include <QSocketNotifier>

#include <csignal>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe work here; the event loop does the rest.
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the run through the event loop, so everything is torn down in order.
void quitOnTerminationSignals(QApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char byte;
        [[maybe_unused]] const auto n = ::read(g_signalPipe[0], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// `quorvane --dictate` of a key binding goes to the running program before this one builds a
// whole GUI, which would hold up the start of the recording. The exit status when it went there;
// none when no program took it.
std::optional<int> handOverDictation(int &argc, char **argv)
{
    bool dictates = false;
    for (int i = 1; i < argc; ++i)
        dictates = dictates || AppDelegate::dictateCommand(QString::fromLocal8Bit(argv[i])).has_value();
    if (!dictates)
        return std::nullopt;
    QCoreApplication early(argc, argv);
    // A connection of its own, closed before the application of the GUI takes over.
    const QString connection = QStringLiteral("quorvane-hand-over");
    bool handed = false;
    {
        SingleInstance instance(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection));
        handed = instance.handOver(QCoreApplication::arguments().mid(1)) == SingleInstance::Role::secondary;
    }
    QDBusConnection::disconnectFromBus(connection);
    return handed ? std::optional<int>(0) : std::nullopt;
}

} // namespace

int main(int argc, char *argv[])
{
    // The updater's installer mode and the version answer run without a display.
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == UpdateInstaller::modeArgument) {
            QCoreApplication installer(argc, argv);
            AppDelegate::describeApplication();
            return UpdateInstaller::run(QCoreApplication::arguments());
        }
        if (argument == "--version") {
            QTextStream(stdout) << "quorvane " << QUORVANE_VERSION << '\n';
            return 0;
        }
    }
    if (const std::optional<int> status = handOverDictation(argc, argv))
        return *status;
    QApplication app(argc, argv);
    AppDelegate::describeApplication();
    AppDelegate::installQtTranslations();
    // Before any window: the accessibility bridge comes up with the first one.
    AccessibilityBusGuard::install();
    // A tray application keeps running when its last window closes.
    QApplication::setQuitOnLastWindowClosed(false);

    // A second launch (a "quorvane:" link opened from the desktop) hands its arguments over and ends.
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    SingleInstance instance;
    switch (instance.start(arguments)) {
    case SingleInstance::Role::secondary:
        return 0;
    case SingleInstance::Role::busy: {
        // Never a second program on the same files: the running one takes the request when it
        // wakes (the call waits in its queue).
        const QString message = QStringLiteral("Quorvane läuft bereits, reagiert aber gerade nicht. Sobald es "
                                               "wieder reagiert, übernimmt es, was du geöffnet hast.");
        QTextStream(stderr) << message << '\n';
        if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
            QMessageBox box(QMessageBox::Information, QStringLiteral("Quorvane läuft bereits"), message,
                            QMessageBox::Ok);
            box.setObjectName(QStringLiteral("alreadyRunning"));
            box.exec();
        }
        return 1;
    }
    case SingleInstance::Role::primary:
    case SingleInstance::Role::alone:
        break;
    }
    quitOnTerminationSignals(app);

    // Every dictation workflow records the microphone through this recorder; live dictation
    // listens to it through the capture.
    AudioRecorder::install();
    MicrophoneCapture::install();
    AppDelegate delegate;
    delegate.acceptLaterLaunches(&instance);
    // What the installer of a previous update left, then one silent look for a newer build.
    delegate.updater()->takeInstallerResult();
    delegate.updater()->checkInBackground();
    QMetaObject::invokeMethod(&delegate, &AppDelegate::applicationDidFinishLaunching, Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        &delegate, [&delegate, arguments] { delegate.openArguments(arguments); }, Qt::QueuedConnection);
    const int status = app.exec();
    // A copy into the per-user prefix takes over in this process's place.
    if (const std::optional<QString> program = InstallLocation::pendingRelaunch()) {
        const QByteArray path = QFile::encodeName(*program);
        char *const argv[] = {const_cast<char *>(path.constData()), nullptr};
        ::execv(path.constData(), argv);
    }
    return status;
}

#include "App/AppDelegate.h"
#include "App/InstallLocation.h"
#include "App/UpdateInstaller.h"
#include "App/UpdateService.h"
#include "Platform/AccessibilityBusGuard.h"
#include "Platform/SingleInstance.h"
#include "Services/AppSupportPaths.h"
#include "Speech/AudioRecorder.h"
#include "Speech/MicrophoneCapture.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QTextStream>
#include <QSocketNotifier>

#include <csignal>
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

// SIGTERM, SIGINT and SIGHUP (the terminal the program was started from closed) end the run through
// the event loop, so everything is torn down in order and what waits is written.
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
    sigaction(SIGHUP, &action, nullptr);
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
    instance.setLockFile(AppSupportPaths::file(QStringLiteral("instance.lock")));
    switch (instance.start(arguments)) {
    case SingleInstance::Role::secondary:
        return 0;
    case SingleInstance::Role::busy:
    case SingleInstance::Role::elsewhere: {
        // Never a second program on the same files: a busy one takes the request when it wakes
        // (the call waits in its queue); one on another bus must be ended by the user.
        const QString message = instance.refusal();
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

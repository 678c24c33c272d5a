#include "App/AppDelegate.h"
#include "App/InstallLocation.h"
#include "App/ProgramLifetime.h"
#include "App/UpdateInstaller.h"
#include "App/UpdateService.h"
#include "Platform/AccessibilityBusGuard.h"
#include "Platform/SingleInstance.h"
#include "Services/AppSupportPaths.h"
#include "Services/StoreFile.h"
#include "Speech/AudioRecorder.h"
#include "Speech/MicrophoneCapture.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QTextStream>

#include <memory>
#include <optional>
#include <unistd.h>

namespace {

// `quorvane --dictate` of a key binding goes to the running program before this one builds a
// whole GUI, which would hold up the start of the recording. The exit status when it went there;
// none when no program runs.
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
    SingleInstance::Role role = SingleInstance::Role::alone;
    {
        SingleInstance instance(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection));
        role = instance.handOver(QCoreApplication::arguments().mid(1));
    }
    QDBusConnection::disconnectFromBus(connection);
    if (role == SingleInstance::Role::secondary)
        return 0;
    // A running program that does not answer keeps the request queued; a second wait for it below
    // would only double the time until the key binding's command ends.
    if (role == SingleInstance::Role::busy) {
        QTextStream(stderr) << SingleInstance::busyRefusal() << '\n';
        return 1;
    }
    return std::nullopt;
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

    const bool onScreen = QGuiApplication::platformName() != QLatin1String("offscreen");
    // A data folder that is there but cannot be read would look like a first start: no profiles,
    // default settings, and every server's host key taken as new.
    if (const QString reason = AppSupportPaths::unreadableReason(); !reason.isEmpty()) {
        const QString message = AppSupportPaths::unreadableFolderText(reason);
        QTextStream(stderr) << message << '\n';
        if (onScreen) {
            QMessageBox box(QMessageBox::Critical, QStringLiteral("Datenordner nicht lesbar"), message,
                            QMessageBox::Ok);
            box.setTextFormat(Qt::PlainText);
            box.exec();
        }
        return 1;
    }

    // A second launch (a "quorvane:" link opened from the desktop) hands its arguments over and ends.
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    SingleInstance instance;
    instance.setLockFile(AppSupportPaths::file(QStringLiteral("instance.lock")));
    // Never a second program on the same files: a busy running one takes the request when it wakes
    // (the call waits in its queue), and the wait for it is said after a moment, not after half a
    // minute of nothing ("OK" ends it); one on another bus must be ended by the user.
    std::unique_ptr<QMessageBox> notice;
    const auto showNotice = [&](const QString &message, const QString &title) {
        notice = std::make_unique<QMessageBox>(QMessageBox::Information, title, message, QMessageBox::Ok);
        notice->setObjectName(QStringLiteral("alreadyRunning"));
        QObject::connect(notice.get(), &QDialog::finished, &instance, &SingleInstance::stopWaiting);
        notice->show();
    };
    if (onScreen)
        instance.onSlowAnswer = [&] {
            showNotice(SingleInstance::busyRefusal(), QStringLiteral("Quorvane läuft bereits"));
        };
    const SingleInstance::Role role = instance.start(arguments);
    switch (role) {
    case SingleInstance::Role::secondary:
        return 0;
    case SingleInstance::Role::busy:
    case SingleInstance::Role::elsewhere:
    case SingleInstance::Role::noLock: {
        const QString message = instance.refusal();
        QTextStream(stderr) << message << '\n';
        // Still on screen when the wait ran out: it stays until read. Closed: the user has read it.
        if (onScreen && !notice)
            showNotice(message, role == SingleInstance::Role::noLock ? QStringLiteral("Datenordner nicht nutzbar")
                                                                     : QStringLiteral("Quorvane läuft bereits"));
        else if (notice)
            notice->setText(message);
        if (notice && notice->isVisible())
            notice->exec();
        return 1;
    }
    case SingleInstance::Role::primary:
    case SingleInstance::Role::alone:
        break;
    }
    ProgramLifetime::quitOnTerminationSignals();
    ProgramLifetime::manageTransfers();

    // Every dictation workflow records the microphone through this recorder; live dictation
    // listens to it through the capture.
    AudioRecorder::install();
    MicrophoneCapture::install();
    int status = 0;
    {
        AppDelegate delegate;
        delegate.acceptLaterLaunches(&instance);
        // What the installer of a previous update left, then one silent look for a newer build.
        delegate.updater()->takeInstallerResult();
        delegate.updater()->checkInBackground();
        QMetaObject::invokeMethod(&delegate, &AppDelegate::applicationDidFinishLaunching, Qt::QueuedConnection);
        QMetaObject::invokeMethod(
            &delegate, [&delegate, arguments] { delegate.openArguments(arguments); }, Qt::QueuedConnection);
        status = app.exec();
    }
    // What the stores handed over reaches the disk before the run ends or the copy takes over.
    StoreFile::waitForWrites();
    // A copy into the per-user prefix takes over in this process's place.
    if (const std::optional<QString> program = InstallLocation::pendingRelaunch()) {
        const QByteArray path = QFile::encodeName(*program);
        char *const argv[] = {const_cast<char *>(path.constData()), nullptr};
        ::execv(path.constData(), argv);
    }
    return status;
}

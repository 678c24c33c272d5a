// The phone link's capture and encoding on both roads, on the same 1280 × 800 screen with the same
// moving picture, in one run: the X11 road (XShm) under a bare X server, the Wayland road
// (ScreenCast portal, PipeWire) on the headless sway desktop of the tests. For each it prints
//   vesk_road road=… fps=… cpu_percent=…
// (CPU of this process, which captures and encodes, in percent of one core), then
//   vesk_roads wayland/x11 fps_ratio=… cpu_ratio=…
// Goal: the Wayland road holds the 20 fps of the X11 road (fps ratio at least 0.95).
//
//   vesk_road_bench                  both roads and the ratios
//   vesk_road_bench --road x11|wayland   one road (wayland: inside tests/fixtures/wayland-desktop.sh)
//   vesk_road_bench --motion          the moving picture, a full-screen window of its own
#include "Vesk/VeskScreenStream.h"

#include "fixtures/Spin.h"
#include "fixtures/XvfbDisplay.h"

#include <QBackingStore>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QRasterWindow>
#include <QRegularExpression>
#include <QTimer>

#include <cstdio>
#include <optional>

#include <sys/resource.h>

namespace {

constexpr int kSeconds = 20;
const QString kScreen = QStringLiteral("1280x800");

// A few coloured blocks move every 40 ms: a desktop in use, not noise. Each step repaints only
// the blocks, as an application would.
class Motion : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        if (m_first) {
            painter.fillRect(QRect(QPoint(0, 0), size()), Qt::darkGray);
            m_first = false;
        }
        auto *random = QRandomGenerator::global();
        for (int i = 0; i < 12; ++i)
            painter.fillRect(random->bounded(1100), random->bounded(680), 40 + random->bounded(160),
                             30 + random->bounded(110), QColor::fromRgb(random->generate() & 0xffffff));
    }

private:
    bool m_first = true;
};

int motion(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    Motion window;
    window.setGeometry(0, 0, 1280, 800);
    window.showFullScreen();
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &window, [&] { window.update(); });
    timer.start(40);
    return app.exec();
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
         + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int road(int argc, char **argv, const QString &name)
{
    QCoreApplication app(argc, argv);
    XvfbDisplay x;
    if (name == QLatin1String("x11")) {
        QString error;
        if (!x.start(kScreen + QStringLiteral("x24"), &error)) {
            std::fprintf(stderr, "vesk_road: %s\n", qPrintable(error));
            return 1;
        }
    }
    QProcess picture;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), name == QLatin1String("x11") ? QStringLiteral("xcb")
                                                                                         : QStringLiteral("wayland"));
    picture.setProcessEnvironment(environment);
    picture.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    picture.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--motion")});
    Spin::wait(1500);

    auto *stream = new VeskScreenStream;
    QRect display;
    QString failure;
    int frames = 0;
    bool counting = false;
    QObject::connect(stream, &VeskScreenStream::started, [&](QRect rect) { display = rect; });
    QObject::connect(stream, &VeskScreenStream::failed, [&](const QString &d) { failure = d; });
    QObject::connect(stream, &VeskScreenStream::refused, [&](const QString &d) { failure = d; });
    QObject::connect(stream, &VeskScreenStream::encoded, [&](const VeskEncodedFrame &) { frames += counting ? 1 : 0; });
    stream->start();
    // A second to settle (portal, first key frame, encoder warm-up), then the measured stretch.
    Spin::until([&] { return !display.isEmpty() || !failure.isEmpty(); }, 20000);
    Spin::wait(1000);
    counting = true;
    const double cpuBefore = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    Spin::wait(kSeconds * 1000);
    counting = false;
    const double elapsed = double(clock.elapsed()) / 1000.0;
    const double cpu = cpuSeconds() - cpuBefore;
    delete stream;
    picture.terminate();
    picture.waitForFinished(3000);
    if (!failure.isEmpty() || display.isEmpty()) {
        std::fprintf(stderr, "vesk_road %s: %s\n", qPrintable(name), qPrintable(failure));
        return 1;
    }
    std::printf("vesk_road road=%s display=%dx%d fps=%.2f cpu_percent=%.1f\n", qPrintable(name), display.width(),
                display.height(), frames / elapsed, 100.0 * cpu / elapsed);
    return 0;
}

// Runs one road as a process of its own and gives its fps and CPU, echoing its line.
std::optional<std::pair<double, double>> measure(const QString &program, const QStringList &arguments,
                                                 const QProcessEnvironment &environment)
{
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, arguments);
    child.waitForFinished((kSeconds + 90) * 1000);
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    std::fputs(qPrintable(out), stdout);
    const auto match = QRegularExpression(QStringLiteral("fps=([0-9.]+) cpu_percent=([0-9.]+)")).match(out);
    if (child.exitCode() != 0 || !match.hasMatch())
        return std::nullopt;
    return std::pair{match.captured(1).toDouble(), match.captured(2).toDouble()};
}

int both(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();
    QProcessEnvironment x11 = QProcessEnvironment::systemEnvironment();
    x11.remove(QStringLiteral("WAYLAND_DISPLAY"));
    x11.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("x11"));
    const auto onX11 = measure(self, {QStringLiteral("--road"), QStringLiteral("x11")}, x11);
    QProcessEnvironment wayland = QProcessEnvironment::systemEnvironment();
    wayland.insert(QStringLiteral("QV_SCREEN"), kScreen);
    const auto onWayland = measure(QStringLiteral(QUORVANE_SOURCE_DIR "/tests/fixtures/wayland-desktop.sh"),
                                   {self, QStringLiteral("--road"), QStringLiteral("wayland")}, wayland);
    if (!onX11 || !onWayland) {
        std::fprintf(stderr, "vesk_roads: a road did not run\n");
        return 1;
    }
    std::printf("vesk_roads wayland/x11 fps_ratio=%.3f cpu_ratio=%.3f\n", onWayland->first / onX11->first,
                onX11->second > 0 ? onWayland->second / onX11->second : 0.0);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const QStringList arguments = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list << QString::fromLocal8Bit(argv[i]);
        return list;
    }();
    if (arguments.value(0) == QLatin1String("--motion"))
        return motion(argc, argv);
    if (arguments.value(0) == QLatin1String("--road"))
        return road(argc, argv, arguments.value(1));
    return both(argc, argv);
}

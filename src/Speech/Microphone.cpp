#include "Speech/Microphone.h"

#include <QCoreApplication>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <pulse/error.h>
#include <pulse/simple.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// One read: 20 ms of samples, so that levels and live transcription follow the voice closely.
constexpr std::size_t chunkBytes = Microphone::sampleRate / 50 * sizeof(qint16);
// How long opening may take: a local sound server answers within milliseconds; one that accepts
// the connection and then hangs would hold the window.
constexpr auto openTimeout = std::chrono::seconds(3);
// How long closing waits for the reading thread to let the sound server go.
constexpr auto stopWait = std::chrono::milliseconds(200);
// Samples nobody takes (the main thread hangs) are not gathered without end: 16 MiB is more than
// eight minutes.
constexpr qsizetype maxHeldBytes = 16 << 20;

const QString serverAway = QStringLiteral(
    "Der Tondienst (PulseAudio oder PipeWire) antwortet nicht. Sobald er wieder läuft (zum Beispiel nach "
    "„systemctl --user restart pipewire-pulse“ oder „pulseaudio --start“), nimmt die nächste Aufnahme wieder "
    "auf, ohne Neustart von Quorvane.");

} // namespace

// What the reading thread and the microphone share. The thread holds it as long as it runs, which
// may be longer than the microphone lives (a read that a hung server holds up).
struct Microphone::Reader {
    std::mutex mutex;
    // Tells the microphone that the thread opened the source, and that it ended.
    std::condition_variable changed;
    // Set by the thread once the sound server answered the opening: 0, or libpulse's error code.
    std::optional<int> openError;
    bool ended = false;
    QByteArray samples;
    bool broken = false;
    std::atomic<bool> stop{false};
    // Reached from the thread only through the main thread's event loop.
    QPointer<Microphone> owner;

    // Has the main thread tell the microphone's owner, while the microphone lives.
    void tell(void (Microphone::*signal)())
    {
        QCoreApplication *application = QCoreApplication::instance();
        if (stop || !application)
            return;
        QMetaObject::invokeMethod(
            application,
            [microphone = owner, signal] {
                if (Microphone *alive = microphone.data())
                    emit(alive->*signal)();
            },
            Qt::QueuedConnection);
    }

    void run()
    {
        const pa_sample_spec spec{PA_SAMPLE_S16NE, std::uint32_t(sampleRate), 1};
        pa_buffer_attr attributes{};
        attributes.maxlength = std::uint32_t(-1);
        attributes.fragsize = std::uint32_t(chunkBytes);
        int error = 0;
        pa_simple *stream = pa_simple_new(nullptr, "Quorvane", PA_STREAM_RECORD, nullptr, "Diktat", &spec, nullptr,
                                          &attributes, &error);
        {
            const std::lock_guard lock(mutex);
            openError = stream ? 0 : error;
            ended = !stream;
        }
        changed.notify_all();
        if (!stream)
            return;
        read(stream);
        pa_simple_free(stream);
        {
            const std::lock_guard lock(mutex);
            ended = true;
        }
        changed.notify_all();
    }

    void read(pa_simple *stream)
    {
        int error = 0;
        std::vector<char> chunk(chunkBytes);
        while (!stop) {
            if (pa_simple_read(stream, chunk.data(), chunk.size(), &error) < 0) {
                {
                    const std::lock_guard lock(mutex);
                    broken = true;
                }
                tell(&Microphone::brokeOff);
                return;
            }
            bool first = false;
            bool overflow = false;
            {
                const std::lock_guard lock(mutex);
                first = samples.isEmpty();
                overflow = samples.size() + qsizetype(chunk.size()) > maxHeldBytes;
                if (overflow)
                    broken = true;
                else
                    samples.append(chunk.data(), qsizetype(chunk.size()));
            }
            if (overflow) {
                tell(&Microphone::brokeOff);
                return;
            }
            // One notice until the samples are taken.
            if (first)
                tell(&Microphone::readyRead);
        }
    }
};

Microphone::Microphone(std::shared_ptr<Reader> reader)
    : m_reader(std::move(reader))
{}

Microphone::~Microphone()
{
    m_reader->stop = true;
    // The thread ends after the read under way (20 ms); one that a hung server holds up is left to
    // end on its own, with what it shares.
    std::unique_lock lock(m_reader->mutex);
    m_reader->changed.wait_for(lock, stopWait, [this] { return m_reader->ended; });
}

std::unique_ptr<Microphone> Microphone::open(QString *failure)
{
    const auto fail = [failure](const QString &reason) {
        if (failure)
            *failure = reason;
        return nullptr;
    };
    // A server that is away is told at once, without waiting for libpulse's own attempts.
    if (soundServerAnswers() == false)
        return fail(serverAway);
    auto reader = std::make_shared<Reader>();
    std::unique_ptr<Microphone> microphone(new Microphone(reader));
    reader->owner = microphone.get();
    std::thread([reader] { reader->run(); }).detach();

    std::optional<int> openError;
    {
        std::unique_lock lock(reader->mutex);
        reader->changed.wait_for(lock, openTimeout, [&] { return reader->openError.has_value(); });
        openError = reader->openError;
    }
    if (!openError)
        return fail(QStringLiteral("Der Tondienst (PulseAudio oder PipeWire) antwortet nicht rechtzeitig."));
    switch (*openError) {
    case 0:
        return microphone;
    case PA_ERR_NOENTITY:
        return fail(QStringLiteral("Kein Mikrofon gefunden."));
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_TIMEOUT:
        return fail(serverAway);
    default:
        return fail(QStringLiteral("Das Mikrofon ließ sich nicht öffnen (%1).")
                        .arg(QString::fromUtf8(pa_strerror(*openError))));
    }
}

QByteArray Microphone::readAll()
{
    const std::lock_guard lock(m_reader->mutex);
    return std::exchange(m_reader->samples, {});
}

bool Microphone::broken() const
{
    const std::lock_guard lock(m_reader->mutex);
    return m_reader->broken;
}

std::optional<bool> Microphone::soundServerAnswers()
{
    // The first of the addresses PULSE_SERVER lists, where it names one.
    QByteArray path = qgetenv("PULSE_SERVER").trimmed();
    if (const qsizetype space = path.indexOf(' '); space >= 0)
        path.truncate(space);
    if (path.startsWith("unix:"))
        path.remove(0, 5);
    if (path.isEmpty()) {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            return std::nullopt;
        path = runtime + "/pulse/native";
    }
    sockaddr_un address{};
    if (!path.startsWith('/') || std::size_t(path.size()) >= sizeof address.sun_path)
        return std::nullopt;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    // Without blocking: a hung server whose queue of connections is full would hold the caller.
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket < 0)
        return std::nullopt;
    // A local socket answers a connect at once, or refuses it; a full queue (EAGAIN) does not answer.
    const bool answers = ::connect(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(socket);
    return answers;
}

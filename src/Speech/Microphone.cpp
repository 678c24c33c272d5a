#include "Speech/Microphone.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QByteArray>
#include <QMediaDevices>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Microphone {

namespace {

// Why no microphone could be had beyond what Qt says: the sound server is away, or it is back and
// Qt, which sees no sound device at all, no longer reaches it.
QString soundServerNote()
{
    const std::optional<bool> answers = soundServerAnswers();
    if (!answers)
        return {};
    if (!*answers)
        return QStringLiteral(" Der Tondienst (PulseAudio oder PipeWire) antwortet nicht.");
    if (QMediaDevices::audioInputs().isEmpty() && QMediaDevices::audioOutputs().isEmpty())
        return QStringLiteral(" Der Tondienst antwortet wieder, doch Quorvane erreicht ihn erst nach einem Neustart: "
                              "Beende Quorvane und starte es neu.");
    return {};
}

} // namespace

Opened open(QString *failure)
{
    Opened opened;
    const auto fail = [&](const QString &reason) {
        if (failure)
            *failure = reason + soundServerNote();
        return Opened();
    };
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        return fail(QStringLiteral("Kein Mikrofon gefunden."));
    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format)) {
        if (failure)
            *failure = QStringLiteral("Das Mikrofon nimmt nicht mit 16 kHz mono auf.");
        return opened;
    }
    opened.source = std::make_unique<QAudioSource>(device, format);
    opened.source->setBufferSize(sampleRate * 2 / 5); // 0.2 s
    opened.input = opened.source->start();
    if (!opened.input || opened.source->error() != QAudio::NoError)
        return fail(QStringLiteral("Das Mikrofon ließ sich nicht öffnen."));
    return opened;
}

std::optional<bool> soundServerAnswers()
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

} // namespace Microphone

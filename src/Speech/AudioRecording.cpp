/*
 * Holds what recorders have in common: one process-wide factory decides which recorder create()
 * returns, static helpers name and create the files, and the setters turn state changes into
 * signals. Until setFactory() has stored a callable, create() falls back to a recorder whose start
 * only reports an error. Most setters compare first, so a listener hears of a change once and
 * already reads the new value; the duration has no signal.
 */
#include "Speech/AudioRecording.h"

#include "Services/JsonCoding.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A function-local static is built on first use, so a factory can be set even during static
// initialisation.
AudioRecording::Factory &factory()
{
    static AudioRecording::Factory instance;
    return instance;
}

// Stands in until the application installs the microphone recorder: every start fails visibly.
class UnavailableRecorder final : public AudioRecording {
public:
    void startRecording() override
    {
        setLastRecordingDuration(0);
        setRecordingPath(std::nullopt);
        setErrorMessage(QStringLiteral("Aufnahme konnte nicht gestartet werden: Kein Mikrofon verfügbar."));
    }
    void stopRecording() override
    {
        setLastRecordingDuration(0);
        setRecording(false);
        setAudioLevel(0);
    }
    // The file is removed before the path is cleared, because recordingPath() returns a reference
    // to the very member being reset.
    void discardRecording() override
    {
        if (recordingPath())
            removeQuietly(*recordingPath());
        setRecordingPath(std::nullopt);
    }
};

} // namespace

// For example, −35 dB gives (−35 + 50) / 50 = 0.3; −160 dB would give −2.2 and is clamped to 0.
float AudioRecording::levelForPower(double decibels)
{
    return float(std::clamp((decibels + 50.0) / 50.0, 0.0, 1.0));
}

QString AudioRecording::recordingsFolder()
{
    // Qt checks (or makes) this folder owner-only, falling back to a private folder of its own when
    // XDG_RUNTIME_DIR is unset.
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

QString AudioRecording::newRecordingPath()
{
    return QDir(recordingsFolder())
        .filePath(QStringLiteral("quorvane-") + JsonCoding::uuidText(QUuid::createUuid()) +
                  QStringLiteral(".m4a"));
}

// O_EXCL makes an existing name fail instead of being reused. On success an empty file stays
// behind for the caller to open by path. `error` may be null.
bool AudioRecording::createExclusive(const QString &path, QString *error)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    ::close(fd);
    return true;
}

std::unique_ptr<AudioRecording> AudioRecording::create()
{
    if (factory())
        return factory()();
    return std::make_unique<UnavailableRecorder>();
}

void AudioRecording::setFactory(Factory newFactory)
{
    factory() = std::move(newFactory);
}

void AudioRecording::setRecording(bool recording)
{
    if (m_isRecording == recording)
        return;
    m_isRecording = recording;
    emit isRecordingChanged();
}

void AudioRecording::setRecordingPath(std::optional<QString> path)
{
    if (m_recordingPath == path)
        return;
    m_recordingPath = std::move(path);
    emit recordingPathChanged();
}

void AudioRecording::setErrorMessage(std::optional<QString> message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = std::move(message);
    emit errorMessageChanged();
}

void AudioRecording::setAudioLevel(float level)
{
    if (m_audioLevel == level)
        return;
    m_audioLevel = level;
    emit audioLevelChanged();
}

void AudioRecording::removeQuietly(const QString &path)
{
    QFile::remove(path);
}

#pragma once

#include "Speech/AudioRecording.h"

#include <QElapsedTimer>
#include <QFile>

#include <cmath>
#include <memory>

// A recorder whose time is a test clock: the recording lasts as long as the clock advanced between
// start and stop. It writes a small file in the real recordings folder, so the workflows' deletion
// of the file is observed on disk.
class ScriptedRecorder final : public AudioRecording {
public:
    // The test's clock, in seconds, shared with the test; none: the time that really passes.
    explicit ScriptedRecorder(std::shared_ptr<double> clock, QString failure = {})
        : m_clock(std::move(clock))
        , m_failure(std::move(failure))
    {
        m_wall.start();
    }

    void startRecording() override
    {
        setErrorMessage(std::nullopt);
        setLastRecordingDuration(0);
        setRecordingPath(std::nullopt);
        if (m_current)
            removeQuietly(*m_current);
        if (!m_failure.isEmpty()) {
            setErrorMessage(QStringLiteral("Aufnahme konnte nicht gestartet werden: ") + m_failure);
            return;
        }
        const QString path = newRecordingPath();
        QString error;
        if (!createExclusive(path, &error)) {
            setErrorMessage(QStringLiteral("Aufnahme konnte nicht gestartet werden: ") + error);
            return;
        }
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append))
            file.write("\x00\x00\x00\x20" "ftypM4A ", 12);
        m_current = path;
        m_startedAt = now();
        setRecording(true);
    }

    void stopRecording() override
    {
        // Whole microseconds, as a recorder counts its samples.
        setLastRecordingDuration(isRecording() ? std::round((now() - m_startedAt) * 1e6) / 1e6 : 0);
        setRecording(false);
        setRecordingPath(m_current);
        m_current.reset();
        setAudioLevel(0);
    }

    void discardRecording() override
    {
        if (recordingPath())
            removeQuietly(*recordingPath());
        setRecordingPath(std::nullopt);
        if (m_current)
            removeQuietly(*m_current);
        m_current.reset();
    }

    const std::optional<QString> &currentFile() const { return m_current; }
    // The recording breaks while it runs (the encoder refused the audio, say): the message is set,
    // the recorder still counts as recording until its owner stops it.
    void breakWith(const QString &message) { setErrorMessage(message); }

private:
    double now() const { return m_clock ? *m_clock : double(m_wall.nsecsElapsed()) / 1e9; }

    std::shared_ptr<double> m_clock;
    QElapsedTimer m_wall;
    QString m_failure;
    std::optional<QString> m_current;
    double m_startedAt = 0;
};

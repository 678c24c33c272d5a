#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The microphone recorder a dictation workflow drives: start, stop, discard. Each recording becomes
// an AAC file (.m4a, 16 kHz mono) in the user's private runtime folder; the input level is measured
// every 0.05 s while it records. The real recorder needs Qt Multimedia and lives with the widgets;
// the workflows only see this interface, so they run headless with a recorder of a test's own.
// Main thread only; assignments of an equal value notify nobody.
class AudioRecording : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(float audioLevel READ audioLevel NOTIFY audioLevelChanged)
public:
    using Factory = std::function<std::unique_ptr<AudioRecording>()>;

    ~AudioRecording() override = default;

    // Begins a new recording; never throws: a failure leaves `errorMessage` set and nothing running.
    virtual void startRecording() = 0;
    // Ends the running recording; when it returns the file named by `recordingPath` is complete.
    virtual void stopRecording() = 0;
    // Deletes the files this recorder knows of (finished and unfinished) and forgets them. It does
    // not stop a running recording.
    virtual void discardRecording() = 0;

    bool isRecording() const { return m_isRecording; }
    // The file of the last finished recording; set by stop, cleared by start and discard.
    const std::optional<QString> &recordingPath() const { return m_recordingPath; }
    // The German message of the last failure; cleared by start.
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    // 0…1, updated every 0.05 s while recording, 0 otherwise.
    float audioLevel() const { return m_audioLevel; }
    // Seconds of the last finished recording; 0 while recording.
    double lastRecordingDuration() const { return m_lastRecordingDuration; }

    // The level shown for an average power in dBFS: −50 dB and below give 0, 0 dB and above 1,
    // linear in between.
    static float levelForPower(double decibels);

    // The folder recordings are written to: the user's private runtime folder (mode 0700), never
    // the shared /tmp.
    static QString recordingsFolder();
    // A new, never reused name there: "quorvane-<UUID>.m4a".
    static QString newRecordingPath();
    // Creates the file exclusively with mode 0600; false with the system's reason when it cannot.
    static bool createExclusive(const QString &path, QString *error);

    // The recorder a new workflow gets. The application installs the microphone recorder at
    // start-up; without one a recording fails to start with a German message.
    static std::unique_ptr<AudioRecording> create();
    static void setFactory(Factory factory);

signals:
    void isRecordingChanged();
    void audioLevelChanged();
    void errorMessageChanged();
    void recordingPathChanged();

protected:
    void setRecording(bool recording);
    void setRecordingPath(std::optional<QString> path);
    void setErrorMessage(std::optional<QString> message);
    void setAudioLevel(float level);
    void setLastRecordingDuration(double seconds) { m_lastRecordingDuration = seconds; }
    // Removes a file, ignoring every failure.
    static void removeQuietly(const QString &path);

private:
    bool m_isRecording = false;
    std::optional<QString> m_recordingPath;
    std::optional<QString> m_errorMessage;
    float m_audioLevel = 0;
    double m_lastRecordingDuration = 0;
};

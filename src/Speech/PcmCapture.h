#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// A live source of 16 kHz mono samples (−1…1) for the streaming transcriber. The microphone source
// needs Qt Multimedia and lives with the widgets; the core sees only this interface. Main thread
// only.
class PcmCapture : public QObject {
    Q_OBJECT
public:
    using Factory = std::function<std::unique_ptr<PcmCapture>()>;
    using SampleSink = std::function<void(const float *samples, qsizetype count)>;
    using FailureSink = std::function<void(const QString &message)>;

    static constexpr int sampleRate = 16000;

    ~PcmCapture() override = default;

    // Opens the source; samples arrive at `onSamples` on the main thread until stop(). A source
    // that fails later reports once through `onFailure`. Returns the German reason when it
    // cannot open.
    virtual std::optional<QString> start(SampleSink onSamples, FailureSink onFailure) = 0;
    // Closes the source after handing over what it still holds. Harmless when not started.
    virtual void stop() = 0;

    // The source a new live transcriber gets: the microphone once the application installed it.
    static std::unique_ptr<PcmCapture> create();
    static void setFactory(Factory factory);
};

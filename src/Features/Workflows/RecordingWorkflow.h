#pragma once

#include "Features/Workflows/Workflow.h"
#include "Speech/AudioRecording.h"

#include <QCoro/QCoroTask>

#include <memory>

class CancelToken;

// What the four recording workflows share: a recorder of their own, the start / stop / reset
// lifecycle and one processing task per recording, which deletes the recording when it ends,
// whatever way it ends.
class RecordingWorkflow : public Workflow {
    Q_OBJECT
public:
    // Shorter recordings are discarded as "nothing said"; exactly this long counts.
    static constexpr double minimumRecordingSeconds = 0.3;
    // Shorter recordings are transcribed without the custom terms.
    static constexpr double termsRecordingSeconds = 0.9;

    ~RecordingWorkflow() override;

    bool isRecording() const override;
    AudioRecording *recorder() const override { return m_recorder.get(); }

    void start() override;
    void stop() override;
    void reset() override;

protected:
    RecordingWorkflow(WorkflowType type, std::unique_ptr<AudioRecording> recorder);

    // One finished recording handed to processing.
    struct Run {
        QString recordingPath;
        double duration = 0;
        std::shared_ptr<CancelToken> cancel;
    };

    // The running text shown from the moment processing begins.
    virtual QString processingStatus() const = 0;
    // Turns the recording into text and sets the phase that ends the run (done through deliver(),
    // or error). Runs on the main thread; may throw, which becomes the error phase. The recording
    // is deleted after it returns.
    virtual QCoro::Task<> process(Run run) = 0;

    // The custom terms to send for a recording of that length.
    static QStringList termsFor(const QStringList &terms, double duration);

private:
    void beginProcessing();
    void recorderFailed();
    static QCoro::Task<> runProcessing(std::shared_ptr<Workflow> keepAlive, RecordingWorkflow *self, Run run);

    std::unique_ptr<AudioRecording> m_recorder;
    std::shared_ptr<CancelToken> m_processing;
};

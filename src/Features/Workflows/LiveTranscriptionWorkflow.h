#pragma once

#include "Features/Workflows/Workflow.h"
#include "Speech/LiveTranscriber.h"

#include <QCoro/QCoroTask>

#include <memory>

// On-device dictation that shows the text while the user speaks: no recorder and no file, the
// streaming transcriber listens to the microphone itself and its confirmed and pending segments
// become `liveText`. Stopping ends the stream and hands out the live text as it stands then. Main
// thread only.
class LiveTranscriptionWorkflow final : public Workflow {
    Q_OBJECT
    Q_PROPERTY(QString liveText READ liveText NOTIFY liveTextChanged)
public:
    LiveTranscriptionWorkflow(QString modelName, QString language);
    ~LiveTranscriptionWorkflow() override;

    bool isRecording() const override { return m_recording; }
    const QString &liveText() const { return m_liveText; }
    const QString &modelName() const { return m_modelName; }
    const QString &language() const { return m_language; }

    void start() override;
    void stop() override;
    void reset() override;

    // The confirmed segments' texts followed by the unconfirmed ones', joined with one space.
    static QString joinedText(const LiveTranscriber::State &state);
    // One left-to-right pass that turns each pair of spaces into one (three become two), then
    // white space trimmed from both ends: what `liveText` shows of a joined text.
    static QString tidiedText(const QString &joined);

signals:
    void liveTextChanged();

private:
    QCoro::Task<> stream(quint64 run);
    QCoro::Task<> finishStop(std::shared_ptr<LiveTranscriber> transcriber, quint64 run);
    void setLiveText(const QString &text);

    const QString m_modelName;
    const QString m_language;
    QString m_liveText;
    std::shared_ptr<LiveTranscriber> m_transcriber;
    // Counts start() and reset(): a task of an earlier run sees it changed and leaves the
    // workflow alone.
    quint64 m_run = 0;
    bool m_recording = false;
};

#pragma once

#include "Services/QuorvaneError.h"

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <mutex>
#include <vector>

struct whisper_context;
class CancelToken;

// A failure inside the speech engine itself (the model file does not load, a run fails).
class WhisperEngineError : public QuorvaneError {
public:
    enum class Kind { loadFailed, transcriptionFailed, cancelled, tooLong };

    WhisperEngineError(Kind kind, QString detail) : m_kind(kind), m_detail(std::move(detail)) {}

    Kind kind() const { return m_kind; }
    QString description() const override;

private:
    Kind m_kind;
    QString m_detail;
};

// One loaded whisper.cpp model. Loading and transcribing run on Qt's thread pool and are awaited
// from the calling thread; runs on one engine take turns, since a whisper context holds a single
// decoding state. Create with load(); share the pointer with every user of the model.
class WhisperEngine : public std::enable_shared_from_this<WhisperEngine> {
public:
    static constexpr int sampleRate = 16000;

    struct Segment {
        QString text;
        qint64 startMs = 0;
        qint64 endMs = 0;
        bool operator==(const Segment &) const = default;
    };

    ~WhisperEngine();
    WhisperEngine(const WhisperEngine &) = delete;
    WhisperEngine &operator=(const WhisperEngine &) = delete;

    // Loads the ggml model file and runs one short pass on silence, so that the first real
    // dictation does not pay for the engine's buffers. Throws WhisperEngineError.
    static QCoro::Task<std::shared_ptr<WhisperEngine>> load(QString modelFile);
    // The same, on the calling thread.
    static std::shared_ptr<WhisperEngine> loadBlocking(const QString &modelFile);

    // Transcribes 16 kHz mono samples (−1…1). `language` is trimmed; empty lets the model detect
    // it. Returns the segments in order, their times relative to the first sample, with the
    // engine's special tokens left out. The engine stops within a fraction of a second once
    // `cancel` is cancelled (error `cancelled`), and when a run takes longer than runLimitSeconds
    // for its audio (error `tooLong`: a damaged model that never ends). Throws WhisperEngineError.
    QCoro::Task<QList<Segment>> transcribe(std::vector<float> samples, QString language,
                                           std::shared_ptr<CancelToken> cancel = {});
    QList<Segment> transcribeBlocking(const std::vector<float> &samples, const QString &language,
                                      const std::shared_ptr<CancelToken> &cancel = {});

    // The longest a run may take for that much audio: four times its length, and never less than
    // the minimum (one pass of the encoder over its 30 s window costs the same for any length).
    static double runLimitSeconds(double audioSeconds);
    // Changes the two numbers of the limit (tests, the benchmark).
    static void setRunLimit(double factor, double minimumSeconds);

    const QString &modelFile() const { return m_modelFile; }
    // The worker threads one run uses: the machine's cores, at most four (more gain little on the
    // decoder, and its threads wait by spinning, which starves the rest of the desktop).
    static int threadCount();

private:
    WhisperEngine(whisper_context *context, QString modelFile);
    QList<Segment> run(const std::vector<float> &samples, const QByteArray &language, bool warmUp,
                       const std::shared_ptr<CancelToken> &cancel = {});

    whisper_context *m_context;
    const QString m_modelFile;
    std::mutex m_runLock;
};

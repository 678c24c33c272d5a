#include "Speech/WhisperEngine.h"

#include "Services/CancelToken.h"
#include "Logging/Logging.h"
#include "Services/OffThread.h"
#include "Speech/WhisperModelFile.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <whisper.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>

QString WhisperEngineError::description() const
{
    switch (m_kind) {
    case Kind::loadFailed:
        return QStringLiteral("Das lokale Modell lässt sich nicht laden: ") + m_detail;
    case Kind::transcriptionFailed:
        return QStringLiteral("Die lokale Spracherkennung ist fehlgeschlagen: ") + m_detail;
    case Kind::cancelled:
        return QStringLiteral("Die lokale Spracherkennung wurde abgebrochen.");
    case Kind::tooLong:
        return QStringLiteral("Die lokale Spracherkennung fand nach ") + m_detail +
               QStringLiteral(" Sekunden kein Ende und wurde beendet. Das Modell ist vielleicht beschädigt.");
    }
    return {};
}

namespace {

// The engine writes its progress lines through this hook; they go to our own category, so a user
// turns them on with QT_LOGGING_RULES instead of reading them on stderr by default.
void forwardLog(ggml_log_level level, const char *text, void *)
{
    const QByteArray line = QByteArray(text).trimmed();
    if (line.isEmpty())
        return;
    if (level == GGML_LOG_LEVEL_ERROR)
        qCWarning(lcWhisper, "%s", line.constData());
    else
        qCDebug(lcWhisper, "%s", line.constData());
}

void installLogHook()
{
    static std::once_flag once;
    std::call_once(once, [] { whisper_log_set(forwardLog, nullptr); });
}

// The decoding settings of every run, file or live: transcribe (never translate) in the given
// language or with detection, temperature 0 raised by 0.2 per fallback up to 1.0 (five
// fallbacks), segment timestamps on (the live transcriber needs them), blank tokens allowed, and
// the compression (entropy), log-probability and no-speech thresholds 2.4, −1.0 and 0.6.
whisper_full_params decodingParams(const QByteArray &language)
{
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = WhisperEngine::threadCount();
    params.translate = false;
    params.no_context = true;
    params.no_timestamps = false;
    params.token_timestamps = false;
    params.single_segment = false;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.language = language.isEmpty() ? "auto" : language.constData();
    params.detect_language = false;
    params.suppress_blank = false;
    params.temperature = 0.0f;
    params.temperature_inc = 0.2f;
    params.entropy_thold = 2.4f;
    params.logprob_thold = -1.0f;
    params.no_speech_thold = 0.6f;
    params.greedy.best_of = 5;
    return params;
}

std::atomic<double> runLimitFactor = 4.0;
std::atomic<double> runLimitMinimum = 60.0;

// What the engine's abort hook looks at, between two steps of its work.
struct RunGuard {
    const CancelToken *cancel = nullptr;
    std::chrono::steady_clock::time_point deadline;
    std::atomic<bool> cancelled = false;
    std::atomic<bool> expired = false;

    static bool shouldAbort(void *data)
    {
        auto *guard = static_cast<RunGuard *>(data);
        if (guard->cancel && guard->cancel->isCancelled()) {
            guard->cancelled = true;
            return true;
        }
        if (std::chrono::steady_clock::now() > guard->deadline) {
            guard->expired = true;
            return true;
        }
        return false;
    }
};

// The engine's own markers that are no words: "[_BEG_]", "[_TT_150]", "[_extra_token_36174]" (an
// id the model's vocabulary leaves unnamed), "<|endoftext|>".
bool isMarker(const char *text)
{
    const size_t length = std::strlen(text);
    return length >= 3 && ((text[0] == '[' && text[1] == '_' && text[length - 1] == ']') ||
                           (text[0] == '<' && text[1] == '|' && length >= 4 && text[length - 2] == '|' &&
                            text[length - 1] == '>'));
}

// A segment's words: its tokens' texts without the special tokens and markers. Joined as bytes,
// since one character may span two tokens.
QString segmentText(whisper_context *context, int segment)
{
    const whisper_token endOfText = whisper_token_eot(context);
    QByteArray bytes;
    const int count = whisper_full_n_tokens(context, segment);
    for (int i = 0; i < count; ++i) {
        if (whisper_full_get_token_id(context, segment, i) >= endOfText)
            continue;
        const char *text = whisper_full_get_token_text(context, segment, i);
        if (text && !isMarker(text))
            bytes += text;
    }
    return QString::fromUtf8(bytes);
}

} // namespace

double WhisperEngine::runLimitSeconds(double audioSeconds)
{
    return std::max(runLimitFactor.load() * audioSeconds, runLimitMinimum.load());
}

void WhisperEngine::setRunLimit(double factor, double minimumSeconds)
{
    runLimitFactor = factor;
    runLimitMinimum = minimumSeconds;
}

WhisperEngine::WhisperEngine(whisper_context *context, QString modelFile)
    : m_context(context)
    , m_modelFile(std::move(modelFile))
{
}

WhisperEngine::~WhisperEngine()
{
    const std::lock_guard lock(m_runLock);
    whisper_free(m_context);
}

int WhisperEngine::threadCount() { return std::clamp(QThread::idealThreadCount(), 1, 4); }

std::shared_ptr<WhisperEngine> WhisperEngine::loadBlocking(const QString &modelFile)
{
    installLogHook();
    if (!QFileInfo(modelFile).isFile())
        throw WhisperEngineError(WhisperEngineError::Kind::loadFailed, modelFile);
    // The engine's loader trusts the file's numbers; a damaged file must not reach it.
    if (const std::optional<QString> problem = WhisperModelFile::problem(modelFile))
        throw WhisperEngineError(WhisperEngineError::Kind::loadFailed,
                                 modelFile + QStringLiteral(" (") + *problem + QLatin1Char(')'));
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    whisper_context *context = nullptr;
    try {
        // The loader reports a broken file by returning null, but its allocations may throw.
        context = whisper_init_from_file_with_params(QFile::encodeName(modelFile).constData(), params);
    } catch (const std::exception &) {
        context = nullptr;
    }
    if (!context)
        throw WhisperEngineError(WhisperEngineError::Kind::loadFailed, modelFile);
    std::shared_ptr<WhisperEngine> engine(new WhisperEngine(context, modelFile));
    // Warm-up: one pass over a second of silence builds the compute buffers now rather than in
    // the user's first dictation.
    const std::vector<float> silence(sampleRate, 0.0f);
    engine->run(silence, QByteArrayLiteral("en"), true);
    return engine;
}

QCoro::Task<std::shared_ptr<WhisperEngine>> WhisperEngine::load(QString modelFile)
{
    auto work = [modelFile] { return loadBlocking(modelFile); };
    co_return co_await runOffThread(std::move(work));
}

QList<WhisperEngine::Segment> WhisperEngine::transcribeBlocking(const std::vector<float> &samples,
                                                                const QString &language,
                                                                const std::shared_ptr<CancelToken> &cancel)
{
    const QByteArray code = language.trimmed().toLower().toUtf8();
    if (!code.isEmpty() && whisper_lang_id(code.constData()) < 0)
        throw WhisperEngineError(WhisperEngineError::Kind::transcriptionFailed, QString::fromUtf8(code));
    return run(samples, code, false, cancel);
}

QList<WhisperEngine::Segment> WhisperEngine::run(const std::vector<float> &samples, const QByteArray &code,
                                                 bool warmUp, const std::shared_ptr<CancelToken> &cancel)
{
    whisper_full_params params = decodingParams(code);
    if (warmUp) {
        // One token without fallbacks touches every buffer; more would only cost time.
        params.single_segment = true;
        params.max_tokens = 1;
        params.temperature_inc = 0.0f;
        params.greedy.best_of = 1;
    }

    const std::lock_guard lock(m_runLock);
    // The clock starts once the engine is ours: waiting for another run is not this run's time.
    const double limit = runLimitSeconds(double(samples.size()) / sampleRate);
    RunGuard guard;
    guard.cancel = cancel.get();
    guard.deadline = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(limit));
    if (!warmUp) {
        params.abort_callback = &RunGuard::shouldAbort;
        params.abort_callback_user_data = &guard;
    }
    if (cancel && cancel->isCancelled())
        throw WhisperEngineError(WhisperEngineError::Kind::cancelled, {});
    int rc = -1;
    try {
        rc = whisper_full(m_context, params, samples.data(), int(samples.size()));
    } catch (const std::exception &error) {
        throw WhisperEngineError(WhisperEngineError::Kind::transcriptionFailed, QString::fromLocal8Bit(error.what()));
    }
    if (guard.cancelled)
        throw WhisperEngineError(WhisperEngineError::Kind::cancelled, {});
    if (guard.expired)
        throw WhisperEngineError(WhisperEngineError::Kind::tooLong, QString::number(std::lround(limit)));
    if (rc != 0)
        throw WhisperEngineError(WhisperEngineError::Kind::transcriptionFailed, QString::number(rc));

    QList<Segment> segments;
    const int count = whisper_full_n_segments(m_context);
    for (int i = 0; i < count; ++i) {
        // Segment times are in units of 10 ms.
        segments.append({segmentText(m_context, i), whisper_full_get_segment_t0(m_context, i) * 10, whisper_full_get_segment_t1(m_context, i) * 10});
    }
    return segments;
}

QCoro::Task<QList<WhisperEngine::Segment>> WhisperEngine::transcribe(std::vector<float> samples, QString language,
                                                                     std::shared_ptr<CancelToken> cancel)
{
    // The engine stays alive until the run ends even if its owner lets go of it meanwhile; so does
    // the token its workers read.
    auto work = [self = shared_from_this(), samples = std::move(samples), language, cancel] {
        return self->transcribeBlocking(samples, language, cancel);
    };
    co_return co_await runOffThread(std::move(work));
}

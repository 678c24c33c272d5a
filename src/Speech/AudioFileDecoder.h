#pragma once

#include "Services/QuorvaneError.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <vector>

// A recording that cannot be read back (missing, not audio, cut off in its header).
class AudioDecodeError : public QuorvaneError {
public:
    explicit AudioDecodeError(QString reason) : m_reason(std::move(reason)) {}
    QString description() const override;

private:
    QString m_reason;
};

namespace AudioFileDecoder {

// Decodes the first audio stream of a file (the recorder's AAC .m4a, or anything FFmpeg reads)
// into mono float samples at `sampleRate`, channels mixed down. Blocking: call it off the main
// thread for long files. Throws AudioDecodeError.
std::vector<float> decode(const QString &path, int sampleRate = 16000);
// The same on Qt's thread pool, awaited from the calling thread.
QCoro::Task<std::vector<float>> decodeInBackground(QString path, int sampleRate = 16000);

// FFmpeg's text for one of its error codes.
QString errorText(int code);

} // namespace AudioFileDecoder

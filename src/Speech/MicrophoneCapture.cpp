/*
 * Turns the microphone's 16-bit bytes into floats and hands them to the sink given to start(). New
 * data runs through readAvailable(), and a broken recording goes to the failure sink. stop()
 * drains the microphone once more before releasing it, so the sinks are cleared last.
 */
#include "Speech/MicrophoneCapture.h"

#include <cstring>
#include <utility>
#include <vector>

MicrophoneCapture::MicrophoneCapture() = default;

MicrophoneCapture::~MicrophoneCapture() { stop(); }

void MicrophoneCapture::install()
{
    PcmCapture::setFactory([] { return std::make_unique<MicrophoneCapture>(); });
}

std::optional<QString> MicrophoneCapture::start(SampleSink onSamples, FailureSink onFailure)
{
    stop();
    QString failure;
    m_microphone = Microphone::open(&failure);
    if (!m_microphone)
        return failure;
    m_onSamples = std::move(onSamples);
    m_onFailure = std::move(onFailure);
    // A byte left from an earlier recording would shift every sample of this one.
    m_partial.clear();
    connect(m_microphone.get(), &Microphone::readyRead, this, &MicrophoneCapture::readAvailable);
    connect(m_microphone.get(), &Microphone::brokeOff, this, [this] {
        // Emptying the member first makes the report happen once, and the local copy survives a
        // callback that calls stop().
        const FailureSink failure = std::exchange(m_onFailure, {});
        if (failure)
            failure(QStringLiteral("Das Mikrofon ist ausgefallen."));
    });
    return std::nullopt;
}

void MicrophoneCapture::stop()
{
    if (!m_microphone)
        return;
    readAvailable();
    m_microphone.reset();
    m_onSamples = {};
    m_onFailure = {};
}

void MicrophoneCapture::readAvailable()
{
    if (!m_microphone)
        return;
    QByteArray data = m_partial + m_microphone->readAll();
    const qsizetype count = data.size() / qsizetype(sizeof(qint16));
    // Five bytes give two samples and leave one byte, which the next read completes.
    m_partial = data.right(data.size() % qsizetype(sizeof(qint16)));
    if (count == 0 || !m_onSamples)
        return;
    std::vector<float> samples(static_cast<size_t>(count));
    for (qsizetype i = 0; i < count; ++i) {
        qint16 value;
        std::memcpy(&value, data.constData() + i * qsizetype(sizeof value), sizeof value);
        // −32768 becomes −1.0 and 32767 stays just below 1.0.
        samples[size_t(i)] = float(value) / 32768.0f;
    }
    // A copy: the sink may stop this capture.
    const SampleSink sink = m_onSamples;
    sink(samples.data(), count);
}

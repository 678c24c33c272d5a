#include "Speech/MicrophoneCapture.h"
#include "Speech/Microphone.h"

#include <QAudioSource>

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
    Microphone::Opened microphone = Microphone::open(&failure);
    if (!microphone.source)
        return failure;
    m_onSamples = std::move(onSamples);
    m_onFailure = std::move(onFailure);
    m_partial.clear();
    m_source = std::move(microphone.source);
    m_input = microphone.input;
    connect(m_input, &QIODevice::readyRead, this, &MicrophoneCapture::readAvailable);
    connect(m_source.get(), &QAudioSource::stateChanged, this, [this](QAudio::State state) {
        if (state != QAudio::StoppedState || !m_source || m_source->error() == QAudio::NoError)
            return;
        const FailureSink failure = std::exchange(m_onFailure, {});
        if (failure)
            failure(QStringLiteral("Das Mikrofon ist ausgefallen."));
    });
    return std::nullopt;
}

void MicrophoneCapture::stop()
{
    if (!m_source)
        return;
    readAvailable();
    m_source->disconnect(this);
    m_source->stop();
    m_source.reset();
    m_input.clear();
    m_onSamples = {};
    m_onFailure = {};
}

void MicrophoneCapture::readAvailable()
{
    if (!m_input)
        return;
    QByteArray data = m_partial + m_input->readAll();
    const qsizetype count = data.size() / qsizetype(sizeof(qint16));
    m_partial = data.right(data.size() % qsizetype(sizeof(qint16)));
    if (count == 0 || !m_onSamples)
        return;
    std::vector<float> samples(static_cast<size_t>(count));
    for (qsizetype i = 0; i < count; ++i) {
        qint16 value;
        std::memcpy(&value, data.constData() + i * qsizetype(sizeof value), sizeof value);
        samples[size_t(i)] = float(value) / 32768.0f;
    }
    // A copy: the sink may stop this capture.
    const SampleSink sink = m_onSamples;
    sink(samples.data(), count);
}

/*
 * Records the microphone into an AAC file in an mp4 container and measures the level while doing
 * so. Samples arrive through the microphone's signal and through the level timer, are converted to
 * float in `takeSamples` and gathered in the Encoder, which encodes them in whole frames. The base
 * class's error message doubles as state: while it is set, new samples are dropped.
 * `m_currentFile` names the file that still belongs to the running recording; `stopRecording`
 * finishes it and hands it over as the recording path, while `abandon` deletes it.
 */
#include "Speech/AudioRecorder.h"
#include "Speech/AudioFileDecoder.h"
#include "Speech/Microphone.h"

#include <QFile>

#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

// FFmpeg's AAC encoder writing into an mp4 container; samples are gathered into whole frames.
struct AudioRecorder::Encoder {
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    AVStream *stream = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    // Samples not yet encoded; after a successful `push` fewer than one frame remains.
    std::vector<float> pending;
    // Start of the next frame, counted in samples, which is the codec's time base: frames of 1024
    // samples start at 0, 1024, 2048.
    qint64 nextPts = 0;
    bool headerWritten = false;

    ~Encoder()
    {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (format) {
            // avformat_free_context does not close the output file, so it is closed here when
            // `finish` has not done so.
            if (format->pb)
                avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    // Opens the file for writing; returns an error text or nothing.
    std::optional<QString> open(const QString &path)
    {
        const QByteArray native = QFile::encodeName(path);
        int rc = avformat_alloc_output_context2(&format, nullptr, "mp4", native.constData());
        if (rc < 0 || !format)
            return AudioFileDecoder::errorText(rc);
        const AVCodec *aac = avcodec_find_encoder_by_name("aac");
        if (!aac)
            return QStringLiteral("Kein AAC-Encoder verfügbar.");
        codec = avcodec_alloc_context3(aac);
        stream = avformat_new_stream(format, nullptr);
        frame = av_frame_alloc();
        packet = av_packet_alloc();
        if (!codec || !stream || !frame || !packet)
            return AudioFileDecoder::errorText(AVERROR(ENOMEM));
        codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
        codec->sample_rate = sampleRate;
        av_channel_layout_default(&codec->ch_layout, 1);
        codec->bit_rate = 48000;
        codec->time_base = AVRational{1, sampleRate};
        // Must be set before the codec is opened: the container wants the codec's setup data in
        // its header, not in the stream.
        if (format->oformat->flags & AVFMT_GLOBALHEADER)
            codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if ((rc = avcodec_open2(codec, aac, nullptr)) < 0)
            return AudioFileDecoder::errorText(rc);
        // Copies what opening the codec filled in, the setup data among it, so it has to follow
        // avcodec_open2 and precede the header.
        if ((rc = avcodec_parameters_from_context(stream->codecpar, codec)) < 0)
            return AudioFileDecoder::errorText(rc);
        stream->time_base = codec->time_base;
        if ((rc = avio_open(&format->pb, native.constData(), AVIO_FLAG_WRITE)) < 0)
            return AudioFileDecoder::errorText(rc);
        if ((rc = avformat_write_header(format, nullptr)) < 0)
            return AudioFileDecoder::errorText(rc);
        headerWritten = true;
        frame->format = codec->sample_fmt;
        frame->sample_rate = codec->sample_rate;
        // The codec sets its frame size when it is opened; the buffer allocated below is measured
        // by it, so `encode` must not be given more samples than that.
        frame->nb_samples = codec->frame_size;
        if ((rc = av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout)) < 0)
            return AudioFileDecoder::errorText(rc);
        if ((rc = av_frame_get_buffer(frame, 0)) < 0)
            return AudioFileDecoder::errorText(rc);
        return std::nullopt;
    }

    bool drain()
    {
        for (;;) {
            const int rc = avcodec_receive_packet(codec, packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return true;
            if (rc < 0)
                return false;
            // Writing the header may have replaced the stream's time base, so the codec's times
            // are converted instead of taken over.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (av_interleaved_write_frame(format, packet) < 0)
                return false;
        }
    }

    bool encode(const float *samples, int count)
    {
        // The encoder may still hold a reference to the previous frame's data; in that case this
        // gives the frame a buffer of its own before it is overwritten.
        if (av_frame_make_writable(frame) < 0)
            return false;
        frame->nb_samples = count;
        // The sample format is planar and there is one channel, so plane 0 takes all the samples.
        std::memcpy(frame->data[0], samples, sizeof(float) * size_t(count));
        frame->pts = nextPts;
        nextPts += count;
        return avcodec_send_frame(codec, frame) >= 0 && drain();
    }

    // Encodes every whole frame gathered so far.
    bool push()
    {
        const int size = codec->frame_size;
        size_t used = 0;
        while (pending.size() - used >= size_t(size)) {
            if (!encode(pending.data() + used, size))
                return false;
            used += size_t(size);
        }
        // Removed once after the loop, so the rest moves a single time: 2500 gathered samples at a
        // frame size of 1024 give two frames and leave 452.
        pending.erase(pending.begin(), pending.begin() + qsizetype(used));
        return true;
    }

    // The rest as a short last frame, the encoder's delayed frames, and the mp4 index.
    bool finish()
    {
        bool ok = push();
        if (ok && !pending.empty())
            ok = encode(pending.data(), int(pending.size()));
        pending.clear();
        // A null frame starts the flush: `drain` then collects the delayed packets until EOF.
        if (ok)
            ok = avcodec_send_frame(codec, nullptr) >= 0 && drain();
        // The call stands before `&& ok` so that it runs after an encoding failure too; the same
        // holds for closing the file.
        if (headerWritten)
            ok = av_write_trailer(format) >= 0 && ok;
        // Closing writes out what is still buffered, so its failure counts. It also nulls the
        // pointer, which keeps the destructor from closing again.
        if (format->pb)
            ok = avio_closep(&format->pb) >= 0 && ok;
        return ok;
    }
};

AudioRecorder::AudioRecorder()
{
    m_levelTimer.setInterval(levelIntervalMs);
    connect(&m_levelTimer, &QTimer::timeout, this, &AudioRecorder::meter);
}

AudioRecorder::~AudioRecorder()
{
    // A recording still running here is deleted, not finished.
    abandon();
}

void AudioRecorder::install()
{
    // The encoder's statistics lines are of no use to the user.
    av_log_set_level(AV_LOG_ERROR);
    AudioRecording::setFactory([] { return std::make_unique<AudioRecorder>(); });
}

void AudioRecorder::startRecording()
{
    // Cleared first, because `takeSamples` ignores the sound as long as a message is set.
    setErrorMessage(std::nullopt);
    setLastRecordingDuration(0);
    setRecordingPath(std::nullopt);
    // A recording that was started and never stopped is not wanted any more.
    abandon();

    const auto fail = [this](const QString &reason) {
        abandon();
        setErrorMessage(QStringLiteral("Aufnahme konnte nicht gestartet werden: ") + reason);
    };

    // The microphone first: without one, no file is made.
    QString error;
    m_microphone = Microphone::open(&error);
    if (!m_microphone)
        return fail(error);

    const QString path = newRecordingPath();
    if (!createExclusive(path, &error))
        return fail(error);
    // Set once the file has been created, so that a failure before this point never makes
    // `abandon` delete a file that is not this recording's.
    m_currentFile = path;
    m_encoder = std::make_unique<Encoder>();
    if (const std::optional<QString> encoderError = m_encoder->open(path))
        return fail(*encoderError);

    connect(m_microphone.get(), &Microphone::readyRead, this, &AudioRecorder::readAvailable);
    // The message alone does not end the recording: it stays in the recording state until its
    // owner stops it.
    connect(m_microphone.get(), &Microphone::brokeOff, this, [this] {
        if (isRecording())
            setErrorMessage(QStringLiteral("Aufnahme fehlgeschlagen: Der Tondienst hat die Aufnahme beendet."));
    });
    m_samples = 0;
    m_levelEnergy = 0;
    m_levelSamples = 0;
    setRecording(true);
    m_levelTimer.start();
}

void AudioRecorder::stopRecording()
{
    m_levelTimer.stop();
    // Fetches what the microphone still holds, before the duration is computed and the encoder
    // finished; later it would be missing from both.
    if (m_microphone)
        readAvailable();
    setLastRecordingDuration(m_microphone ? double(m_samples) / sampleRate : 0);
    bool complete = true;
    if (m_encoder)
        complete = m_encoder->finish();
    m_encoder.reset();
    m_microphone.reset();
    setRecording(false);
    if (!complete && m_currentFile)
        setErrorMessage(QStringLiteral("Aufnahme fehlgeschlagen"));
    // Handed over even when finishing failed. Clearing `m_currentFile` afterwards keeps a later
    // `abandon` from deleting the finished file.
    setRecordingPath(m_currentFile);
    m_currentFile.reset();
    setAudioLevel(0);
}

void AudioRecorder::discardRecording()
{
    if (recordingPath())
        removeQuietly(*recordingPath());
    setRecordingPath(std::nullopt);
    if (m_currentFile)
        removeQuietly(*m_currentFile);
    m_currentFile.reset();
}

void AudioRecorder::readAvailable()
{
    if (!m_microphone)
        return;
    const QByteArray data = m_microphone->readAll();
    if (!data.isEmpty())
        takeSamples(data.constData(), data.size());
}

void AudioRecorder::takeSamples(const char *data, qsizetype bytes)
{
    // After a failure the recording is lost; its owner stops it.
    if (errorMessage() || !m_encoder)
        return;
    const qsizetype count = bytes / qsizetype(sizeof(qint16));
    std::vector<float> &pending = m_encoder->pending;
    pending.reserve(pending.size() + size_t(count));
    for (qsizetype i = 0; i < count; ++i) {
        qint16 sample;
        // Copied bytewise because the buffer is plain bytes and need not be aligned for a qint16.
        std::memcpy(&sample, data + i * qsizetype(sizeof sample), sizeof sample);
        // Maps the 16-bit range to −1.0 up to just under 1.0: −32768 becomes −1.0 and 16384
        // becomes 0.5.
        const float value = float(sample) / 32768.0f;
        pending.push_back(value);
        m_levelEnergy += double(value) * value;
    }
    // Two counts of the same samples: this one starts anew at each tick of `meter`, the other runs
    // on for the duration.
    m_levelSamples += count;
    m_samples += count;
    if (!m_encoder->push())
        setErrorMessage(QStringLiteral("Aufnahme fehlgeschlagen: Der Ton ließ sich nicht kodieren."));
}

void AudioRecorder::meter()
{
    // Reads first, so that the tick also measures sound that has not been signalled yet.
    readAvailable();
    // The average power of the samples since the last tick, in dBFS; silence reads as −160 dB.
    const double meanSquare = m_levelSamples > 0 ? m_levelEnergy / double(m_levelSamples) : 0;
    // The factor is 10 because the mean square is already a power: a steady value of 0.5 gives
    // 0.25, about −6 dB. Zero is caught since its logarithm has no finite value.
    const double decibels = meanSquare > 0 ? 10.0 * std::log10(meanSquare) : -160.0;
    m_levelEnergy = 0;
    m_levelSamples = 0;
    setAudioLevel(levelForPower(decibels));
}

void AudioRecorder::abandon()
{
    // Source before sink: timer and microphone go first so that no more samples come, then the
    // encoder, whose destructor closes the file, and then the file itself is removed. It also
    // works when nothing is running, as at the start of each recording.
    m_levelTimer.stop();
    m_microphone.reset();
    m_encoder.reset();
    if (m_currentFile)
        removeQuietly(*m_currentFile);
    m_currentFile.reset();
    setRecording(false);
    setAudioLevel(0);
}

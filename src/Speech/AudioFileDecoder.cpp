/*
 * Reads an audio file through FFmpeg into one vector of mono float samples. Packets of the chosen
 * stream go into the codec, and the frames that come out pass through the resampler, which changes
 * rate, sample format and channel count in one step. The FFmpeg objects of a run belong to one
 * local Decoder, so a thrown AudioDecodeError frees them on the way out. At the end of the file
 * the codec is flushed before the resampler, because its last frames still have to pass through
 * it.
 */
#include "Speech/AudioFileDecoder.h"
#include "Services/OffThread.h"

#include <QFile>

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

QString AudioDecodeError::description() const
{
    return QStringLiteral("Die Aufnahme lässt sich nicht lesen: ") + m_reason;
}

namespace AudioFileDecoder {

QString errorText(int code)
{
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buffer, sizeof buffer);
    return QString::fromLocal8Bit(buffer);
}

namespace {

void check(int rc)
{
    if (rc < 0)
        throw AudioDecodeError(errorText(rc));
}

struct Decoder {
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    SwrContext *resampler = nullptr;
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();

    // FFmpeg's free functions accept pointers that are still null, so this also works when the
    // setup stops halfway.
    ~Decoder()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&resampler);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

// Resamples one decoded frame (or, with none, what the resampler still holds) onto the end.
void convert(Decoder &d, const AVFrame *frame, std::vector<float> &out)
{
    const int inSamples = frame ? frame->nb_samples : 0;
    // An upper limit that counts what the resampler still holds. The vector grows to it first and
    // is cut to the real number afterwards: with 1000 samples in `out`, a capacity of 1100 and
    // 1024 produced, it ends at 2024.
    const int capacity = swr_get_out_samples(d.resampler, inSamples);
    if (capacity <= 0)
        return;
    const size_t offset = out.size();
    out.resize(offset + size_t(capacity));
    uint8_t *target = reinterpret_cast<uint8_t *>(out.data() + offset);
    const int produced = swr_convert(d.resampler, &target, capacity,
                                     frame ? const_cast<const uint8_t **>(frame->extended_data) : nullptr, inSamples);
    if (produced < 0) {
        out.resize(offset);
        check(produced);
    }
    out.resize(offset + size_t(produced));
}

void drain(Decoder &d, std::vector<float> &out)
{
    while (true) {
        const int rc = avcodec_receive_frame(d.codec, d.frame);
        // EAGAIN means the codec wants another packet, EOF that it is flushed and empty; neither
        // is a failure.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return;
        check(rc);
        convert(d, d.frame, out);
        av_frame_unref(d.frame);
    }
}

} // namespace

std::vector<float> decode(const QString &path, int sampleRate)
{
    Decoder d;
    if (!d.packet || !d.frame)
        throw AudioDecodeError(errorText(AVERROR(ENOMEM)));
    check(avformat_open_input(&d.format, QFile::encodeName(path).constData(), nullptr, nullptr));
    check(avformat_find_stream_info(d.format, nullptr));
    const AVCodec *codec = nullptr;
    const int stream = av_find_best_stream(d.format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    // Either the stream's index or, without a usable audio stream, a negative error code, which
    // throws here.
    check(stream);
    d.codec = avcodec_alloc_context3(codec);
    if (!d.codec)
        throw AudioDecodeError(errorText(AVERROR(ENOMEM)));
    check(avcodec_parameters_to_context(d.codec, d.format->streams[stream]->codecpar));
    check(avcodec_open2(d.codec, codec, nullptr));

    AVChannelLayout mono;
    av_channel_layout_default(&mono, 1);
    check(swr_alloc_set_opts2(&d.resampler, &mono, AV_SAMPLE_FMT_FLT, sampleRate, &d.codec->ch_layout,
                              d.codec->sample_fmt, d.codec->sample_rate, 0, nullptr));
    check(swr_init(d.resampler));

    std::vector<float> samples;
    while (true) {
        const int rc = av_read_frame(d.format, d.packet);
        if (rc == AVERROR_EOF)
            break;
        check(rc);
        if (d.packet->stream_index == stream) {
            const int sent = avcodec_send_packet(d.codec, d.packet);
            av_packet_unref(d.packet);
            // A damaged packet in the middle costs its few milliseconds, not the recording.
            if (sent < 0 && sent != AVERROR_INVALIDDATA)
                check(sent);
            // Emptying the codec after each packet makes room for the next one; otherwise sending
            // could fail with EAGAIN.
            drain(d, samples);
        } else {
            av_packet_unref(d.packet);
        }
    }
    // A null packet tells the codec that no more input follows, so that it gives out the frames it
    // held back.
    check(avcodec_send_packet(d.codec, nullptr));
    drain(d, samples);
    convert(d, nullptr, samples);
    return samples;
}

QCoro::Task<std::vector<float>> decodeInBackground(QString path, int sampleRate)
{
    // The lambda keeps its own copies of path and rate, so it needs nothing of the caller's.
    auto work = [path, sampleRate] { return decode(path, sampleRate); };
    co_return co_await runOffThread(std::move(work));
}

} // namespace AudioFileDecoder

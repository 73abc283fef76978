#pragma once
// Pictures and sound encoded in the test by libavcodec's own encoders; the libraries must be
// loaded.
#include "audiovideo/AVcodec.h"

#include <QByteArray>
#include <QFile>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <string>
#include <vector>

namespace avencode {

struct TEncoded {
    QByteArray File;
    std::vector<uint8_t> Pixels; // the encoder's input, rows top first, no padding
};

// A w x h picture of a fixed pattern, converted to fmt and encoded by the codec id's encoder.
inline TEncoded Encode(AVCodecID id, AVPixelFormat fmt, int w, int h)
{
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            p[0] = uint8_t(x * 7 + y * 3);
            p[1] = uint8_t(x * y);
            p[2] = uint8_t(255 - x * 5);
        }
    TEncoded out;
    out.Pixels.resize(size_t(Av.av_image_get_buffer_size(fmt, w, h, 1)));
    AVFrame* frame = Av.av_frame_alloc();
    Av.av_image_fill_arrays(frame->data, frame->linesize, out.Pixels.data(), fmt, w, h, 1);
    SwsContext* scaler = Av.sws_getContext(w, h, AV_PIX_FMT_RGB24, w, h, fmt, SWS_POINT, nullptr, nullptr, nullptr);
    const uint8_t* source[1] = {rgb.data()};
    const int sourceLines[1] = {w * 3};
    Av.sws_scale(scaler, source, sourceLines, 0, h, frame->data, frame->linesize);
    Av.sws_freeContext(scaler);
    frame->width = w;
    frame->height = h;
    frame->format = fmt;

    const AVCodec* encoder = Av.avcodec_find_encoder(id);
    AVCodecContext* context = Av.avcodec_alloc_context3(encoder);
    context->width = w;
    context->height = h;
    context->pix_fmt = fmt;
    context->time_base = {1, 25};
    AVPacket* packet = Av.av_packet_alloc();
    EXPECT_GE(Av.avcodec_open2(context, encoder, nullptr), 0) << id;
    EXPECT_GE(Av.avcodec_send_frame(context, frame), 0) << id;
    EXPECT_GE(Av.avcodec_receive_packet(context, packet), 0) << id;
    out.File = QByteArray(reinterpret_cast<const char*>(packet->data), packet->size);
    Av.av_packet_free(&packet);
    Av.avcodec_free_context(&context);
    Av.av_frame_free(&frame);
    return out;
}

// What only the tests call, bound from the libraries the program has already loaded.
template <typename F>
F Bound(const char* soname, const char* name)
{
    void* handle = dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
    void* address = handle ? dlsym(handle, name) : nullptr;
    if (handle) dlclose(handle); // the program's own reference keeps it mapped
    EXPECT_NE(address, nullptr) << name;
    return reinterpret_cast<F>(address);
}
#define SV_AVENCODE_BIND(soname, name) const auto name = Bound<decltype(&::name)>(soname, #name)

// Interleaved 16-bit PCM in an encoder's own sample format, all channels.
inline void FillAudioFrame(AVFrame* frame, const int16_t* pcm, int channels)
{
    const auto format = AVSampleFormat(frame->format);
    const bool planar = format >= AV_SAMPLE_FMT_U8P && format <= AV_SAMPLE_FMT_DBLP;
    for (int i = 0; i < frame->nb_samples; ++i)
        for (int c = 0; c < channels; ++c) {
            const int16_t v = pcm[size_t(i) * channels + c];
            const size_t at = planar ? size_t(i) : size_t(i) * channels + c;
            uint8_t* plane = frame->data[planar ? c : 0];
            switch (format) {
            case AV_SAMPLE_FMT_S16:
            case AV_SAMPLE_FMT_S16P: reinterpret_cast<int16_t*>(plane)[at] = v; break;
            case AV_SAMPLE_FMT_S32:
            case AV_SAMPLE_FMT_S32P: reinterpret_cast<int32_t*>(plane)[at] = int32_t(v) * 65536; break;
            case AV_SAMPLE_FMT_FLT:
            case AV_SAMPLE_FMT_FLTP: reinterpret_cast<float*>(plane)[at] = float(v) / 32768.0f; break;
            case AV_SAMPLE_FMT_DBL:
            case AV_SAMPLE_FMT_DBLP: reinterpret_cast<double*>(plane)[at] = double(v) / 32768.0; break;
            default: ADD_FAILURE() << "sample format " << format;
            }
        }
}

struct TAudioFile {
    const char* Muxer;   // the container, by libavformat's name
    const char* Encoder; // by libavcodec's name; null for no audio stream
    int Rate = 44100;
    int Channels = 2;
    bool VideoFirst = false; // a one-picture video stream before the audio
};

// Writes the PCM (interleaved 16-bit) to path as `file` asks. Empty when written; otherwise why
// the system cannot (an encoder or a container it lacks).
inline std::string EncodeAudio(const QString& path, const TAudioFile& file, const std::vector<int16_t>& pcm)
{
    SV_AVENCODE_BIND("libavformat.so.59", avformat_alloc_output_context2);
    SV_AVENCODE_BIND("libavformat.so.59", avformat_new_stream);
    SV_AVENCODE_BIND("libavformat.so.59", avio_open);
    SV_AVENCODE_BIND("libavformat.so.59", avio_closep);
    SV_AVENCODE_BIND("libavformat.so.59", avformat_write_header);
    SV_AVENCODE_BIND("libavformat.so.59", av_interleaved_write_frame);
    SV_AVENCODE_BIND("libavformat.so.59", av_write_trailer);
    SV_AVENCODE_BIND("libavformat.so.59", avformat_free_context);
    SV_AVENCODE_BIND("libavcodec.so.59", avcodec_find_encoder_by_name);
    SV_AVENCODE_BIND("libavcodec.so.59", avcodec_parameters_from_context);
    SV_AVENCODE_BIND("libavcodec.so.59", av_packet_rescale_ts);
    SV_AVENCODE_BIND("libavutil.so.57", av_frame_get_buffer);
    SV_AVENCODE_BIND("libavutil.so.57", av_channel_layout_default);

    const AVCodec* encoder = file.Encoder ? avcodec_find_encoder_by_name(file.Encoder) : nullptr;
    if (file.Encoder && !encoder) return std::string("the system's FFmpeg has no encoder ") + file.Encoder;
    AVFormatContext* muxer = nullptr;
    const QByteArray name = QFile::encodeName(path);
    if (avformat_alloc_output_context2(&muxer, nullptr, file.Muxer, name.constData()) < 0)
        return std::string("the system's FFmpeg has no container ") + file.Muxer;

    AVPacket* packet = Av.av_packet_alloc();
    if (file.VideoFirst) {
        AVStream* video = avformat_new_stream(muxer, nullptr);
        video->time_base = {1, 25};
        video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        video->codecpar->codec_id = AV_CODEC_ID_MJPEG;
        video->codecpar->width = 64;
        video->codecpar->height = 48;
    }
    AVCodecContext* context = nullptr;
    AVStream* audio = nullptr;
    if (encoder) {
        context = Av.avcodec_alloc_context3(encoder);
        // The encoder's first format that holds 16 bits.
        context->sample_fmt = AV_SAMPLE_FMT_S16;
        for (const AVSampleFormat* f = encoder->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
            if (*f != AV_SAMPLE_FMT_U8 && *f != AV_SAMPLE_FMT_U8P) {
                context->sample_fmt = *f;
                break;
            }
        context->sample_rate = file.Rate;
        av_channel_layout_default(&context->ch_layout, file.Channels);
        context->time_base = {1, file.Rate};
        context->bit_rate = 192000;
        context->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
        if (muxer->oformat->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        EXPECT_GE(Av.avcodec_open2(context, encoder, nullptr), 0) << file.Encoder;
        audio = avformat_new_stream(muxer, nullptr);
        audio->time_base = context->time_base;
        avcodec_parameters_from_context(audio->codecpar, context);
    }
    EXPECT_GE(avio_open(&muxer->pb, name.constData(), AVIO_FLAG_WRITE), 0);
    EXPECT_GE(avformat_write_header(muxer, nullptr), 0) << file.Muxer;
    if (file.VideoFirst) {
        const TEncoded picture = Encode(AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ420P, 64, 48);
        AVPacket* video = Av.av_packet_alloc();
        video->data = reinterpret_cast<uint8_t*>(const_cast<char*>(picture.File.constData()));
        video->size = int(picture.File.size());
        video->flags = AV_PKT_FLAG_KEY;
        video->pts = video->dts = 0;
        video->duration = 1;
        av_packet_rescale_ts(video, AVRational{1, 25}, muxer->streams[0]->time_base);
        EXPECT_GE(av_interleaved_write_frame(muxer, video), 0);
        Av.av_packet_free(&video);
    }
    if (context) {
        const auto drain = [&] {
            while (Av.avcodec_receive_packet(context, packet) >= 0) {
                av_packet_rescale_ts(packet, context->time_base, audio->time_base);
                packet->stream_index = audio->index;
                EXPECT_GE(av_interleaved_write_frame(muxer, packet), 0);
            }
        };
        const int frameSize = context->frame_size > 0 ? context->frame_size : 4096;
        const int64_t frames = int64_t(pcm.size()) / file.Channels;
        AVFrame* frame = Av.av_frame_alloc();
        for (int64_t at = 0; at < frames; at += frameSize) {
            Av.av_frame_unref(frame);
            // Fixed-size encoders take a short last frame only when they say so; pad it.
            frame->nb_samples = frameSize;
            if (frames - at < frameSize && (encoder->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME))
                frame->nb_samples = int(frames - at);
            frame->format = context->sample_fmt;
            frame->sample_rate = file.Rate;
            av_channel_layout_default(&frame->ch_layout, file.Channels);
            EXPECT_GE(av_frame_get_buffer(frame, 0), 0);
            std::vector<int16_t> block(size_t(frame->nb_samples) * file.Channels, 0);
            std::copy_n(pcm.begin() + at * file.Channels,
                        std::min<int64_t>(frames - at, frame->nb_samples) * file.Channels, block.begin());
            FillAudioFrame(frame, block.data(), file.Channels);
            frame->pts = at;
            EXPECT_GE(Av.avcodec_send_frame(context, frame), 0);
            drain();
        }
        Av.avcodec_send_frame(context, nullptr);
        drain();
        Av.av_frame_free(&frame);
    }
    EXPECT_GE(av_write_trailer(muxer), 0);
    avio_closep(&muxer->pb);
    Av.av_packet_free(&packet);
    Av.avcodec_free_context(&context);
    avformat_free_context(muxer);
    return {};
}
#undef SV_AVENCODE_BIND

} // namespace avencode

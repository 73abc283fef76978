#pragma once
// Pictures and videos encoded in the test by the system's FFmpeg encoders; the libraries must
// be loaded.
#include "audiovideo/AVcodec.h"

extern "C" {
#include <libavutil/display.h>
}

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <functional>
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

} // namespace avencode

// ---- videos ----
// Videos muxed in the test through the system's libavformat. The program binds only what it
// reads with; the muxing entry points are bound here, by name, from the same libraries.
namespace avencode {

struct TMuxer {
#define SV_MUX_ENTRIES(X)                                                                                       \
    X("libavformat.so.59", avformat_alloc_output_context2)                                                      \
    X("libavformat.so.59", avformat_new_stream)                                                                 \
    X("libavformat.so.59", avio_open)                                                                           \
    X("libavformat.so.59", avio_closep)                                                                         \
    X("libavformat.so.59", avformat_write_header)                                                               \
    X("libavformat.so.59", av_interleaved_write_frame)                                                          \
    X("libavformat.so.59", av_write_trailer)                                                                    \
    X("libavformat.so.59", avformat_free_context)                                                               \
    X("libavformat.so.59", av_stream_new_side_data)                                                             \
    X("libavcodec.so.59", avcodec_parameters_from_context)                                                      \
    X("libavcodec.so.59", av_packet_rescale_ts)                                                                 \
    X("libavutil.so.57", av_display_rotation_set)
#define SV_MUX_MEMBER(library, name) decltype(&::name) name = nullptr;
    SV_MUX_ENTRIES(SV_MUX_MEMBER)
#undef SV_MUX_MEMBER

    TMuxer()
    {
#define SV_MUX_BIND(library, name) name = reinterpret_cast<decltype(name)>(dlsym(dlopen(library, RTLD_NOW), #name));
        SV_MUX_ENTRIES(SV_MUX_BIND)
#undef SV_MUX_BIND
    }
#undef SV_MUX_ENTRIES
};

inline const TMuxer& Muxer()
{
    static const TMuxer muxer;
    return muxer;
}

// What a generated video holds. Frames are small, their content seeded and moving.
struct TVideoSpec {
    AVCodecID Codec = AV_CODEC_ID_MPEG4;
    AVPixelFormat Format = AV_PIX_FMT_YUV420P;
    const char* Container = "mp4"; // a muxer's short name
    int Width = 48;
    int Height = 32;
    AVRational Rate{25, 1};
    int Frames = 125;
    int Gop = 12;
    int Rotation = 0; // clockwise degrees in the display matrix; 0 writes none
    int AudioChannels = 0; // a silent PCM stream ahead of the video stream; 0 writes none
    uint32_t Seed = 1;
    std::function<bool(int frame)> Dark; // frames drawn as an almost black, flat picture
};

// Luma of a frame: seeded blocks drifting to the right, one pixel a frame.
inline uint8_t VideoLuma(const TVideoSpec& spec, int x, int y, int frame)
{
    if (spec.Dark && spec.Dark(frame)) return uint8_t(19 + y * 3 / spec.Height); // the rows are even
    const uint32_t bx = uint32_t(x + frame) / 6 % 64, by = uint32_t(y) / 6;
    uint32_t h = spec.Seed * 2654435761u ^ (bx * 40503u + by * 9973u);
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return uint8_t(40 + h % 180);
}

// Writes the video to path; false (with a test failure) when the system cannot.
inline bool WriteVideo(const QString& path, const TVideoSpec& spec)
{
    const TMuxer& mux = Muxer();
    const QByteArray name = path.toUtf8();
    AVFormatContext* out = nullptr;
    if (mux.avformat_alloc_output_context2(&out, nullptr, spec.Container, name.constData()) < 0) {
        ADD_FAILURE() << "no muxer " << spec.Container;
        return false;
    }
    const AVCodec* encoder = Av.avcodec_find_encoder(spec.Codec);
    if (!encoder) {
        ADD_FAILURE() << "no encoder " << spec.Codec;
        mux.avformat_free_context(out);
        return false;
    }
    AVCodecContext* context = Av.avcodec_alloc_context3(encoder);
    context->width = spec.Width;
    context->height = spec.Height;
    context->pix_fmt = spec.Format;
    context->time_base = AVRational{spec.Rate.den, spec.Rate.num};
    context->framerate = spec.Rate;
    context->gop_size = spec.Gop;
    context->max_b_frames = 0;
    if (out->oformat->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    if (spec.Codec == AV_CODEC_ID_H264) Av.av_dict_set(&options, "preset", "ultrafast", 0);
    const bool opened = Av.avcodec_open2(context, encoder, &options) >= 0;
    Av.av_dict_free(&options);
    EXPECT_TRUE(opened) << spec.Codec;

    AVStream* audio = nullptr;
    if (spec.AudioChannels > 0) {
        audio = mux.avformat_new_stream(out, nullptr);
        audio->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        audio->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
        audio->codecpar->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
        audio->codecpar->ch_layout.nb_channels = spec.AudioChannels;
        audio->codecpar->sample_rate = 8000;
        audio->codecpar->bits_per_coded_sample = 16;
        audio->codecpar->block_align = 2 * spec.AudioChannels;
        audio->time_base = {1, 8000};
    }
    AVStream* stream = mux.avformat_new_stream(out, nullptr);
    mux.avcodec_parameters_from_context(stream->codecpar, context);
    stream->time_base = context->time_base;
    if (spec.Rotation != 0) {
        auto* matrix = reinterpret_cast<int32_t*>(mux.av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 36));
        mux.av_display_rotation_set(matrix, -spec.Rotation); // FFmpeg counts counter-clockwise
    }
    bool ok = opened && mux.avio_open(&out->pb, name.constData(), AVIO_FLAG_WRITE) >= 0 &&
              mux.avformat_write_header(out, nullptr) >= 0;

    AVFrame* frame = Av.av_frame_alloc();
    frame->width = spec.Width;
    frame->height = spec.Height;
    frame->format = spec.Format;
    std::vector<uint8_t> planes(size_t(Av.av_image_get_buffer_size(spec.Format, spec.Width, spec.Height, 1)));
    Av.av_image_fill_arrays(frame->data, frame->linesize, planes.data(), spec.Format, spec.Width, spec.Height, 1);
    AVPacket* packet = Av.av_packet_alloc();
    const auto drain = [&] {
        while (Av.avcodec_receive_packet(context, packet) >= 0) {
            if (packet->duration == 0) packet->duration = 1; // so the last frame counts in the duration
            mux.av_packet_rescale_ts(packet, context->time_base, stream->time_base);
            packet->stream_index = stream->index;
            ok = mux.av_interleaved_write_frame(out, packet) >= 0 && ok;
        }
    };
    // A frame's time of silence, in one packet.
    const int samples = 8000 * spec.Rate.den / spec.Rate.num;
    std::vector<uint8_t> silence(size_t(samples) * 2 * std::max(spec.AudioChannels, 1));
    for (int i = 0; ok && i < spec.Frames; ++i) {
        if (audio) {
            AVPacket* sound = Av.av_packet_alloc();
            sound->data = silence.data();
            sound->size = int(silence.size());
            sound->pts = sound->dts = int64_t(i) * samples;
            sound->duration = samples;
            sound->stream_index = audio->index;
            mux.av_packet_rescale_ts(sound, AVRational{1, 8000}, audio->time_base); // the muxer may have chosen another
            ok = mux.av_interleaved_write_frame(out, sound) >= 0 && ok;
            Av.av_packet_free(&sound);
        }
        for (int y = 0; y < spec.Height; ++y)
            for (int x = 0; x < spec.Width; ++x) frame->data[0][y * frame->linesize[0] + x] = VideoLuma(spec, x, y, i);
        for (int p = 1; p < 3; ++p)
            for (int y = 0; y < spec.Height / 2; ++y)
                std::memset(frame->data[p] + y * frame->linesize[p], 128, size_t(spec.Width / 2));
        frame->pts = i;
        ok = Av.avcodec_send_frame(context, frame) >= 0 && ok;
        drain();
    }
    Av.avcodec_send_frame(context, nullptr);
    drain();
    if (ok) ok = mux.av_write_trailer(out) >= 0;
    mux.avio_closep(&out->pb);
    Av.av_packet_free(&packet);
    Av.av_frame_free(&frame);
    Av.avcodec_free_context(&context);
    mux.avformat_free_context(out);
    EXPECT_TRUE(ok) << path.toStdString();
    return ok;
}

} // namespace avencode

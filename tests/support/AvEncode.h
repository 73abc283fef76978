#pragma once
// Pictures, sound and videos encoded in the test by the system's FFmpeg encoders; the
// libraries must be loaded.
#include "audiovideo/AVcodec.h"
#include "support/Patience.h"

extern "C" {
#include <libavutil/display.h>
}

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace avencode {

struct TEncoded {
    QByteArray File;
    std::vector<uint8_t> Pixels; // the encoder's input, rows top first, no padding
};

// A w x h picture of a fixed pattern, or of the grey levels given, converted to fmt and
// encoded by the codec id's encoder.
inline TEncoded Encode(AVCodecID id, AVPixelFormat fmt, int w, int h, const std::function<uint8_t(int x, int y)>& grey = {})
{
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            if (grey) {
                p[0] = p[1] = p[2] = grey(x, y);
                continue;
            }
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

// What only the tests call (the muxers, the encoders' set-up), bound by name from the libraries
// the codec object loads. A library held here stays mapped, so the table stays good.
#define SV_AV_MUX_ENTRY_POINTS(X)                                                                               \
    X("libavutil.so.57", av_channel_layout_default)                                                             \
    X("libavutil.so.57", av_frame_get_buffer)                                                                   \
    X("libavutil.so.57", av_display_rotation_set)                                                               \
    X("libavcodec.so.59", avcodec_find_encoder_by_name)                                                         \
    X("libavcodec.so.59", avcodec_parameters_from_context)                                                      \
    X("libavcodec.so.59", av_packet_rescale_ts)                                                                 \
    X("libavformat.so.59", avformat_alloc_output_context2)                                                      \
    X("libavformat.so.59", avformat_new_stream)                                                                 \
    X("libavformat.so.59", av_stream_new_side_data)                                                             \
    X("libavformat.so.59", avio_open)                                                                           \
    X("libavformat.so.59", avio_closep)                                                                         \
    X("libavformat.so.59", avformat_write_header)                                                               \
    X("libavformat.so.59", av_interleaved_write_frame)                                                          \
    X("libavformat.so.59", av_write_trailer)                                                                    \
    X("libavformat.so.59", avformat_free_context)

struct TMuxFunctions {
#define SV_AV_MUX_MEMBER(soname, name) decltype(&::name) name = nullptr;
    SV_AV_MUX_ENTRY_POINTS(SV_AV_MUX_MEMBER)
#undef SV_AV_MUX_MEMBER
};

// Bound once; a missing entry point fails the test.
inline const TMuxFunctions& Mux()
{
    static const TMuxFunctions functions = [] {
        TMuxFunctions f;
#define SV_AV_MUX_BIND(soname, name)                                                                            \
    if (void* library = dlopen(soname, RTLD_NOW)) f.name = reinterpret_cast<decltype(f.name)>(dlsym(library, #name)); \
    EXPECT_NE(f.name, nullptr) << #name;
        SV_AV_MUX_ENTRY_POINTS(SV_AV_MUX_BIND)
#undef SV_AV_MUX_BIND
        return f;
    }();
    return functions;
}
#undef SV_AV_MUX_ENTRY_POINTS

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

// The smallest Monkey's Audio file FFmpeg reads: its descriptor, its header, one frame of
// noise behind a one-entry seek table.
inline QByteArray MonkeysAudioFile()
{
    QByteArray out;
    const auto u16 = [&out](uint16_t v) { out.append(char(v & 0xFF)).append(char(v >> 8)); };
    const auto u32 = [&](uint32_t v) {
        u16(uint16_t(v & 0xFFFF));
        u16(uint16_t(v >> 16));
    };
    out.append("MAC ");
    u16(3990); // version
    u16(0);
    // Lengths of the descriptor, the header, the seek table, the wave header, the data and the tail.
    for (const uint32_t v : {52u, 24u, 4u, 0u, 0u, 0u, 0u}) u32(v);
    out.append(16, '\0'); // MD5
    u16(2000);            // compression
    u16(0);               // flags
    u32(73728);           // blocks per frame
    u32(44100);           // blocks in the last frame
    u32(1);               // frames
    u16(16);              // bits
    u16(2);               // channels
    u32(44100);           // rate
    u32(80);              // the frame's offset
    for (int i = 0; i < 64; ++i) out.append(char(i * 37));
    return out;
}

// Spoils the sync code of the first FLAC frame past `fraction` of a Matroska file, which its
// decoder then refuses. False when there is no such frame.
inline bool BreakFlacFrame(const QString& path, double fraction)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) return false;
    QByteArray bytes = file.readAll();
    const qsizetype frame = bytes.indexOf(QByteArray("\xFF\xF8", 2), qsizetype(double(bytes.size()) * fraction));
    if (frame < 0) return false;
    bytes[frame] = 0;
    bytes[frame + 1] = 0;
    return file.seek(0) && file.write(bytes) == bytes.size();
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
    const TMuxFunctions& m = Mux();
    const AVCodec* encoder = file.Encoder ? m.avcodec_find_encoder_by_name(file.Encoder) : nullptr;
    if (file.Encoder && !encoder) return std::string("the system's FFmpeg has no encoder ") + file.Encoder;
    AVFormatContext* muxer = nullptr;
    const QByteArray name = QFile::encodeName(path);
    if (m.avformat_alloc_output_context2(&muxer, nullptr, file.Muxer, name.constData()) < 0)
        return std::string("the system's FFmpeg has no container ") + file.Muxer;

    AVPacket* packet = Av.av_packet_alloc();
    if (file.VideoFirst) {
        AVStream* video = m.avformat_new_stream(muxer, nullptr);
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
        m.av_channel_layout_default(&context->ch_layout, file.Channels);
        context->time_base = {1, file.Rate};
        context->bit_rate = 192000;
        context->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
        if (muxer->oformat->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        EXPECT_GE(Av.avcodec_open2(context, encoder, nullptr), 0) << file.Encoder;
        audio = m.avformat_new_stream(muxer, nullptr);
        audio->time_base = context->time_base;
        m.avcodec_parameters_from_context(audio->codecpar, context);
    }
    EXPECT_GE(m.avio_open(&muxer->pb, name.constData(), AVIO_FLAG_WRITE), 0);
    EXPECT_GE(m.avformat_write_header(muxer, nullptr), 0) << file.Muxer;
    if (file.VideoFirst) {
        const TEncoded picture = Encode(AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ420P, 64, 48);
        AVPacket* video = Av.av_packet_alloc();
        video->data = reinterpret_cast<uint8_t*>(const_cast<char*>(picture.File.constData()));
        video->size = int(picture.File.size());
        video->flags = AV_PKT_FLAG_KEY;
        video->pts = video->dts = 0;
        video->duration = 1;
        m.av_packet_rescale_ts(video, AVRational{1, 25}, muxer->streams[0]->time_base);
        EXPECT_GE(m.av_interleaved_write_frame(muxer, video), 0);
        Av.av_packet_free(&video);
    }
    if (context) {
        const auto drain = [&] {
            while (Av.avcodec_receive_packet(context, packet) >= 0) {
                m.av_packet_rescale_ts(packet, context->time_base, audio->time_base);
                packet->stream_index = audio->index;
                EXPECT_GE(m.av_interleaved_write_frame(muxer, packet), 0);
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
            m.av_channel_layout_default(&frame->ch_layout, file.Channels);
            EXPECT_GE(m.av_frame_get_buffer(frame, 0), 0);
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
    EXPECT_GE(m.av_write_trailer(muxer), 0);
    m.avio_closep(&muxer->pb);
    Av.av_packet_free(&packet);
    Av.avcodec_free_context(&context);
    m.avformat_free_context(muxer);
    return {};
}

} // namespace avencode

// ---- videos ----
// Videos muxed in the test through the system's libavformat.
namespace avencode {

// What a generated video holds. Frames are small, their content seeded and moving.
struct TVideoRecipe {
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
    // Fills a frame's luma plane (rows `stride` bytes apart) in place of the drifting blocks.
    std::function<void(uint8_t* luma, int stride, int frame)> Draw;
    int Shrink = 1; // the picture of a video Shrink times larger, every Shrink-th pixel of it
};

// Forty seconds of 192 x 128 pictures of the seed's content, a key frame a second; the sanitizer
// build encodes and decodes fewer frames a second over the same time.
inline TVideoRecipe FortySecondVideo(uint32_t seed)
{
    TVideoRecipe recipe;
    recipe.Width = 192;
    recipe.Height = 128;
    const int rate = kSanitized ? 5 : 25;
    recipe.Rate = {rate, 1};
    recipe.Frames = rate * 40;
    recipe.Gop = rate;
    recipe.Seed = seed;
    return recipe;
}

// Luma of a frame: seeded blocks drifting to the right, one pixel a frame.
inline uint8_t VideoLuma(const TVideoRecipe& recipe, int x, int y, int frame)
{
    if (recipe.Dark && recipe.Dark(frame)) return uint8_t(19 + y * 3 / recipe.Height); // the rows are even
    x *= recipe.Shrink;
    y *= recipe.Shrink;
    const uint32_t bx = uint32_t(x + frame) / 6 % 64, by = uint32_t(y) / 6;
    uint32_t h = recipe.Seed * 2654435761u ^ (bx * 40503u + by * 9973u);
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return uint8_t(40 + h % 180);
}

// Writes the video to path; false (with a test failure) when the system cannot.
inline bool WriteVideo(const QString& path, const TVideoRecipe& recipe)
{
    const TMuxFunctions& mux = Mux();
    const QByteArray name = path.toUtf8();
    AVFormatContext* out = nullptr;
    if (mux.avformat_alloc_output_context2(&out, nullptr, recipe.Container, name.constData()) < 0) {
        ADD_FAILURE() << "no muxer " << recipe.Container;
        return false;
    }
    const AVCodec* encoder = Av.avcodec_find_encoder(recipe.Codec);
    if (!encoder) {
        ADD_FAILURE() << "no encoder " << recipe.Codec;
        mux.avformat_free_context(out);
        return false;
    }
    AVCodecContext* context = Av.avcodec_alloc_context3(encoder);
    context->width = recipe.Width;
    context->height = recipe.Height;
    context->pix_fmt = recipe.Format;
    context->time_base = AVRational{recipe.Rate.den, recipe.Rate.num};
    context->framerate = recipe.Rate;
    context->gop_size = recipe.Gop;
    context->max_b_frames = 0;
    if (out->oformat->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    if (recipe.Codec == AV_CODEC_ID_H264) Av.av_dict_set(&options, "preset", "ultrafast", 0);
    const bool opened = Av.avcodec_open2(context, encoder, &options) >= 0;
    Av.av_dict_free(&options);
    EXPECT_TRUE(opened) << recipe.Codec;

    AVStream* audio = nullptr;
    if (recipe.AudioChannels > 0) {
        audio = mux.avformat_new_stream(out, nullptr);
        audio->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        audio->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
        audio->codecpar->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
        audio->codecpar->ch_layout.nb_channels = recipe.AudioChannels;
        audio->codecpar->sample_rate = 8000;
        audio->codecpar->bits_per_coded_sample = 16;
        audio->codecpar->block_align = 2 * recipe.AudioChannels;
        audio->time_base = {1, 8000};
    }
    AVStream* stream = mux.avformat_new_stream(out, nullptr);
    mux.avcodec_parameters_from_context(stream->codecpar, context);
    stream->time_base = context->time_base;
    if (recipe.Rotation != 0) {
        auto* matrix = reinterpret_cast<int32_t*>(mux.av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 36));
        mux.av_display_rotation_set(matrix, -recipe.Rotation); // FFmpeg counts counter-clockwise
    }
    bool ok = opened && mux.avio_open(&out->pb, name.constData(), AVIO_FLAG_WRITE) >= 0 &&
              mux.avformat_write_header(out, nullptr) >= 0;

    AVFrame* frame = Av.av_frame_alloc();
    frame->width = recipe.Width;
    frame->height = recipe.Height;
    frame->format = recipe.Format;
    std::vector<uint8_t> planes(size_t(Av.av_image_get_buffer_size(recipe.Format, recipe.Width, recipe.Height, 1)));
    Av.av_image_fill_arrays(frame->data, frame->linesize, planes.data(), recipe.Format, recipe.Width, recipe.Height, 1);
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
    const int samples = 8000 * recipe.Rate.den / recipe.Rate.num;
    std::vector<uint8_t> silence(size_t(samples) * 2 * std::max(recipe.AudioChannels, 1));
    for (int i = 0; ok && i < recipe.Frames; ++i) {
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
        if (recipe.Draw)
            recipe.Draw(frame->data[0], frame->linesize[0], i);
        else
            for (int y = 0; y < recipe.Height; ++y)
                for (int x = 0; x < recipe.Width; ++x)
                    frame->data[0][y * frame->linesize[0] + x] = VideoLuma(recipe, x, y, i);
        for (int p = 1; p < 3; ++p)
            for (int y = 0; y < recipe.Height / 2; ++y)
                std::memset(frame->data[p] + y * frame->linesize[p], 128, size_t(recipe.Width / 2));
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

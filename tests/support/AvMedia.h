/*
 * Builds a short synthetic media file by running generated frames through an encoder and a muxer.
 * WriteMedia drives it: it adds the streams asked for, writes the header, sends all the video and
 * then all the audio, flushes each encoder and ends with the trailer. Streams, tags and the
 * display matrix must be in place before the header is written. One success flag runs through
 * these steps, so a failure skips the later ones but still reaches the clean-up.
 */
#pragma once
// Audio and video files muxed in the test by the system's FFmpeg: a seeded, moving picture and
// a tone, encoded and written by libavformat's muxers through the entry points of AvEncode.h.
#include "support/AvEncode.h"

#include "platform/FileName.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

namespace avencode {

// A codec left at AV_CODEC_ID_NONE means no such stream, so the defaults alone ask for neither
// picture nor sound.
struct TMediaRecipe {
    const char* Container = "mp4"; // a muxer's short name
    AVCodecID Video = AV_CODEC_ID_NONE;
    int Width = 64;
    int Height = 48;
    AVRational FrameRate{25, 1};
    int Frames = 25;
    int64_t VideoBitRate = 200000;
    // The clockwise turn given to av_display_rotation_set; no display matrix when NaN.
    double Matrix = std::nan("");
    AVCodecID Audio = AV_CODEC_ID_NONE;
    int SampleRate = 44100;
    int Channels = 2;
    double Seconds = 1.0;
    int64_t AudioBitRate = 128000;
    std::vector<std::pair<const char*, const char*>> Tags; // the container's
};

namespace detail {

// Encodes every frame given (null: drains) and writes the packets out.
inline bool EncodeAndWrite(AVCodecContext* context, AVFrame* frame, AVFormatContext* out, AVStream* stream)
{
    // A null frame puts the encoder into draining mode, after which it takes no more frames, so it
    // must come last.
    if (Av.avcodec_send_frame(context, frame) < 0) return false;
    AVPacket* packet = Av.av_packet_alloc();
    bool ok = true;
    // Encoders may hold frames back, so one call can yield no packet or several; getting none is
    // not a failure.
    while (Av.avcodec_receive_packet(context, packet) >= 0) {
        // A frame lasts one tick of the frame rate, the last one included, as a real file's does.
        if (packet->duration == 0 && context->codec_type == AVMEDIA_TYPE_VIDEO) packet->duration = 1;
        // The stream's time base is read here because writing the header may change it. With a
        // stream base of 1/12800, frame 3 at 1/25 becomes 1536.
        Mux().av_packet_rescale_ts(packet, context->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // The muxer takes over the packet's data and leaves the packet blank, ready for the next
        // round.
        ok &= Mux().av_interleaved_write_frame(out, packet) >= 0;
    }
    Av.av_packet_free(&packet);
    return ok;
}

// Returns null when the encoder is missing or will not open. The caller frees the context, while
// the stream belongs to the muxer.
inline AVCodecContext* OpenEncoder(AVCodecID id, AVFormatContext* out, AVStream*& stream,
                                   const std::function<void(AVCodecContext*)>& setUp)
{
    const AVCodec* encoder = Av.avcodec_find_encoder(id);
    if (!encoder) return nullptr;
    AVCodecContext* context = Av.avcodec_alloc_context3(encoder);
    setUp(context);
    // Must be set before opening: the encoder then puts its headers in the extradata, which is
    // copied to the stream's parameters below.
    if (out->oformat->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    stream = Mux().avformat_new_stream(out, nullptr);
    if (Av.avcodec_open2(context, encoder, nullptr) < 0 ||
        Mux().avcodec_parameters_from_context(stream->codecpar, context) < 0) {
        Av.avcodec_free_context(&context);
        return nullptr;
    }
    stream->time_base = context->time_base;
    return context;
}

// One sample of the tone, -1 to 1.
inline float Tone(int64_t i, int channel, int rate)
{
    // Each channel has its own pitch, 440 Hz for channel 0 and 550 Hz for channel 1. The phase
    // comes from the absolute sample number, so consecutive frames join without a jump.
    return float(0.4 * std::sin(2 * M_PI * (440.0 + 110 * channel) * double(i) / rate));
}

// `first` is the position of the frame's first sample in the whole piece. Planar formats keep a
// plane per channel; packed ones share plane 0, where sample 5 of channel 1 in stereo sits at
// index 11.
inline void FillAudio(AVFrame* frame, int64_t first)
{
    const auto fmt = AVSampleFormat(frame->format);
    const int channels = frame->ch_layout.nb_channels;
    for (int s = 0; s < frame->nb_samples; ++s)
        for (int c = 0; c < channels; ++c) {
            const float v = Tone(first + s, c, frame->sample_rate);
            switch (fmt) {
            case AV_SAMPLE_FMT_FLTP: reinterpret_cast<float*>(frame->data[c])[s] = v; break;
            case AV_SAMPLE_FMT_FLT: reinterpret_cast<float*>(frame->data[0])[s * channels + c] = v; break;
            case AV_SAMPLE_FMT_S16P: reinterpret_cast<int16_t*>(frame->data[c])[s] = int16_t(v * 32767); break;
            case AV_SAMPLE_FMT_S16:
                reinterpret_cast<int16_t*>(frame->data[0])[s * channels + c] = int16_t(v * 32767);
                break;
            case AV_SAMPLE_FMT_S32P:
                reinterpret_cast<int32_t*>(frame->data[c])[s] = int32_t(v * 2147483647.0);
                break;
            case AV_SAMPLE_FMT_S32:
                reinterpret_cast<int32_t*>(frame->data[0])[s * channels + c] = int32_t(v * 2147483647.0);
                break;
            default: ADD_FAILURE() << "sample format " << fmt; return;
            }
        }
}

// A YUV 4:2:0 frame whose pattern moves with its number.
inline void FillVideo(AVFrame* frame, int n)
{
    // Rows are stepped by linesize, which may exceed the width. Values wrap to a byte; x = 1, y =
    // 0, n = 2 gives 35 ^ 14 = 45.
    for (int y = 0; y < frame->height; ++y)
        for (int x = 0; x < frame->width; ++x)
            frame->data[0][y * frame->linesize[0] + x] = uint8_t((x + 3 * n) * 5 ^ (y + n) * 7);
    for (int y = 0; y < frame->height / 2; ++y)
        for (int x = 0; x < frame->width / 2; ++x) {
            frame->data[1][y * frame->linesize[1] + x] = uint8_t(128 + x - n);
            frame->data[2][y * frame->linesize[2] + x] = uint8_t(64 + y + n);
        }
}

} // namespace detail

// Writes the file; false (with a test failure) when FFmpeg refuses a step.
inline bool WriteMedia(const QString& path, const TMediaRecipe& recipe)
{
    const TMuxFunctions& m = Mux();
    const QByteArray name = FileNameToBytes(path);
    AVFormatContext* out = nullptr;
    if (m.avformat_alloc_output_context2(&out, nullptr, recipe.Container, name.constData()) < 0) {
        ADD_FAILURE() << "no muxer " << recipe.Container;
        return false;
    }
    // Flags of 0 make the dictionary copy both strings, and a repeated key replaces the earlier
    // value.
    for (const auto& [key, text] : recipe.Tags) Av.av_dict_set(&out->metadata, key, text, 0);
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    bool ok = true;
    if (recipe.Video != AV_CODEC_ID_NONE) {
        video = detail::OpenEncoder(recipe.Video, out, videoStream, [&](AVCodecContext* c) {
            c->width = recipe.Width;
            c->height = recipe.Height;
            c->pix_fmt = AV_PIX_FMT_YUV420P;
            // The inverse of the frame rate, so that a pts is simply the frame number.
            c->time_base = {recipe.FrameRate.den, recipe.FrameRate.num};
            c->framerate = recipe.FrameRate;
            c->bit_rate = recipe.VideoBitRate;
            c->gop_size = 12;
        });
        ok &= video != nullptr;
        // NaN stands for no matrix because 0 is a usable angle, which writes an identity matrix.
        if (video && !std::isnan(recipe.Matrix)) {
            auto* matrix = reinterpret_cast<int32_t*>(
                m.av_stream_new_side_data(videoStream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
            m.av_display_rotation_set(matrix, recipe.Matrix);
        }
    }
    if (recipe.Audio != AV_CODEC_ID_NONE) {
        audio = detail::OpenEncoder(recipe.Audio, out, audioStream, [&](AVCodecContext* c) {
            const AVSampleFormat* formats = c->codec->sample_fmts;
            // The encoder's first listed format is taken, so it must be one that FillAudio
            // handles.
            c->sample_fmt = formats ? formats[0] : AV_SAMPLE_FMT_S16;
            c->sample_rate = recipe.SampleRate;
            m.av_channel_layout_default(&c->ch_layout, recipe.Channels);
            c->time_base = {1, recipe.SampleRate};
            c->bit_rate = recipe.AudioBitRate;
        });
        ok &= audio != nullptr;
    }
    ok = ok && m.avio_open(&out->pb, name.constData(), AVIO_FLAG_WRITE) >= 0;
    ok = ok && m.avformat_write_header(out, nullptr) >= 0;
    AVFrame* frame = Av.av_frame_alloc();
    for (int n = 0; ok && video && n < recipe.Frames; ++n) {
        // Unref also resets the fields, so format and size must be set again before a buffer is
        // requested.
        Av.av_frame_unref(frame);
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = recipe.Width;
        frame->height = recipe.Height;
        ok = m.av_frame_get_buffer(frame, 0) >= 0;
        detail::FillVideo(frame, n);
        frame->pts = n;
        ok = ok && detail::EncodeAndWrite(video, frame, out, videoStream);
    }
    // Flushes the frames the encoder still holds, which would otherwise be missing from the file.
    if (ok && video) ok = detail::EncodeAndWrite(video, nullptr, out, videoStream);
    const int64_t samples = int64_t(recipe.Seconds * recipe.SampleRate);
    for (int64_t first = 0; ok && audio && first < samples;) {
        Av.av_frame_unref(frame);
        frame->format = audio->sample_fmt;
        frame->sample_rate = audio->sample_rate;
        frame->ch_layout = audio->ch_layout; // plain layouts own no memory
        // The piece ends where asked when the encoder takes a short last frame.
        const int64_t frameSize = audio->frame_size > 0 ? audio->frame_size : 1024;
        // One second at 44100 Hz in frames of 1024 leaves 68 samples for the 44th frame. Without
        // this capability that frame is filled with tone to 1024, so the sound runs slightly past
        // the requested length.
        const bool shortLast = audio->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME;
        frame->nb_samples = int(shortLast ? std::min(frameSize, samples - first) : frameSize);
        ok = m.av_frame_get_buffer(frame, 0) >= 0;
        detail::FillAudio(frame, first);
        // The audio time base is one sample, so the pts is the sample position.
        frame->pts = first;
        first += frame->nb_samples;
        ok = ok && detail::EncodeAndWrite(audio, frame, out, audioStream);
    }
    if (ok && audio) ok = detail::EncodeAndWrite(audio, nullptr, out, audioStream);
    if (ok) ok = m.av_write_trailer(out) >= 0;
    Av.av_frame_free(&frame);
    if (video) Av.avcodec_free_context(&video);
    if (audio) Av.avcodec_free_context(&audio);
    // Null if the file was never opened. Closing waits until after the trailer, which is written
    // through it.
    if (out->pb) m.avio_closep(&out->pb);
    m.avformat_free_context(out);
    EXPECT_TRUE(ok) << recipe.Container;
    return ok;
}

} // namespace avencode

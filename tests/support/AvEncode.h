#pragma once
// Pictures encoded in the test by libavcodec's own encoders; the libraries must be loaded.
#include "audiovideo/AVcodec.h"

#include <QByteArray>

#include <gtest/gtest.h>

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
